// How many parts go up at once: start at the maximum, fall to one after a failure or a slow part,
// and climb back one step after each run of quick parts.

export interface PaceSettings {
  maxConcurrency: number
  /** A part slower than this (bytes per second) counts as slow. */
  slowBytesPerSec: number
  /** Quick parts in a row before the concurrency rises by one. */
  recoverAfter: number
  retryDelayMs: number
  maxRetryDelayMs: number
  /** The slowest transfer a part's time-out allows for. */
  minBytesPerSec: number
}

export const DEFAULT_PACE: PaceSettings = {
  maxConcurrency: 3,
  slowBytesPerSec: 49152,
  recoverAfter: 3,
  retryDelayMs: 1000,
  maxRetryDelayMs: 30000,
  minBytesPerSec: 4096,
}

export class Pace {
  readonly settings: PaceSettings
  concurrency: number
  private quick = 0

  constructor(
    settings: Partial<PaceSettings> = {},
    private readonly random: () => number = Math.random,
  ) {
    this.settings = { ...DEFAULT_PACE, ...settings }
    this.concurrency = this.settings.maxConcurrency
  }

  partSent(bytes: number, ms: number): void {
    const rate = bytes / Math.max(ms / 1000, 0.001)
    if (rate < this.settings.slowBytesPerSec) return this.weaken()
    this.quick++
    if (this.quick >= this.settings.recoverAfter && this.concurrency < this.settings.maxConcurrency) {
      this.concurrency++
      this.quick = 0
    }
  }

  partFailed(): void {
    this.weaken()
  }

  /** The wait before attempt `attempt` + 1: exponential, capped, with ±25 % jitter. */
  retryDelay(attempt: number): number {
    const base = Math.min(this.settings.maxRetryDelayMs, this.settings.retryDelayMs * 2 ** (attempt - 1))
    return Math.round(base * (0.75 + 0.5 * this.random()))
  }

  /** One minute plus the time the part takes at the slowest allowed rate. */
  timeoutFor(bytes: number): number {
    return 60000 + Math.ceil((bytes / this.settings.minBytesPerSec) * 1000)
  }

  private weaken(): void {
    this.concurrency = 1
    this.quick = 0
  }
}
