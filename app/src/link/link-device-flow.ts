// The linking screen's logic outside React: one run at a time, the state it shows, and what each
// state draws. The screen subscribes to `LinkDeviceFlow` and draws `linkDeviceView` of its snapshot.

import type { StringKey } from '../texts/keys'
import { linkErrorKey } from './error-key'
import type { LinkProgress, LinkSession, NewDeviceResult } from './new-device'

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
  /** Signs in with a session token and user id (the app state's `signIn`). */
  signIn(token: string, userId: string): unknown
}

const EMPTY: LinkDeviceSnapshot = { code: null, progress: null, session: null, result: null, error: null }

/** Runs of the linking screen: starting, retrying, skipping the history, confirming, leaving. */
export class LinkDeviceFlow {
  private state: LinkDeviceSnapshot = EMPTY
  private controller: AbortController | null = null
  private readonly listeners = new Set<() => void>()

  constructor(private readonly deps: LinkDeviceDeps) {}

  get snapshot(): LinkDeviceSnapshot {
    return this.state
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private set(change: Partial<LinkDeviceSnapshot>): void {
    this.state = { ...this.state, ...change }
    for (const l of this.listeners) l()
  }

  /** On mount and on "try again": aborts the previous run and starts a fresh one. */
  start(): void {
    this.controller?.abort()
    const controller = new AbortController()
    this.controller = controller
    this.set(EMPTY)
    const live = () => !controller.signal.aborted
    const run = this.deps.run({
      signal: controller.signal,
      onCode: (url, expiresAt) => live() && this.set({ code: { url, expiresAt } }),
      onProgress: (progress) => live() && this.set({ progress }),
      onSession: (session) => live() && this.set({ session }),
    })
    run.then(
      (result) => {
        if (!live()) return
        this.set({ result })
        if (result.history.result === 'imported') void this.deps.signIn(result.token, result.userId)
      },
      (err: unknown) => {
        if (live()) this.set({ error: linkErrorKey(err) })
      },
    )
  }

  /** "Continue without the history": only once the early session is known. */
  skipHistory(): void {
    const session = this.state.session
    if (!session) return
    this.controller?.abort()
    void this.deps.signIn(session.token, session.userId)
  }

  /** "Link" after the history failed. */
  confirm(): void {
    const result = this.state.result
    if (result) void this.deps.signIn(result.token, result.userId)
  }

  /** Leaving the screen ends the run. */
  leave(): void {
    this.controller?.abort()
    this.controller = null
  }
}
