// A picture of the page's start screen: the markup of the page's root as it was drawn and the style
// rules that markup uses. The page takes one once its start screen is drawn (the chat list, or the
// signed-out sign-in or linking screen) and keeps it; at the next start the page's first script
// (./first-script.ts) shows it before the page's own code is even fetched, and the page removes it as soon as
// it has drawn that screen itself. The picture is shown in a closed shadow tree on top of the page,
// hidden from assistive technology. What it shows is only ever a picture, but what the user does on it
// is not lost: a click on it, and the keys pressed while it is shown, are kept (nothing reaches the
// half-started page underneath) and acted on once the page has drawn the screen itself: the element
// clicked in the picture is clicked in the page (the chat row the user clicked opens that chat), the
// text typed into a field clicked in the picture goes into that field, and the other keys go to the
// page's shortcuts (`takeStartKeys`). Meanwhile the pointer shows that the page is still busy.
//
// A picture is shown only where it is known to match: the same build of the page, the same language
// and direction, the same window size. Input values, pictures held in the page's memory (blob
// addresses) and the like are left out, so a picture never holds what the user typed; so are the parts
// marked data-start-picture="leave-out", which a start draws only after the screen's first frame.

import { BRAND } from '@/shared/texts/brand'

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

/** Where the input taken on a shown picture waits for the page (the first script and the page share it). */
const INPUT_KEY = '__startScreenInput'

/** A key pressed while the picture was shown. */
export interface StartKey {
  key: string
  code: string
  ctrlKey: boolean
  shiftKey: boolean
  altKey: boolean
  metaKey: boolean
}

/** What the user did on the picture: the last element clicked (its test id and the point) and the keys since. */
interface StartInput {
  click: { testId: string | null; x: number; y: number } | null
  /** Text typed after the click (the field clicked takes it). */
  text: string
  keys: StartKey[]
  /** Takes the picture's key listener off the window (it holds the picture's whole tree). */
  stopKeys?: () => void
}

function inputOf(doc: Document): StartInput {
  const w = (doc.defaultView ?? {}) as Record<string, StartInput | undefined>
  return (w[INPUT_KEY] ??= { click: null, text: '', keys: [] })
}

/** A key that types a character (no command key held). */
const typesText = (e: KeyboardEvent) => e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey

/** Takes what the user does on `host` (the shown picture over `root`, its content) for the page. */
function takeInput(doc: Document, host: HTMLElement, root: HTMLElement): void {
  const busy = () => {
    host.style.cursor = 'progress'
  }
  // Nothing in the picture takes focus or selects text: a press only marks what was pressed.
  for (const type of ['pointerdown', 'mousedown'] as const) root.addEventListener(type, (e) => e.preventDefault())
  root.addEventListener('click', (e) => {
    e.preventDefault()
    const target = e.target instanceof Element ? e.target.closest('[data-testid]') : null
    const input = inputOf(doc)
    input.click = { testId: target?.getAttribute('data-testid') ?? null, x: e.clientX, y: e.clientY }
    input.text = ''
    busy()
  })
  const view = doc.defaultView
  const onKey = (e: KeyboardEvent) => {
    if (doc.getElementById(HOST_ID) !== host) {
      view?.removeEventListener('keydown', onKey, true)
      return
    }
    // Ahead of the page's own handlers (this one was added first): the page is not yet what it shows.
    e.preventDefault()
    e.stopImmediatePropagation()
    const input = inputOf(doc)
    if (typesText(e) && input.click !== null) input.text += e.key
    else input.keys.push({ key: e.key, code: e.code, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey })
    busy()
  }
  view?.addEventListener('keydown', onKey, true)
  inputOf(doc).stopKeys = () => view?.removeEventListener('keydown', onKey, true)
}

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
 * The picture of a start with none kept (a new user's first start): what the page draws first while
 * its start screen's code is fetched, a large activity indicator in the middle of the window, in the
 * markup and style the page's own indicator has. Shown by the first script, it replaces a blank
 * window until the page draws its start screen, which takes it away as it takes away a kept one.
 */
export function waitingPicture(lang: string, rtl: boolean): Omit<StartPicture, 'build' | 'w' | 'h'> {
  const circle = (style: string) =>
    `<circle cx="16" cy="16" fill="none" r="14" stroke-width="4" style="stroke:${BRAND.colors.primary};${style}"></circle>`
  return {
    v: 1,
    screen: 'link-device',
    lang,
    dir: rtl ? 'rtl' : 'ltr',
    css: `.wait{flex:1;display:flex;align-items:center;justify-content:center;padding:24px;background-color:${BRAND.colors.background}}
.turn{width:36px;height:36px;animation:turn .75s linear infinite}
@keyframes turn{0%{transform:rotate(0deg)}100%{transform:rotate(360deg)}}`,
    html:
      `<div class="wait"><div class="turn"><svg height="100%" viewBox="0 0 32 32" width="100%">` +
      `${circle('opacity:0.2')}${circle('stroke-dasharray:80;stroke-dashoffset:60')}</svg></div></div>`,
  }
}

/**
 * Shows `picture` over the page, unless the page has drawn its start screen already. True when shown.
 * Sets the document's language and direction to the picture's (the page sets the same when it starts).
 * With `takeClicksAndKeys` false (a picture with nothing to act on) what the user does is not kept: a
 * click on it does nothing and keys reach the page, as on a page with no picture.
 */
export function showPicture(
  doc: Document,
  picture: Pick<StartPicture, 'lang' | 'dir' | 'css' | 'html'>,
  takeClicksAndKeys = true,
): boolean {
  if (doc.documentElement.hasAttribute(LIVE_ATTR) || doc.getElementById(HOST_ID)) return false
  const host = doc.createElement('div')
  host.id = HOST_ID
  // Not read out; its fields and buttons take no focus. It takes the pointer's events itself (the page
  // underneath is not yet what it shows).
  host.setAttribute('aria-hidden', 'true')
  host.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:flex'
  const shadow = host.attachShadow({ mode: 'closed' })
  const base = doc.createElement('style')
  base.textContent = BASE_CSS
  const rules = doc.createElement('style')
  rules.textContent = picture.css
  const root = doc.createElement('div')
  root.className = 'root'
  root.innerHTML = picture.html
  for (const el of root.querySelectorAll('input, textarea, [tabindex]')) {
    el.setAttribute('tabindex', '-1')
    el.setAttribute('readonly', '')
  }
  if (takeClicksAndKeys) takeInput(doc, host, root)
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
  // The listener would go at the next key only: until then the removed picture stayed in memory.
  const input = inputOf(doc)
  input.stopKeys?.()
  delete input.stopKeys
  const live = () => {
    replayInput(doc)
    for (const then of whenLive.splice(0)) then()
  }
  if (typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(() => {
      performance.mark(LIVE_MARK)
      // Once the frame is drawn: the page's handlers are in place.
      setTimeout(live, 0)
    })
  } else setTimeout(live, 0)
}

const whenLive: (() => void)[] = []

/**
 * Runs `then` once the page has drawn its start screen itself (at once when it has); answers a function
 * that cancels it.
 */
export function afterStartScreen(doc: Document, then: () => void): () => void {
  if (doc.documentElement.getAttribute(LIVE_ATTR) === 'shown') {
    const timer = setTimeout(then, 0)
    return () => clearTimeout(timer)
  }
  whenLive.push(then)
  return () => {
    const at = whenLive.indexOf(then)
    if (at >= 0) whenLive.splice(at, 1)
  }
}

let keyTaker: ((keys: StartKey[]) => void) | null = null

/**
 * `take` is handed the keys pressed on the picture, once the page is live (at once when it is);
 * answers a function that stops it.
 */
export function takeStartKeys(doc: Document, take: (keys: StartKey[]) => void): () => void {
  keyTaker = take
  handKeys(doc)
  return () => {
    if (keyTaker === take) keyTaker = null
  }
}

function handKeys(doc: Document): void {
  if (keyTaker === null || doc.documentElement.getAttribute(LIVE_ATTR) !== 'shown') return
  const keys = inputOf(doc).keys.splice(0)
  if (keys.length > 0) keyTaker(keys)
}

/** Sets a field's value as typing would, so that the page's own handlers see the change. */
function typeInto(field: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype
  Object.getOwnPropertyDescriptor(proto, 'value')?.set?.call(field, field.value + text)
  field.dispatchEvent(new Event('input', { bubbles: true }))
}

/** Acts on what the user did on the picture, now that the page is live. */
function replayInput(doc: Document): void {
  doc.documentElement.setAttribute(LIVE_ATTR, 'shown')
  const input = inputOf(doc)
  const { click, text } = input
  input.click = null
  input.text = ''
  if (click) {
    const byId = click.testId ? doc.querySelector<HTMLElement>(`[data-testid="${CSS.escape(click.testId)}"]`) : null
    const at = byId ?? doc.elementFromPoint(click.x, click.y)
    if (at instanceof HTMLInputElement || at instanceof HTMLTextAreaElement) {
      at.focus()
      if (text) typeInto(at, text)
    } else if (at instanceof HTMLElement && at !== doc.body && at !== doc.documentElement) {
      at.click()
    }
  }
  handKeys(doc)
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
