// A picture of the page's start screen: the markup of the page's root as it was drawn and the style
// rules that markup uses. The page takes one once its start screen is drawn (the chat list, or the
// signed-out sign-in or linking screen) and keeps it; at the next start the page's first script
// (./first-script.ts) shows it before the page's own code is even fetched, and the page removes it as soon as
// it has drawn that screen itself. The picture is shown in a closed shadow tree on top of the page,
// hidden from assistive technology and passing every pointer event to the page underneath: what it
// shows is only ever a picture.
//
// A picture is shown only where it is known to match: the same build of the page, the same language
// and direction, the same window size. Input values, pictures held in the page's memory (blob
// addresses) and the like are left out, so a picture never holds what the user typed; so are the parts
// marked data-start-picture="leave-out", which a start draws only after the screen's first frame.

/** The names of the screens a start can show first. */
export type StartScreenName = 'chats' | 'login' | 'link-device'

export interface StartPicture {
  v: 1
  screen: StartScreenName
  /** The address of the page's main script when the picture was taken (it names the build). */
  build: string
  lang: string
  dir: string
  /** The window's inner size, CSS pixels. */
  w: number
  h: number
  css: string
  html: string
}

/** The element that carries the shown picture. */
export const HOST_ID = 'start-screen'
/** The performance mark set at the frame that first shows a picture. */
export const PICTURE_MARK = 'start-screen-picture'
/** The performance mark set at the frame after the page has drawn its start screen itself. */
export const LIVE_MARK = 'start-screen-live'
/** Set on the document element once the page drew its start screen: a picture is no longer shown. */
const LIVE_ATTR = 'data-start-screen'

/** A larger picture is not kept: showing it would cost what it saves. */
export const MAX_PICTURE_CHARS = 600_000

const SCREENS: readonly StartScreenName[] = ['chats', 'login', 'link-device']

/** The scripts the page's first script loads, in order, as its tag lists them; the last is the main one. */
export function pageScripts(doc: Document): string[] {
  const tag = doc.querySelector<HTMLScriptElement>('script[data-scripts]')
  try {
    const list: unknown = JSON.parse(tag?.dataset.scripts ?? '[]')
    return Array.isArray(list) ? list.filter((s): s is string => typeof s === 'string') : []
  } catch {
    return []
  }
}

/** The build a picture belongs to: the main script's address, or null outside an exported page. */
export function currentBuild(doc: Document): string | null {
  return pageScripts(doc).at(-1) ?? null
}

/**
 * The stored picture `text` when it can be shown on this page now: well formed, of this build, of the
 * window's size and of the language the page will start in. Anything else is null.
 */
export function readPicture(text: string | null, now: { build: string | null; lang: string; w: number; h: number }): StartPicture | null {
  if (!text || now.build === null) return null
  let p: Partial<StartPicture>
  try {
    p = JSON.parse(text) as Partial<StartPicture>
  } catch {
    return null
  }
  if (typeof p !== 'object' || p === null || p.v !== 1) return null
  if (!SCREENS.includes(p.screen as StartScreenName)) return null
  if (typeof p.css !== 'string' || typeof p.html !== 'string' || typeof p.dir !== 'string') return null
  if (p.dir !== 'rtl' && p.dir !== 'ltr') return null
  if (p.build !== now.build || p.lang !== now.lang || p.w !== now.w || p.h !== now.h) return null
  return p as StartPicture
}

// The page's root as the page's own style sheet lays it out (the fonts come from the document's
// own variables, which reach into the shadow tree).
const BASE_CSS = `.root{display:flex;flex:1;height:100%}
.root,.root :not([data-font="mono"]){font-family:var(--page-font)!important}
.root [data-font="mono"],.root [data-font="mono"] *{font-family:var(--mono-font)!important}`

/**
 * Shows `picture` over the page, unless the page has drawn its start screen already. True when shown.
 * Sets the document's language and direction to the picture's (the page sets the same when it starts).
 */
