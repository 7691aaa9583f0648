// Helpers for tests that talk to the server as the page would: a fetch and a WebSocket that trust
// exactly this server's certificate, and a few control calls. Test code only.
import { readFileSync } from 'node:fs'
import { Agent } from 'undici'
import WebSocket from 'ws'
import { TestClient } from './test-client.ts'
import type { LoggedRequest } from './control.ts'
import { startServer, type ServerOptions, type TestServer } from './server.ts'

export interface Harness {
  server: TestServer
  origin: string
  /** fetch that trusts the server's certificate (and nothing extra beyond the system's). */
  fetch: typeof fetch
  /** A WebSocket class, as the page's, that trusts the server's certificate. */
  WebSocket: new (url: string) => WebSocket
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each test reads the control answer it asked for
  control(method: string, path: string, body?: unknown): Promise<any>
  /** A user with a session: {userId, token, phone}. */
  user(name?: string): Promise<{ userId: string; token: string; phone: string }>
  log(): Promise<LoggedRequest[]>
  clearLog(): Promise<void>
  close(): Promise<void>
}

/**
 * A fetch and a WebSocket class that trust exactly the certificate `ca` (and what the system trusts):
 * what a harness gives, for a thread that talks to a server started elsewhere.
 */
export function trustingClients(ca: Buffer): Pick<Harness, 'fetch' | 'WebSocket'> & { close(): Promise<void> } {
  // A loaded test machine may take seconds to finish a TLS handshake: connecting gets a minute, not
  // undici's 10 s (a slow connect failed a large upload's part as "fetch failed").
  // Idle connections are dropped after 2 s, long before the server drops them (a minute), so a request
  // is never sent on a connection the server is closing.
  const agent = new Agent({ connect: { ca, timeout: 60_000 }, keepAliveTimeout: 2_000, keepAliveMaxTimeout: 2_000 })
  const trusted = ((input: RequestInfo | URL, init?: RequestInit) =>
    fetch(input, { ...init, dispatcher: agent } as RequestInit)) as typeof fetch
  class TrustedWebSocket extends WebSocket {
    constructor(url: string) {
      super(url, { ca })
    }
  }
  return { fetch: trusted, WebSocket: TrustedWebSocket, close: () => agent.close() }
}

export async function startHarness(options: ServerOptions = {}): Promise<Harness> {
  const server = await startServer({ print: () => {}, ...options })
  const { fetch: trusted, WebSocket: TrustedWebSocket, close: closeClients } = trustingClients(readFileSync(server.certPath))
  const control = async (method: string, path: string, body?: unknown) => {
    const res = await trusted(`${server.origin}/__control/${path}`, {
      method,
      ...(body !== undefined ? { headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) } : {}),
    }).catch((err: Error & { cause?: { code?: string; message?: string } }) => {
      // fetch says only "fetch failed": the cause (a reset, a timeout) goes into the message.
      throw new Error(`control ${method} ${path}: ${err.message} (${err.cause?.code ?? err.cause?.message ?? 'no cause'})`, { cause: err })
    })
    const text = await res.text()
    if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${text}`)
    return text ? JSON.parse(text) : null
  }
  return {
    server,
    origin: server.origin,
    fetch: trusted,
    WebSocket: TrustedWebSocket,
    control,
    user: (name) => control('POST', 'users', name ? { name } : {}),
    log: () => control('GET', 'log'),
    clearLog: () => control('DELETE', 'log'),
    close: async () => {
      await server.close()
      await closeClients()
    },
  }
}

/** Ana, signed in with a test client (the page's client with named calls), and her direct chat with Bo: what many tests start from. */
export async function directChat(h: Harness): Promise<{ api: TestClient; chatId: string }> {
  const me = await h.user('Ana')
  const peer = await h.user('Bo')
  const api = new TestClient(me.token, { baseUrl: h.origin, fetch: h.fetch })
  return { api, chatId: (await api.direct(peer.userId)).id }
}
