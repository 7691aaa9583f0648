// The phone-number sign-in outside React: the two phases, what each button sends, and which text a
// failure shows. The screen draws the state and forwards presses.

import { ApiError } from '@/platform/api/errors'
import type { OtpRequestAnswer, OtpVerifyAnswer } from '@/platform/api/contract/auth'
import type { DeviceInfo } from '@/platform/api/resources/auth'
import { canVerify, normalizeIraqiMobile, signInCode } from '@/shared/lib/phone'
import { errorKey, type StringKey } from '@/shared/texts'

export interface SignInState {
  phase: 'number' | 'code'
  /** The number field as typed. */
  phone: string
  /** The number as the server answered it. */
  sentTo: string
  code: string
  requestId: string
  devCode: string | null
  busy: boolean
  error: StringKey | null
}

export const START: SignInState = {
  phase: 'number',
  phone: '',
  sentTo: '',
  code: '',
  requestId: '',
  devCode: null,
  busy: false,
  error: null,
}

export interface SignInDeps {
  requestOtp(phone: string): Promise<OtpRequestAnswer>
  verifyOtp(phone: string, code: string, requestId: string, device: DeviceInfo, invite?: string): Promise<OtpVerifyAnswer>
  device: DeviceInfo
  /** The friend code this sign-in carries, or null. */
  friendCode(): Promise<string | null>
  settleFriendCode(): Promise<void>
  signIn(token: string, userId: string): Promise<void>
  /** Ends a session the server issued to this device, with its own token (the server's sign-out). */
  endSession(token: string): Promise<void>
}

/** A session the server issued for an accepted code. */
interface IssuedSession {
  token: string
  userId: string
}

const isApiError = (err: unknown): err is ApiError => err instanceof ApiError || (err as { name?: unknown } | null)?.name === 'ApiError'
const codeOf = (err: unknown) => (err as { code?: unknown }).code

/** The sign-in's state with its two actions; `onChange` hears every new state. */
export class SignInFlow {
  state: SignInState = START
  /** The session the server issued for the accepted code, until it is signed in with or given up. */
  private issued: IssuedSession | null = null
  /** The sign-in under way: true once it succeeded. */
  private signingIn: Promise<boolean> | null = null

  constructor(
    private readonly deps: SignInDeps,
    private readonly onChange: (state: SignInState) => void,
  ) {}

  private set(patch: Partial<SignInState>): void {
    this.state = { ...this.state, ...patch }
    this.onChange(this.state)
  }

  /** Looks for the friend code once, when the screen is shown. */
  start = (): void => void this.deps.friendCode().catch(() => null)

  setPhone = (phone: string): void => this.set({ phone })
  /** At most six characters, as the field allows. */
  setCode = (code: string): void => this.set({ code: Array.from(code).slice(0, 6).join('') })

  /** The number is checked here; the server gets it as typed. */
  sendCode = async (): Promise<void> => {
    if (this.state.busy) return
    this.set({ error: null })
    if (normalizeIraqiMobile(this.state.phone) === null) {
      this.set({ error: 'badPhone' })
      return
    }
    this.set({ busy: true })
    try {
      const answer = await this.deps.requestOtp(this.state.phone)
      this.set({ phase: 'code', sentTo: answer.phone, requestId: answer.requestId, devCode: answer.devCode ?? null, code: '' })
    } catch (err) {
      this.set({ error: isApiError(err) ? errorKey(err) : 'networkDown' })
    } finally {
      this.set({ busy: false })
    }
  }

  canVerify = (): boolean => !this.state.busy && canVerify(this.state.code)

  /**
   * A code typed on an Arabic keyboard is sent in ASCII digits. Once the server has accepted the code,
   * the session it issued is kept until it is signed in with: when keeping it fails (the keychain
   * refuses the token), pressing verify again signs in with that session instead of sending the code,
   * which the server accepts only once.
   */
  verify = async (): Promise<void> => {
    if (!this.canVerify()) return
    this.set({ busy: true, error: null })
    let session = this.issued
    if (!session) {
      try {
        const invite = await this.deps.friendCode().catch(() => null)
        const { sentTo, requestId } = this.state
        const answer = await this.deps.verifyOtp(sentTo, signInCode(this.state.code), requestId, this.deps.device, invite ?? undefined)
        session = { token: answer.token, userId: answer.userId }
        this.issued = session
        await this.deps.settleFriendCode().catch(() => undefined)
      } catch (err) {
        const error: StringKey = isApiError(err) ? (codeOf(err) === 'rate_limited' ? 'rateLimited' : 'badCode') : 'networkDown'
        this.set({ busy: false, error })
        return
      }
    }
    const current = session
    const attempt = Promise.resolve()
      .then(() => this.deps.signIn(current.token, current.userId))
      .then(
        () => true,
        (err: unknown) => {
          // Given up meanwhile (another number): the give-up ends the session once this has failed.
          if (this.issued === current) this.set({ error: errorKey(err) })
          return false
        },
      )
    this.signingIn = attempt
    const ok = await attempt
    if (this.signingIn === attempt) this.signingIn = null
    if (ok && this.issued === current) this.issued = null
    this.set({ busy: false })
  }

  /** Back to the number: a session issued and not signed in with is ended on the server. */
  changeNumber = (): void => {
    this.giveUp()
    this.set({ phase: 'number', sentTo: '', code: '', requestId: '', devCode: null, error: null })
  }

  /** The screen goes away: a session issued and not signed in with is ended on the server. */
  leave = (): void => this.giveUp()

  /** Ends the issued session on the server: now, or once a sign-in under way has failed. */
  private giveUp(): void {
    const session = this.issued
    this.issued = null
    if (!session) return
    const end = () => void this.deps.endSession(session.token).catch(() => undefined)
    if (this.signingIn) void this.signingIn.then((ok) => ok || end())
    else end()
  }
}
