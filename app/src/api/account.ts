import type { Caller, Loose } from './client'
import type { AccountLimit, FriendInvite, OtpRequestAnswer, OtpVerifyAnswer, Profile, ProfileUpdate, SessionInfo } from './contract'
import { path } from './paths'

/** The name and platform a device signs in with. */
export interface DeviceInfo {
  name: string
  platform: string
}

/** At most 64 characters (code points, so that no character is cut in half). */
export const deviceName = (name: string): string => Array.from(name).slice(0, 64).join('')

export function accountApi(c: Caller) {
  return {
    requestOtp: (phone: string) => c.call<OtpRequestAnswer>('POST', '/auth/otp/request', { phone }),
    verifyOtp: (phone: string, code: string, requestId: string, device: DeviceInfo, invite?: string) =>
      c.call<OtpVerifyAnswer>('POST', '/auth/otp/verify', {
        phone,
        code,
        requestId,
        device: deviceName(device.name),
        platform: device.platform,
        ...(invite ? { invite } : {}),
      }),
    me: () => c.call<Profile>('GET', '/me'),
    updateMe: (body: ProfileUpdate) => c.call<Profile>('PATCH', '/me', body),
    deleteAccount: (confirmPhone: string) => c.call<Loose>('DELETE', '/me', { confirmPhone }),
    friendInvite: () => c.call<FriendInvite>('GET', '/me/invite'),
    sessions: () => c.call<SessionInfo[]>('GET', '/me/sessions'),
    endSession: (id: string) => c.call<Loose>('DELETE', path`/me/sessions/${id}`),
    myLimits: () => c.call<AccountLimit[]>('GET', '/me/limits'),
  }
}
export type AccountApi = ReturnType<typeof accountApi>
