// The approving screen's states outside React: scanning (or pasting) a code, reviewing the device,
// the running approval, its end and its failure.
import type { LinkDetails } from '@/platform/api/contract/link'
import { approveLink, reviewLink, type ApproveLinkOptions, type ApproveProgress } from './approve'
import { linkErrorKey } from './error-key'
import { parseLinkCode, type LinkCode } from './link-code'
import type { LinkServer } from './server'
import type { StringKey } from '@/shared/texts'
import { Slice } from '@/shared/lib/slice'

export type ApproveScreenState =
  | { kind: 'scan'; notACode: boolean }
  | { kind: 'review'; code: LinkCode; details: LinkDetails }
  | { kind: 'working'; progress: ApproveProgress }
  | { kind: 'done'; via: 'lan' | 'relay' }
  | { kind: 'error'; text: StringKey }

export interface ApproveScreenDeps {
  server: LinkServer
  userId: string
  e2e: ApproveLinkOptions['e2e']
  /** Runs the approval; `approveLink` by default. */
  approve?: typeof approveLink
}

export class ApproveScreenFlow {
  private readonly store = new Slice<ApproveScreenState>({ kind: 'scan', notACode: false })
  private guard = false
  private controller: AbortController | null = null

  constructor(private readonly deps: ApproveScreenDeps) {}

  readonly subscribe = this.store.subscribe
  readonly getSnapshot = this.store.getSnapshot

  private set(state: ApproveScreenState): void {
    this.store.replace(state)
  }

  /** A scanned or pasted text; ignored while a code is already being handled. */
  handleText = async (text: string): Promise<void> => {
    if (this.guard) return
    const code = parseLinkCode(text)
    if (!code) {
      this.set({ kind: 'scan', notACode: true })
      return
    }
    this.guard = true
    try {
      const details = await reviewLink(this.deps.server, code)
      this.set({ kind: 'review', code, details })
    } catch (err) {
      this.set({ kind: 'error', text: linkErrorKey(err) })
    }
  }

  approve = async (): Promise<void> => {
    const state = this.getSnapshot()
    if (state.kind !== 'review') return
    const { code } = state
    this.controller?.abort()
    const controller = new AbortController()
    this.controller = controller
    this.set({ kind: 'working', progress: { step: 'waiting' } })
    try {
      const result = await (this.deps.approve ?? approveLink)({
        server: this.deps.server,
        e2e: this.deps.e2e,
        code,
        userId: this.deps.userId,
        signal: controller.signal,
        onProgress: (progress) => !controller.signal.aborted && this.set({ kind: 'working', progress }),
      })
      if (!controller.signal.aborted) this.set({ kind: 'done', via: result.via })
    } catch (err) {
      if (!controller.signal.aborted) this.set({ kind: 'error', text: linkErrorKey(err) })
    }
  }

  /** Refuses the link (a failure is ignored); the caller then goes back. */
  refuse = async (): Promise<void> => {
    const state = this.getSnapshot()
    if (state.kind !== 'review') return
    await this.deps.server.refuse(state.code.linkId).catch(() => undefined)
  }

  /** "Try again": back to scanning, ready for another code. */
  tryAgain = (): void => {
    this.guard = false
    this.set({ kind: 'scan', notACode: false })
  }

  leave = (): void => {
    this.controller?.abort()
    this.controller = null
  }
}
