// Faults by route for tests, the server's one way to inject them: answer in the handler's place (an
// error, or any status and body), answer late, never answer, cut the connection before the handler
// runs, or carry out the request and then lose the answer. Rules are set through the control prefix
// ("/__control/net/...") and can fire at random from a seeded generator, so a fault run replays the
// same way.
import type { ServerResponse } from 'node:http'
import { HttpError, sendError, sendJson } from './http.ts'

export type NetAction = 'fail' | 'delay' | 'hang' | 'cut' | 'drop'

export interface NetRule {
  method?: string
  /** The path without query; "*" matches within one segment, a final "*" matches any rest. */
  path: string
  action: NetAction
  /** "fail": the status (500 by default). */
  status?: number
  /** "fail": the answer, JSON, or raw text when a string ({"error": "injected"} by default). */
  body?: unknown
  /** "fail" with a text body: its content type ("text/html; charset=utf-8" by default). */
  contentType?: string
  /** "delay": how long (ms). */
  ms?: number
  /** How many times the rule may fire; unlimited when absent. */
  count?: number
  /** The chance (0 to 1) that the rule fires on a matching request; 1 when absent. */
  chance?: number
}

interface LiveRule extends NetRule {
  pattern: RegExp
  remaining: number
  fired: number
}

function patternOf(path: string): RegExp {
  const body = path
    .split('*')
    .map((piece) => piece.replace(/[.+?^${}()|[\]\\]/g, '\\$&'))
    .join('\u0000')
  const regex = body.endsWith('\u0000') ? `${body.slice(0, -1)}.*` : body
  return new RegExp(`^${regex.replaceAll('\u0000', '[^/]*')}$`)
}

/** A small seeded generator (mulberry32). */
function generator(seed: number): () => number {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

const ACTIONS: NetAction[] = ['fail', 'delay', 'hang', 'cut', 'drop']

export class NetFaults {
  private rules: LiveRule[] = []
  private random = generator(1)

  seed(value: number): void {
    this.random = generator(value)
  }

  add(input: unknown): void {
    const r = (input ?? {}) as Record<string, unknown>
    if (typeof r.path !== 'string' || !r.path.startsWith('/')) throw new HttpError(400, 'bad_request', { field: 'path' })
    if (!ACTIONS.includes(r.action as NetAction)) throw new HttpError(400, 'bad_request', { field: 'action' })
    const num = (name: string, min: number, max: number) => {
      const v = r[name]
      if (v === undefined) return undefined
      if (typeof v !== 'number' || !(v >= min && v <= max)) throw new HttpError(400, 'bad_request', { field: name })
      return v
    }
    const status = num('status', 100, 599)
    const ms = num('ms', 0, 600000)
    const count = num('count', 0, Number.MAX_SAFE_INTEGER)
    const chance = num('chance', 0, 1)
    this.rules.push({
      ...(typeof r.method === 'string' ? { method: r.method.toUpperCase() } : {}),
      path: r.path,
      action: r.action as NetAction,
      ...(status !== undefined ? { status } : {}),
      ...(ms !== undefined ? { ms } : {}),
      ...(chance !== undefined ? { chance } : {}),
      ...(r.body !== undefined ? { body: r.body } : {}),
      ...(typeof r.contentType === 'string' ? { contentType: r.contentType } : {}),
      pattern: patternOf(r.path),
      remaining: count ?? Infinity,
      fired: 0,
    })
  }

  clear(): void {
    this.rules = []
  }

  /** The rules with how often each fired. */
  list(): (NetRule & { fired: number })[] {
    return this.rules.map(({ pattern: _p, remaining, ...rule }) => ({
      ...rule,
      ...(Number.isFinite(remaining) ? { count: remaining } : {}),
    }))
  }

  /**
   * Applies the first rule that matches and fires. Answers true when the request was answered (or
   * will never be); false when it goes on to its handler (after a delay, or with its answer lost).
   */
  async apply(method: string, pathname: string, res: ServerResponse): Promise<boolean> {
    const rule = this.rules.find(
      (r) =>
        r.remaining > 0 &&
        (!r.method || r.method === method) &&
        r.pattern.test(pathname) &&
        (r.chance === undefined || r.chance >= 1 || this.random() < r.chance),
    )
    if (!rule) return false
    rule.remaining--
    rule.fired++
    switch (rule.action) {
      case 'fail': {
        const status = rule.status ?? 500
        if (typeof rule.body === 'string') {
          res.writeHead(status, {
            'content-type': rule.contentType ?? 'text/html; charset=utf-8',
            'content-length': Buffer.byteLength(rule.body),
          })
          res.end(rule.body)
        } else if (rule.body !== undefined) {
          sendJson(res, status, rule.body)
        } else {
          sendError(res, status, 'injected')
        }
        return true
      }
      case 'delay':
        await new Promise((resolve) => setTimeout(resolve, rule.ms ?? 1000))
        return false
      case 'hang':
        // never answered: the client gives up (or the server shuts down) first
        return true
      case 'cut':
        // the connection is cut before the handler runs: nothing of the request takes effect
        res.destroy()
        return true
      case 'drop': {
        // the handler runs and its effect stays; the connection is cut instead of answering
        const cut = (() => {
          res.socket?.destroy()
          return res
        }) as typeof res.end
        res.end = cut
        return false
      }
    }
  }
}
