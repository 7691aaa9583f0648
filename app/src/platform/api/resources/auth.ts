// Signing in by phone number (the code request and its check) and signing out.
import { answerOf, object, optional, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { OtpRequestAnswer, OtpVerifyAnswer } from '@/platform/api/contract/auth'

/** The name and platform a device signs in with. */
export interface DeviceInfo {
  name: string
  platform: string
}

/** At most 64 characters (code points, so that no character is cut in half). */
export const deviceName = (name: string): string => Array.from(name).slice(0, 64).join('')

const otpRequested = answerOf('POST /auth/otp/request', object<OtpRequestAnswer>({ phone: str, requestId: str, devCode: optional(str) }))
const otpVerified = answerOf('POST /auth/otp/verify', object<OtpVerifyAnswer>({ token: str, userId: str }))

export function authResource(c: Pick<Caller, 'call'>) {
  return {
    requestOtp: async (phone: string): Promise<OtpRequestAnswer> => otpRequested(await c.call('POST', '/auth/otp/request', { phone })),
    /** `invite` (a friend invite's code) only when there is one. */
    verifyOtp: async (phone: string, code: string, requestId: string, device: DeviceInfo, invite?: string): Promise<OtpVerifyAnswer> =>
      otpVerified(
        await c.call('POST', '/auth/otp/verify', {
          phone,
          code,
          requestId,
          device: deviceName(device.name),
          platform: device.platform,
          ...(invite ? { invite } : {}),
        }),
      ),
    /** Ends the session on the server; its token stops working. */
    logout: async (): Promise<void> => {
      await c.call('POST', '/auth/logout')
    },
  }
}
export type AuthResource = ReturnType<typeof authResource>
