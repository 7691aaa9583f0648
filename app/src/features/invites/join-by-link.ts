// `JoinByLink` without the drawing: checking a pasted invite, its preview, and joining. Refusals read
// as a bad link; a network failure says so instead, so a good link is not thrown away.
import type { ChatInvitePreview, ChatJoinAnswer, OrgInvitePreview, OrgJoinAnswer } from '@/platform/api/contract/invites'
import type { StringKey } from '@/shared/texts'
import { parseAnyInvite, type ParsedInvite } from './invite-links'
import { inviteFailure, orgJoinDestination } from './outcomes'
import { Slice } from '@/shared/lib/slice'

export interface JoinApi {
  previewInvite(token: string): Promise<ChatInvitePreview>
  joinInvite(token: string): Promise<ChatJoinAnswer>
  orgInvitePreview(token: string): Promise<OrgInvitePreview>
  orgJoin(token: string): Promise<Partial<OrgJoinAnswer>>
}

export type InvitePreview =
  { kind: 'chat'; token: string; preview: ChatInvitePreview } | { kind: 'org'; token: string; preview: OrgInvitePreview }

export interface JoinState {
  text: string
  preview: InvitePreview | null
  error: StringKey | null
  busy: boolean
}

export class JoinByLinkModel {
  private readonly store: Slice<JoinState>
  /** Answers to an earlier text are dropped once the text changed. */
  private generation = 0

  constructor(
    private readonly api: JoinApi,
    initial = '',
  ) {
    this.store = new Slice<JoinState>({ text: initial, preview: null, error: null, busy: false })
  }

  get subscribe() {
    return this.store.subscribe
  }

  get getSnapshot() {
    return this.store.getSnapshot
  }

  private set(patch: Partial<JoinState>): void {
    this.store.set(patch)
  }

  /** Editing clears the preview and the error. */
  edit(text: string): void {
    this.generation++
    this.set({ text, preview: null, error: null, busy: false })
  }

  /** The check button is disabled while the text is blank or a request runs. */
  canCheck(): boolean {
    return this.getSnapshot().text.trim() !== '' && !this.getSnapshot().busy
  }

  async check(): Promise<void> {
    if (!this.canCheck()) return
    const invite: ParsedInvite | null = parseAnyInvite(this.getSnapshot().text)
    if (!invite) {
      this.set({ preview: null, error: 'inviteBad' })
      return
    }
    const generation = ++this.generation
    this.set({ busy: true, error: null, preview: null })
    try {
      const preview: InvitePreview =
        invite.kind === 'org'
          ? { kind: 'org', token: invite.token, preview: await this.api.orgInvitePreview(invite.token) }
          : { kind: 'chat', token: invite.token, preview: await this.api.previewInvite(invite.token) }
      if (generation === this.generation) this.set({ busy: false, preview })
    } catch (err) {
      if (generation === this.generation) this.set({ busy: false, error: inviteFailure(err) })
    }
  }

  /** Joins the previewed invite; answers the route to open, or null after a failure. */
  async join(): Promise<string | null> {
    const shown = this.getSnapshot().preview
    if (!shown || this.getSnapshot().busy) return null
    this.set({ busy: true, error: null })
    try {
      const to =
        shown.kind === 'org'
          ? orgJoinDestination(await this.api.orgJoin(shown.token))
          : `/chat/${encodeURIComponent((await this.api.joinInvite(shown.token)).chatId)}`
      this.set({ busy: false })
      return to
    } catch (err) {
      this.set({ busy: false, preview: null, error: inviteFailure(err) })
      return null
    }
  }
}
