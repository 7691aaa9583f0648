// The linking screen's logic outside React: one run at a time, the state it shows, and what each
// state draws. The screen subscribes to `LinkDeviceFlow` and draws `linkDeviceView` of its snapshot.

import { errorKey } from '@/shared/texts/errors'
import type { StringKey } from '@/shared/texts/keys'
import { linkErrorKey } from './error-key'
import type { LinkProgress, LinkSession, NewDeviceResult } from './new-device'
import { Slice } from '@/shared/lib/slice'

export interface LinkDeviceSnapshot {
  code: { url: string; expiresAt: number } | null
  progress: LinkProgress | null
  session: LinkSession | null
  result: NewDeviceResult | null
  /** The failure of the run, as the text key to show. */
  error: StringKey | null
}

export type LinkDeviceView =
  | { kind: 'error'; text: StringKey }
  | { kind: 'historyFailed' }
  | {
      kind: 'receiving'
      line: { key: 'linkReceivingHistory'; done: number; total: number } | { key: 'linkDone' }
      /** The skip button signs in with the early session; without one it does nothing. */
      canSkip: boolean
    }
  | { kind: 'code'; url: string; qrSize: number; renewsInMs: number }
  | { kind: 'starting' }

export const QR_MAX = 360

/** What the screen shows for a snapshot, first match wins. */
export function linkDeviceView(s: LinkDeviceSnapshot, now: number, windowWidth: number): LinkDeviceView {
  if (s.error !== null) return { kind: 'error', text: s.error }
  if (s.result && s.result.history.result === 'failed') return { kind: 'historyFailed' }
  const step = s.progress?.step
  if (step === 'joined' || step === 'history' || s.result) {
    const p = s.progress
    const line =
      p?.step === 'history' && typeof p.total === 'number'
        ? ({ key: 'linkReceivingHistory', done: p.bytes, total: p.total } as const)
        : ({ key: 'linkDone' } as const)
    return { kind: 'receiving', line, canSkip: s.session !== null }
  }
  if (s.code) {
    return {
      kind: 'code',
      url: s.code.url,
      qrSize: Math.min(QR_MAX, windowWidth - 40),
      renewsInMs: Math.max(0, s.code.expiresAt - now),
    }
  }
  return { kind: 'starting' }
}

export interface RunCallbacks {
  onCode: (url: string, expiresAt: number) => void
  onProgress: (progress: LinkProgress) => void
  onSession: (session: LinkSession) => void
  signal: AbortSignal
}

export interface LinkDeviceDeps {
  /** One linking run (`linkAsNewDevice` with the screen's server, adapter, keys and names). */
  run(callbacks: RunCallbacks): Promise<NewDeviceResult>
  /** Signs in with a session token and user id (the app state's `signIn`); rejects when it cannot keep it. */
  signIn(token: string, userId: string): unknown
  /** Ends a session the server issued to this device, with its own token (the server's sign-out). */
  endSession(token: string): Promise<void>
}

const EMPTY: LinkDeviceSnapshot = { code: null, progress: null, session: null, result: null, error: null }

/**
 * Runs of the linking screen: starting, retrying, skipping the history, confirming, leaving. Once the
 * server has issued this device its session, the session is either signed in with or ended: a sign-in
 * that fails (the keychain refuses the token) shows its error with "try again", which signs in again;
 * leaving the screen or starting over gives the session up and ends it on the server.
 */
export class LinkDeviceFlow {
  private readonly store = new Slice<LinkDeviceSnapshot>(EMPTY)
  private controller: AbortController | null = null
  /** The session the server issued in this run, until it is signed in with or given up. */
  private issued: LinkSession | null = null
  /** A session whose sign-in failed; "try again" signs in with it again. */
  private failedSignIn: LinkSession | null = null
  /** The sign-in under way: true once it succeeded. */
  private signingIn: Promise<boolean> | null = null

  constructor(private readonly deps: LinkDeviceDeps) {}

  readonly subscribe = this.store.subscribe
  readonly getSnapshot = this.store.getSnapshot

  private set(change: Partial<LinkDeviceSnapshot>): void {
    this.store.set(change)
  }

  /** On mount and on "try again" after a failed run: aborts the previous run and starts a fresh one. */
  start(): void {
    this.controller?.abort()
    this.giveUp()
    const controller = new AbortController()
    this.controller = controller
    this.set(EMPTY)
    const live = () => !controller.signal.aborted
    const run = this.deps.run({
      signal: controller.signal,
      onCode: (url, expiresAt) => live() && this.set({ code: { url, expiresAt } }),
      onProgress: (progress) => live() && this.set({ progress }),
      onSession: (session) => {
        if (!live()) return
        this.issued = session
        this.set({ session })
      },
    })
    run.then(
      (result) => {
        if (!live()) return
        this.issued = result
        this.set({ result })
        if (result.history.result === 'imported') this.signInWith(result)
      },
      (err: unknown) => {
        if (live()) this.set({ error: linkErrorKey(err) })
      },
    )
  }

  /** "Try again" of the error view: the sign-in again when that is what failed, else a new run. */
  tryAgain(): void {
    const session = this.failedSignIn
    if (!session) {
      this.start()
      return
    }
    this.failedSignIn = null
    this.set({ error: null })
    this.signInWith(session)
  }

  /** "Continue without the history": only once the early session is known. */
  skipHistory(): void {
    const session = this.getSnapshot().session
    if (!session) return
    this.controller?.abort()
    this.signInWith(session)
  }

  /** "Link" after the history failed. */
  confirm(): void {
    const result = this.getSnapshot().result
    if (result) this.signInWith(result)
  }

  /** Leaving the screen ends the run, and the issued session unless it was signed in with. */
  leave(): void {
    this.controller?.abort()
    this.controller = null
    this.giveUp()
  }

  private signInWith(session: LinkSession): void {
    const current = { userId: session.userId, token: session.token, deviceId: session.deviceId }
    this.issued = current
    const attempt = new Promise<unknown>((resolve) => resolve(this.deps.signIn(current.token, current.userId))).then(
      () => true,
      (err: unknown) => {
        // Given up meanwhile: the give-up ends the session once this has failed.
        if (this.issued === current) {
          this.failedSignIn = current
          this.set({ error: errorKey(err) })
        }
        return false
      },
    )
    this.signingIn = attempt
    void attempt.then((ok) => {
      if (this.signingIn === attempt) this.signingIn = null
      if (ok && this.issued === current) this.issued = null
    })
  }

  /** Ends the issued session on the server: now, or once a sign-in under way has failed. */
  private giveUp(): void {
    const session = this.issued
    this.issued = null
    this.failedSignIn = null
    if (!session) return
    const end = () => void this.deps.endSession(session.token).catch(() => undefined)
    if (this.signingIn) void this.signingIn.then((ok) => ok || end())
    else end()
  }
}
