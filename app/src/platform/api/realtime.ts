import { REALTIME_URL } from './config'
import { CLOSE_SESSION, SESSION_ENDED_REASONS, type ClientFrame, type ServerEvent } from './contract/realtime'

/** The live connection: frames out, a quick reopen, and the end. */
export interface RealtimeConnection {
  /** Sends the frame when the socket is open and answers true; otherwise drops it and answers false. */
  send(frame: ClientFrame): boolean
  /** Unless closed for good: closes the socket so that it reopens 500 ms later. */
  reconnect(): void
  /** Closes for good: no reopen follows. */
  close(): void
}

/** The part of the page's WebSocket that the connection uses. */
export interface SocketLike {
  readonly readyState: number
  onopen: ((ev: unknown) => void) | null
  onmessage: ((ev: { data: unknown }) => void) | null
  onclose: ((ev: { code: number; reason: string }) => void) | null
  onerror: ((ev: unknown) => void) | null
  send(data: string): void
  close(code?: number, reason?: string): void
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

/** What tells the page that the device lost or found its network: the page's window by default. */
export interface NetworkEvents {
  addEventListener(type: 'online' | 'offline', listener: () => void): void
  removeEventListener(type: 'online' | 'offline', listener: () => void): void
}

export interface RealtimeOptions {
  /** The address; the compiled-in realtime URL by default. */
  url?: string
  /** The page's WebSocket by default. */
  WebSocket?: new (url: string) => SocketLike
  /** The page's timers by default. */
  timers?: Timers
  /** The page's window by default (none outside a page). */
  network?: NetworkEvents | null
  /**
   * Asks the server something over HTTPS; answers true when the server answered at all (an error
   * status too). Used when a socket that never answered a "ping" falls silent: a server that does not
   * know the ping must not be dropped every 25 s of a quiet hour, while a stopped one still is.
   */
  probe?: () => Promise<boolean>
}

const OPEN = 1
const FIRST_WAIT_MS = 1000
const MAX_WAIT_MS = 30000
/** Halved before use: a `reconnect` reopens after 500 ms. */
const RECONNECT_WAIT_MS = 250
/** After this long without a frame from the server, the connection asks with a "ping". */
export const PING_AFTER_MS = 15_000
/**
 * After this long without a frame (a ping unanswered for 10 s, or a socket that has not said hello),
 * the server is taken for dead: the connection reports offline and opens a new socket.
 */
export const DEAD_AFTER_MS = 25_000
/** How long the HTTPS probe of a server that never answered a ping may take before it counts as dead. */
export const PROBE_WAIT_MS = 5_000

function pageNetwork(): NetworkEvents | null {
  const w = (globalThis as { window?: Partial<NetworkEvents> }).window
  return w && typeof w.addEventListener === 'function' && typeof w.removeEventListener === 'function' ? (w as NetworkEvents) : null
}

const defaultTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
}

function parseFrame(data: unknown): ServerEvent | null {
  if (typeof data !== 'string') return null
  let frame: unknown
  try {
    frame = JSON.parse(data)
  } catch {
    return null
  }
  if (typeof frame !== 'object' || frame === null || Array.isArray(frame)) return null
  if (typeof (frame as { type?: unknown }).type !== 'string') return null
  return frame as ServerEvent
}

/**
 * Opens the realtime connection: authenticates with `token` as the first frame after every open,
 * reports online on the server's hello, hands every frame to `onEvent`, and reopens after a drop with
 * waits of 2, 4, 8, 16, then 30 s (an open starts the sequence again). A close with code 4001 and the
 * reason "session ended" or "bad token" ends it for good and calls `onSessionEnded`.
 *
 * A socket can stay open for a long while after the device lost its network (nothing is sent on it to
 * notice). So when the page hears that the network went away, the connection reports offline at once
 * and starts over: the old socket is dropped and a new one must say hello again, which it cannot while
 * the network is gone (and does at once when the warning was wrong, e.g. a server on this machine).
 * When the network comes back, a connection that is not online reopens after 500 ms instead of
 * waiting out its back-off.
 *
 * A server that stops answering (stopped, or a link that drops packets without closing) leaves the
 * socket open and silent too. So the connection listens for it: after 15 s without any frame it sends
 * a "ping", which the server answers with "pong"; 25 s without any frame (or without a hello since the
 * socket was made) counts as a dead peer, and the connection goes offline and reopens with its usual
 * back-off. A server that has not answered a ping on this socket yet may simply not know it: before such
 * a socket is given up, the server is asked once over HTTPS (`probe`), and an answer within 5 s keeps
 * the socket and starts the count again.
 */
