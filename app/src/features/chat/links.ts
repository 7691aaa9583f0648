// Links in message texts and how risky they look, handles, and the bot command menu's matches.
import { LRI, PDI } from '@/shared/texts/bidi'

/** "http://", "https://" or "www." at a word start, up to white space, quotes, angle brackets or the Arabic comma or semicolon. */
const LINK_RE = /\b(?:https?:\/\/|www\.)[^\s<>"'\u060C\u061B]+/giu
/** ")", ".", ",", "!", "?" and the Arabic question mark. */
const TRAILING_RE = /[).,!?\u061F]+$/u

export function findLinks(text: string): string[] {
  const out: string[] = []
  for (const m of text.matchAll(LINK_RE)) {
    const link = m[0].replace(TRAILING_RE, '')
    if (link) out.push(link)
  }
  return out
}

export type LinkReason = 'not_https' | 'ip_host' | 'punycode' | 'mixed_script' | 'shortener' | 'userinfo' | 'many_subdomains' | 'odd_tld'

export interface LinkRisk {
  url: string
  host: string
  level: 'ok' | 'warn' | 'danger'
  reasons: LinkReason[]
}

/** Public link shorteners: the real destination is hidden. */
export const SHORTENER_HOSTS: ReadonlySet<string> = new Set([
  'bit.ly',
  'tinyurl.com',
  't.co',
  'goo.gl',
  'ow.ly',
  'is.gd',
  'buff.ly',
  'cutt.ly',
  'rebrand.ly',
  'rb.gy',
  'shorturl.at',
])

const ODD_TLDS: ReadonlySet<string> = new Set([
  'xyz',
  'top',
  'click',
  'icu',
  'cfd',
  'sbs',
  'work',
  'loan',
  'zip',
  'mov',
  'gq',
  'tk',
  'ml',
  'cf',
])

const DANGER: ReadonlySet<LinkReason> = new Set(['punycode', 'mixed_script', 'userinfo', 'ip_host'])

const SCRIPTS = [/\p{Script=Latin}/u, /\p{Script=Cyrillic}/u, /\p{Script=Greek}/u, /\p{Script=Arabic}/u]

function mixesScripts(label: string): boolean {
  let n = 0
  for (const re of SCRIPTS) if (re.test(label)) n++
  return n > 1
}

/** The host as written in the link (the URL parser turns letters of other scripts into "xn--" labels). */
function writtenHost(link: string): string {
  const afterScheme = link.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
  const authority = afterScheme.split(/[/?#\\]/u)[0] ?? ''
  const host = authority.slice(authority.lastIndexOf('@') + 1)
  return host.replace(/:\d*$/u, '').toLowerCase()
}

export function assessLink(link: string): LinkRisk | null {
  const text = /^https?:\/\//i.test(link) ? link : `http://${link}`
  let url: URL
  try {
    url = new URL(text)
  } catch {
    return null
  }
  const host = url.hostname.toLowerCase()
  const labels = host.split('.')
  const reasons: LinkReason[] = []
  if (!(url.protocol === 'https:' && /^https:\/\//i.test(link))) reasons.push('not_https')
  if (/^\d{1,3}(?:\.\d{1,3}){3}$/.test(host) || host.startsWith('[')) reasons.push('ip_host')
  if (labels.some((l) => l.startsWith('xn--'))) reasons.push('punycode')
  if ([...labels, ...writtenHost(text).split('.')].some(mixesScripts)) reasons.push('mixed_script')
  if (SHORTENER_HOSTS.has(host)) reasons.push('shortener')
  if (url.username !== '' || url.password !== '') reasons.push('userinfo')
  if (labels.length > 4) reasons.push('many_subdomains')
  if (ODD_TLDS.has(labels[labels.length - 1] ?? '')) reasons.push('odd_tld')
  const level = reasons.some((r) => DANGER.has(r)) ? 'danger' : reasons.length > 0 ? 'warn' : 'ok'
  return { url: url.href, host, level, reasons }
}

/** The risk of the first dangerous link of a text, else of the first doubtful one, else null. */
export function messageLinkRisk(text: string): LinkRisk | null {
  const risks = findLinks(text)
    .map(assessLink)
    .filter((r): r is LinkRisk => r !== null)
  return risks.find((r) => r.level === 'danger') ?? risks.find((r) => r.level === 'warn') ?? null
}

export function safeHost(url: string): string | null {
  try {
    return new URL(url).hostname || null
  } catch {
    return null
  }
}

/** "@handle" kept left to right inside any text. */
export function atHandle(handle: string): string {
  return `${LRI}@${handle}${PDI}`
}

export interface BotCommand {
  command: string
  description?: string
  descriptions?: Record<string, string>
}
export interface ChatBot {
  id: string
  handle: string
  commands: BotCommand[]
}

export const COMMAND_MATCHES_MAX = 6

/**
 * For typed text "/command@handle" (no white space, both parts optional prefixes): the matching
 * commands of the matching bots, in bot order, at most 6.
 */
export function matchingCommands<B extends ChatBot>(bots: readonly B[], typed: string): { bot: B; command: B['commands'][number] }[] {
  if (!typed.startsWith('/') || /\s/u.test(typed)) return []
  const rest = typed.slice(1).toLowerCase()
  const at = rest.indexOf('@')
  const commandPrefix = at >= 0 ? rest.slice(0, at) : rest
  const handlePrefix = at >= 0 ? rest.slice(at + 1) : null
  const out: { bot: B; command: B['commands'][number] }[] = []
  for (const bot of bots) {
    if (handlePrefix !== null && !bot.handle.toLowerCase().startsWith(handlePrefix)) continue
    for (const command of bot.commands) {
      if (!command.command.toLowerCase().startsWith(commandPrefix)) continue
      out.push({ bot, command })
      if (out.length === COMMAND_MATCHES_MAX) return out
    }
  }
  return out
}
