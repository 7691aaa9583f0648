/**
 * The server's clock: the given time source plus an offset that tests move forward through the
 * control route "POST /__control/clock" (stories and invites then expire as if that time had passed).
 */
export class ServerClock {
  private offsetMs = 0

  constructor(private readonly base: () => number = Date.now) {}

  readonly now = (): number => this.base() + this.offsetMs

  /** Moves the clock forward (never back): answers the new time. */
  advance(ms: number): number {
    if (!Number.isSafeInteger(ms) || ms < 0) throw new RangeError('the clock only moves forward')
    this.offsetMs += ms
    return this.now()
  }
}