export function showPicture(doc: Document, picture: StartPicture): boolean {
  if (doc.documentElement.hasAttribute(LIVE_ATTR) || doc.getElementById(HOST_ID)) return false
  const host = doc.createElement('div')
  host.id = HOST_ID
  // Neither read out, nor focused, nor pressed: the page underneath takes every event.
  host.setAttribute('aria-hidden', 'true')
  host.inert = true
  host.style.cssText = 'position:fixed;inset:0;z-index:2147483647;pointer-events:none;display:flex'
  const shadow = host.attachShadow({ mode: 'closed' })
  const base = doc.createElement('style')
  base.textContent = BASE_CSS
  const rules = doc.createElement('style')
  rules.textContent = picture.css
  const root = doc.createElement('div')
  root.className = 'root'
  root.innerHTML = picture.html
  shadow.append(base, rules, root)
  doc.documentElement.lang = picture.lang
  doc.documentElement.dir = picture.dir
  doc.body.appendChild(host)
  return true
}

/**
 * The page has drawn its start screen (or another screen in its place): the picture goes, in the same
 * frame, and no later one is shown. Marks the next frame as the page's own first screen.
 */
export function releasePicture(doc: Document): void {
  if (doc.documentElement.hasAttribute(LIVE_ATTR)) return
  doc.documentElement.setAttribute(LIVE_ATTR, 'live')
  doc.getElementById(HOST_ID)?.remove()
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => performance.mark(LIVE_MARK))
}

/** The markup of the page's root as drawn now: read at once, while the screen is the one wanted. */
export function rootMarkup(doc: Document): string | null {
  return doc.getElementById('root')?.innerHTML ?? null
}

/** The class names of the picture's markup's elements. */
function classesOf(root: ParentNode): Set<string> {
  const used = new Set<string>()
  for (const el of root.querySelectorAll('[class]')) for (const c of el.classList) used.add(c)
  return used
}

const CLASS = /\.(-?[_a-zA-Z][\w-]*)/g

/** The text of the rules of `list` that can apply to elements with only the classes `used`. */
function usedRules(list: CSSRuleList, used: Set<string>): string {
  let out = ''
  for (const rule of list) {
    if (rule instanceof CSSStyleRule) {
      const classes = [...rule.selectorText.matchAll(CLASS)].map((m) => m[1]!)
      if (classes.every((c) => used.has(c))) out += rule.cssText + '\n'
    } else if (rule instanceof CSSMediaRule) {
      const inner = usedRules(rule.cssRules, used)
      if (inner) out += `@media ${rule.conditionText}{${inner}}\n`
    } else if (!(rule instanceof CSSFontFaceRule)) {
      out += rule.cssText + '\n'
    }
  }
  return out
}

/**
 * The picture of `markup` (the root's markup read by `rootMarkup`): what the user typed and pictures in
 * the page's memory left out, with the page's style rules that it uses (the document's own reset and
 * fonts excepted: the picture's host has its own). Null when there is no build to tie it to or it is too
 * large to be worth showing.
 */
export function takePicture(doc: Document, screen: StartScreenName, markup: string): StartPicture | null {
  const build = currentBuild(doc)
  if (build === null) return null
  const template = doc.createElement('template')
  template.innerHTML = markup
  const tree = template.content
  for (const el of tree.querySelectorAll('input, textarea, select')) {
    el.removeAttribute('value')
    if (el instanceof HTMLTextAreaElement) el.textContent = ''
  }
  for (const el of tree.querySelectorAll('[src^="blob:"]')) el.removeAttribute('src')
  for (const el of tree.querySelectorAll<HTMLElement>('[style*="blob:"]')) el.style.backgroundImage = ''
  for (const el of tree.querySelectorAll('script, iframe, video, audio, canvas')) el.remove()
  // Parts that a start draws only after the screen's first frame are not in its picture either.
  for (const el of tree.querySelectorAll('[data-start-picture="leave-out"]')) el.remove()
  const used = classesOf(tree)
  let css = ''
  for (const sheet of doc.styleSheets) {
    if ((sheet.ownerNode as Element | null)?.id === 'expo-reset') continue
    try {
      css += usedRules(sheet.cssRules, used)
    } catch {
      // a sheet whose rules cannot be read has none the page's own screens use
    }
  }
  const holder = doc.createElement('div')
  holder.append(tree)
  const html = holder.innerHTML
  if (html.length + css.length > MAX_PICTURE_CHARS) return null
  const w = doc.defaultView?.innerWidth ?? 0
  const h = doc.defaultView?.innerHeight ?? 0
  const { lang, dir } = doc.documentElement
  return { v: 1, screen, build, lang, dir: dir === 'rtl' ? 'rtl' : 'ltr', w, h, css, html }
}
