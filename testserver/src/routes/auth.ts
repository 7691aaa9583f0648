import type { OtpRequestAnswer, OtpVerifyAnswer } from '../../../app/src/platform/api/contract/auth.ts'
import { CLOSE_SESSION } from '../../../app/src/platform/api/contract/realtime.ts'
import { auth, HttpError, jsonBody, optStr, str, type Router } from '../http.ts'

/** "+964" and ten digits starting 7[3-9], from a number as a person types it; else null. */
export function normalizePhone(text: string): string | null {
  let s = text
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[\p{Cf}\u00a0\u2007\u202f\s\-().]/gu, '')
  if (s.startsWith('+')) s = s.slice(1)
  else if (s.startsWith('00')) s = s.slice(2)
  if (s.startsWith('964')) s = s.slice(3)
  if (s.startsWith('0')) s = s.slice(1)
  return /^7[3-9]\d{8}$/.test(s) ? `+964${s}` : null
}

export function authRoutes(r: Router, print: (line: string) => void): void {
  r.on('POST', '/auth/otp/request', (ctx) => {
    const phone = normalizePhone(str(jsonBody(ctx), 'phone', 64))
    if (!phone) throw new HttpError(400, 'bad_phone')
    const otp = ctx.deps.store.newOtp(phone)
    print(`sign-in code for ${phone}: ${otp.code}`)
    const answer: OtpRequestAnswer = { phone, requestId: otp.id, devCode: otp.code }
    return answer
  })

  r.on('POST', '/auth/otp/verify', (ctx) => {
    const body = jsonBody(ctx)
    const phone = str(body, 'phone', 64)
    const code = str(body, 'code', 16)
    const requestId = str(body, 'requestId', 64)
    const device = str(body, 'device', 256)
    const platform = str(body, 'platform', 32)
    optStr(body, 'invite', 256)
    if (Array.from(device).length > 64) throw new HttpError(400, 'bad_request', { field: 'device' })
    if (!ctx.deps.store.takeOtp(requestId, phone, code)) throw new HttpError(400, 'bad_code')
    const user = ctx.deps.store.userByPhoneOrNew(phone)
    const session = ctx.deps.store.newSession(user.id, device, platform)
    const answer: OtpVerifyAnswer = { token: session.token, userId: user.id }
    return answer
  })

  r.on('POST', '/auth/logout', (ctx) => {
    const { session } = auth(ctx)
    ctx.deps.store.endSession(session.token)
    ctx.deps.hub.closeSockets(CLOSE_SESSION, 'session ended', { sessionId: session.id })
    return {}
  })
}
