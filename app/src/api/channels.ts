import type { Caller, Loose } from './client'
import { opaque, path, query } from './paths'

export interface ChannelQuery {
  category?: string
  q?: string
  offset?: number
}

export function channelsApi(c: Caller) {
  return {
    /** Each parameter only when given and not empty or 0; no "?" when none is. */
    verifiedChannels: ({ category, q, offset }: ChannelQuery = {}) =>
      c.call<Loose>('GET', '/channels/verified' + query({ category, q, offset: offset === 0 ? undefined : offset })),
    joinChannel: (handle: string) => c.call<Loose>('POST', path`/channels/${opaque(handle)}/join`),
  }
}
export type ChannelsApi = ReturnType<typeof channelsApi>
