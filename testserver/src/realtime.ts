import type { IncomingMessage } from 'node:http'
import type { Duplex } from 'node:stream'
import { WebSocketServer, type WebSocket } from 'ws'
import { CLOSE_SESSION, REALTIME_PATH, type ServerEvent } from '../../app/src/platform/api/contract/realtime.ts'
import type { Store } from './store.ts'

const AUTH_WAIT_MS = 10_000
/** A first frame that is not an auth frame: a client that does not speak the protocol. */
const CLOSE_POLICY = 1008

interface Client {
  socket: WebSocket
  userId: string
  sessionId: string
}

export interface ReceivedFrame {
  userId: string
  frame: unknown
}

/**
 * The "/ws" endpoint: the first frame must be {type "auth", token}; a good token is answered with
 * "hello", a bad one closes with 4001 "bad token". Afterwards "delivered" and "read" frames move the
 * sender's receipts and tell the chat's other members, "call_key" frames are relayed to the
 * participants of the call they name, and a "ping" (a quiet client asking whether the server is still
 * there) is answered with "pong".
 */
export class Hub {
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 })
  private readonly clients = new Set<Client>()
  /** Every frame that signed-in clients sent, for tests. */
  readonly received: ReceivedFrame[] = []

  /** `onFrame` is told after each frame of a signed-in socket was handled (it may have changed the store). */
  constructor(
    private readonly store: Store,
    private readonly onFrame?: () => void,
  ) {}

  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const path = (req.url ?? '').split('?')[0]
    if (path !== REALTIME_PATH) {
      socket.end('HTTP/1.1 404 Not Found\r\nconnection: close\r\ncontent-length: 0\r\n\r\n')
      return
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws))
  }

  private accept(ws: WebSocket): void {
    let client: Client | null = null
    const timer = setTimeout(() => ws.close(CLOSE_POLICY, 'auth expected'), AUTH_WAIT_MS)
    ws.on('message', (data, isBinary) => {
      let frame: unknown
      try {
        frame = isBinary ? null : JSON.parse(data.toString())
      } catch {
        frame = null
      }
      const f = (typeof frame === 'object' && frame !== null ? frame : {}) as Record<string, unknown>
      if (!client) {
        clearTimeout(timer)
        if (f.type !== 'auth') {
          ws.close(CLOSE_POLICY, 'auth expected')
          return
        }
        const found = typeof f.token === 'string' ? this.store.sessionOf(f.token) : null
        if (!found) {
          ws.close(CLOSE_SESSION, 'bad token')
          return
        }
        client = { socket: ws, userId: found.user.id, sessionId: found.session.id }
        this.clients.add(client)
        this.sendTo(ws, { type: 'hello', userId: found.user.id })
        return
      }
      if (frame === null) return
      if (f.type === 'ping') {
        this.sendTo(ws, { type: 'pong' } satisfies ServerEvent)
        return
      }
      this.received.push({ userId: client.userId, frame })
      if ((f.type === 'delivered' || f.type === 'read') && typeof f.chatId === 'string' && typeof f.seq === 'number') {
        this.receipt(client.userId, f.chatId, f.type, f.seq)
      }
      if (f.type === 'call_key') {
        const isMember = (chatId: string, userId: string) => this.store.chatOf(chatId, userId) !== null
        for (const d of this.store.calls.relay(client, f, isMember)) this.toSession(d.sessionId, d.frame)
      }
      this.onFrame?.()
    })
    ws.on('close', () => {
      clearTimeout(timer)
      if (client) this.clients.delete(client)
    })
    ws.on('error', () => {})
  }

  /** Moves a member's delivered or read mark forward and tells the other members. */
  receipt(userId: string, chatId: string, kind: 'delivered' | 'read', seq: number): boolean {
    const chat = this.store.chatOf(chatId, userId)
    if (!chat || !Number.isSafeInteger(seq) || seq < 0) return false
    const member = chat.members.get(userId)!
    const top = chat.messages.length
    const at = Math.min(seq, top)
    member.deliveredSeq = Math.max(member.deliveredSeq, at)
    if (kind === 'read') member.readSeq = Math.max(member.readSeq, at)
    const frame: ServerEvent = {
      type: 'receipt',
      chatId,
      userId,
      deliveredSeq: member.deliveredSeq,
      readSeq: member.readSeq,
    }
    for (const other of chat.members.keys()) if (other !== userId) this.toUser(other, frame)
    return true
  }

  private sendTo(ws: WebSocket, frame: unknown): void {
    if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(frame))
  }

  toUser(userId: string, frame: unknown): void {
    for (const c of this.clients) if (c.userId === userId) this.sendTo(c.socket, frame)
  }

  toSession(sessionId: string, frame: unknown): void {
    for (const c of this.clients) if (c.sessionId === sessionId) this.sendTo(c.socket, frame)
  }

  toAll(frame: unknown): void {
    for (const c of this.clients) this.sendTo(c.socket, frame)
  }

  /** Closes the signed-in sockets of a session, of a user, or all of them. */
  closeSockets(code: number, reason: string, filter: { userId?: string; sessionId?: string } = {}): number {
    let n = 0
    for (const c of [...this.clients]) {
      if (filter.userId && c.userId !== filter.userId) continue
      if (filter.sessionId && c.sessionId !== filter.sessionId) continue
      c.socket.close(code, reason)
      this.clients.delete(c)
      n++
    }
    return n
  }

  /** Ends every connection, signed in or not. */
  shutdown(): void {
    for (const ws of this.wss.clients) ws.terminate()
    this.clients.clear()
    this.wss.close()
  }

  get online(): number {
    return this.clients.size
  }
}
