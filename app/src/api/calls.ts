import type { Caller, Loose } from './client'
import { path } from './paths'

export function callsApi(c: Caller) {
  return {
    groupCall: (id: string) => c.call<Loose>('GET', path`/chats/${id}/call`),
    joinGroupCall: (id: string, media: unknown, device: unknown) => c.call<Loose>('POST', path`/chats/${id}/call`, { media, device }),
  }
}
export type CallsApi = ReturnType<typeof callsApi>
