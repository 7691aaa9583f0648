// When a call's video pauses: the uplink policy from the measured outgoing bitrate, the downlink
// fall-back from the connection quality. Both wait a while before switching, longer to come back than
// to go, so a short dip does not make video flicker.

export const VIDEO_FALLBACK = {
  offBelowBps: 150_000,
  offAfterMs: 3_000,
  onAboveBps: 300_000,
  onAfterMs: 10_000,
} as const

/** Whether own video may be sent, from samples of the outgoing bitrate; sending starts on. */
export class VideoPolicy {
  readonly decision = { send: true }
  private lowSince: number | null = null
  private highSince: number | null = null

  constructor(private readonly limits: typeof VIDEO_FALLBACK = VIDEO_FALLBACK) {}

  /** A sample without a finite bitrate changes nothing. */
  sample(nowMs: number, bitsPerSecond: number | null | undefined): void {
    if (typeof bitsPerSecond !== 'number' || !Number.isFinite(bitsPerSecond)) return
    const { offBelowBps, offAfterMs, onAboveBps, onAfterMs } = this.limits
    if (this.decision.send) {
      if (bitsPerSecond >= offBelowBps) {
        this.lowSince = null
        return
      }
      this.lowSince ??= nowMs
      if (nowMs - this.lowSince >= offAfterMs) {
        this.decision.send = false
        this.lowSince = null
      }
      return
    }
    this.lowSince = null
    if (bitsPerSecond <= onAboveBps) {
      this.highSince = null
      return
    }
    this.highSince ??= nowMs
    if (nowMs - this.highSince >= onAfterMs) {
      this.decision.send = true
      this.highSince = null
    }
  }
}

export type Direction = 'up' | 'down'

/** A state that turns "down" after `downAfterMs` of weak samples and back "up" after `upAfterMs` of strong ones. */
export class Hysteresis {
  private state: Direction = 'up'
  private since: number | null = null

  constructor(private readonly times: { downAfterMs: number; upAfterMs: number }) {}

  sample(nowMs: number, s: { weak: boolean; strong: boolean }): Direction {
    const toward = this.state === 'up' ? s.weak : s.strong
    if (!toward) {
      this.since = null
      return this.state
    }
    this.since ??= nowMs
    const wait = this.state === 'up' ? this.times.downAfterMs : this.times.upAfterMs
    if (nowMs - this.since >= wait) {
      this.state = this.state === 'up' ? 'down' : 'up'
      this.since = null
    }
    return this.state
  }
}

export type Quality = 'excellent' | 'good' | 'poor' | 'lost' | 'unknown' | (string & {})

/** The downlink fall-back: "down" (audio only) after 3 s of a poor or lost connection, "up" after 10 s of a good one. */
export function downlinkFallback(): (nowMs: number, quality: Quality) => Direction {
  const h = new Hysteresis({ downAfterMs: VIDEO_FALLBACK.offAfterMs, upAfterMs: VIDEO_FALLBACK.onAfterMs })
  return (nowMs, quality) =>
    h.sample(nowMs, { weak: quality === 'poor' || quality === 'lost', strong: quality === 'good' || quality === 'excellent' })
}
