// Signing in by phone number: the code request and its check.
import type { Api } from '@/api/api'
import type { DeviceInfo } from '@/api/account'
import { answerOf, object, optional, str } from '@/api/check'
import type { OtpRequestAnswer, OtpVerifyAnswer } from '@/api/contract'

const otpRequested = answerOf('POST /auth/otp/request', object<OtpRequestAnswer>({ phone: str, requestId: str, devCode: optional(str) }))
const otpVerified = answerOf('POST /auth/otp/verify', object<OtpVerifyAnswer>({ token: str, userId: str }))

export function authResource(api: Pick<Api, 'requestOtp' | 'verifyOtp'>) {
  return {
    requestOtp: async (phone: string): Promise<OtpRequestAnswer> => otpRequested(await api.requestOtp(phone)),
    verifyOtp: async (phone: string, code: string, requestId: string, device: DeviceInfo, invite?: string): Promise<OtpVerifyAnswer> =>
      otpVerified(await api.verifyOtp(phone, code, requestId, device, invite)),
  }
}
export type AuthResource = ReturnType<typeof authResource>
