import type { Caller, Loose } from './client'
import { opaque, path } from './paths'

export function botsApi(c: Caller) {
  return {
    myBots: () => c.call<Loose>('GET', '/bots'),
    createBot: (handle: string, name: string) => c.call<Loose>('POST', '/bots', { handle, name }),
    updateBot: (id: string, body: Record<string, unknown>) => c.call<Loose>('PATCH', path`/bots/${id}`, body),
    resetBotToken: (id: string) => c.call<Loose>('POST', path`/bots/${id}/token`),
    deleteBot: (id: string) => c.call<Loose>('DELETE', path`/bots/${id}`),
    botProfile: (handle: string) => c.call<Loose>('GET', path`/bots/handle/${opaque(handle)}`),
  }
}
export type BotsApi = ReturnType<typeof botsApi>