export function connectRealtime(
  token: string,
  onEvent: (event: ServerEvent) => void,
  onOnline: (online: boolean) => void,
  onSessionEnded?: () => void,
  options: RealtimeOptions = {},
): RealtimeConnection {
  const url = options.url ?? REALTIME_URL
  const timers = options.timers ?? defaultTimers
  const Socket = options.WebSocket ?? (globalThis.WebSocket as unknown as new (url: string) => SocketLike)
  const network = options.network === undefined ? pageNetwork() : options.network

  let wait = FIRST_WAIT_MS
  let closedForGood = false
  let socket: SocketLike | null = null
  let timer: unknown = null
  /** The current socket's server said hello. */
  let online = false
  /** The current socket's ping or dead-peer deadline. */
  let liveness: unknown = null
  /** The current socket's server has answered a ping: its silence alone is proof enough. */
  let answersPing = false

  const stopListening = () => {
    if (liveness !== null) timers.clearTimeout(liveness)
    liveness = null
  }

  /** Heard from the server on `ws` (or just made it): the ping and the deadline count from now. */
  const heard = (ws: SocketLike) => {
    stopListening()
    liveness = timers.setTimeout(() => {
      liveness = null
      if (socket !== ws) return
      liveness = timers.setTimeout(() => {
        liveness = null
        if (socket !== ws) return
        if (online && !answersPing && options.probe) probeBeforeGivingUp(ws, options.probe)
        else peerDead(ws)
      }, DEAD_AFTER_MS - PING_AFTER_MS)
      // Before open there is nothing to ask: the deadline alone runs.
      if (ws.readyState === OPEN) ws.send(JSON.stringify({ type: 'ping' } satisfies ClientFrame))
    }, PING_AFTER_MS)
  }

  // The probe's answer keeps the socket; no answer within its wait, or a failed request, drops it.
  const probeBeforeGivingUp = (ws: SocketLike, probe: () => Promise<boolean>) => {
    const settle = (alive: boolean) => {
      // A frame that came meanwhile (or a new socket) has already settled it.
      if (liveness !== deadline || socket !== ws) return
      timers.clearTimeout(deadline)
      liveness = null
      if (alive) heard(ws)
      else peerDead(ws)
    }
    const deadline = timers.setTimeout(() => settle(false), PROBE_WAIT_MS)
    liveness = deadline
    Promise.resolve()
      .then(probe)
      .then(settle, () => settle(false))
  }

  // Silent for too long: the socket is let go at once (its close would wait for an answer that does
  // not come), the connection is offline, and a new socket is opened after the back-off.
  const peerDead = (ws: SocketLike) => {
    socket = null
    ws.close()
    if (online) {
      online = false
      onOnline(false)
    }
    if (timer !== null) timers.clearTimeout(timer)
    scheduleOpen()
  }

  const scheduleOpen = () => {
    wait = Math.min(wait * 2, MAX_WAIT_MS)
    timer = timers.setTimeout(() => {
      timer = null
      open()
    }, wait)
  }

  const open = () => {
    if (closedForGood) return
    let ws: SocketLike
    try {
      ws = new Socket(url)
    } catch {
      socket = null
      scheduleOpen()
      return
    }
    socket = ws
    answersPing = false
    heard(ws)
    ws.onopen = () => {
      if (socket !== ws) return
      ws.send(JSON.stringify({ type: 'auth', token } satisfies ClientFrame))
      wait = FIRST_WAIT_MS
    }
    ws.onmessage = (ev) => {
      if (socket !== ws) return
      heard(ws)
      const frame = parseFrame(ev.data)
      if (frame?.type === 'pong') answersPing = true
      if (!frame || frame.type === 'pong') return
      if (frame.type === 'hello') {
        online = true
        onOnline(true)
      }
      onEvent(frame)
    }
    ws.onerror = () => {}
    ws.onclose = (ev) => {
      if (socket !== ws) return
      stopListening()
      socket = null
      online = false
      onOnline(false)
      if (ev.code === CLOSE_SESSION && (SESSION_ENDED_REASONS as readonly string[]).includes(ev.reason) && !closedForGood) {
        closedForGood = true
        onSessionEnded?.()
        return
      }
      if (!closedForGood) scheduleOpen()
    }
  }

  const reconnect = () => {
    if (closedForGood) return
    wait = RECONNECT_WAIT_MS
    if (socket) {
      socket.close()
      return
    }
    // Already waiting to reopen: reopen on the short wait instead of the long one.
    if (timer !== null) timers.clearTimeout(timer)
    scheduleOpen()
  }

  // The network went away: offline now, and a fresh socket has to prove the connection again. The
  // old one is let go at once (its close may come late or never while the network is down).
  const onNetworkLost = () => {
    if (closedForGood) return
    const old = socket
    socket = null
    stopListening()
    if (old) {
      old.close()
      if (timer !== null) timers.clearTimeout(timer)
      scheduleOpen()
    }
    if (online) {
      online = false
      onOnline(false)
    }
  }
  const onNetworkBack = () => {
    if (!online) reconnect()
  }
  network?.addEventListener('offline', onNetworkLost)
  network?.addEventListener('online', onNetworkBack)

  open()

  return {
    send(frame) {
      if (!socket || socket.readyState !== OPEN) return false
      socket.send(JSON.stringify(frame))
      return true
    },
    reconnect,
    close() {
      closedForGood = true
      network?.removeEventListener('offline', onNetworkLost)
      network?.removeEventListener('online', onNetworkBack)
      if (timer !== null) timers.clearTimeout(timer)
      timer = null
      stopListening()
      socket?.close()
    },
  }
}
