// The page's first script, built on its own (a few kilobytes) and loaded by the exported page in place
// of its main scripts: it shows the picture of the start screen the last start kept (./picture.ts),
// lets the engine draw it, and only then adds the page's main scripts, which the page has already
// begun to fetch. Without a picture that can be shown, the main scripts are added at once.
//
// Signed out, the picture is the sign-in or linking screen as it first shows (no user data) and is
// stored as it is. Signed in, it is the user's chat list, sealed under the user's data key like every
// other stored text of the user: the key is asked of the keychain (and left for the user's storage,
// which then opens without asking again), and the main scripts wait for it at most EARLY_WAIT_MS.
// Inside the desktop shell a signed-out start with no picture of its own (a new user's first) shows
// the page's activity indicator instead, so the window is never blank while the page's code loads.
// Whatever fails here, the main scripts are added.
import { SHELL_MARKER, type ShellMarker } from '@/platform/desktop/shell-marker'
import { dataKeyName, importDataKey, offerDataKey, openText, rawDataKey } from '@/shared/lib/sealed-storage'
import { LANG_KEY, START_SCREEN_KEY, USER_KEY, startScreenKey } from '@/shared/lib/storage-keys'
import { DEFAULT_LANG, RTL, isLang } from '@/shared/texts/brand'
import { HOST_ID, PICTURE_MARK, pageScripts, readPicture, showPicture, waitingPicture } from './picture'

/** How long the main scripts wait for a signed-in picture to be opened (a keychain that asks the user to unlock it, say). */
const EARLY_WAIT_MS = 400
/** A picture still shown this long after it appeared is taken away, whatever the page is doing. */
const PICTURE_LIMIT_MS = 8000

const scripts = pageScripts(document)
let added = false

/** Adds the page's main scripts, once, in order. */
function addScripts(): void {
  if (added) return
  added = true
  for (const src of scripts) {
    const tag = document.createElement('script')
    tag.src = src
    tag.async = false
    document.body.appendChild(tag)
  }
}

/** Runs `then` once the frame now being prepared has been drawn. */
function afterFrame(then: () => void): void {
  requestAnimationFrame(() => {
    performance.mark(PICTURE_MARK)
    setTimeout(then, 0)
  })
}

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

/** The user's data key: from the keychain inside the desktop shell, from the page's storage elsewhere. */
async function dataKey(userId: string): Promise<CryptoKey | null> {
  const name = dataKeyName(userId)
  const shell = (window as unknown as Record<string, ShellMarker | undefined>)[SHELL_MARKER]
  const value = shell ? await shell.invoke('keychain_get', { key: name }) : stored(name)
  const raw = rawDataKey(typeof value === 'string' ? value : null)
  return raw ? importDataKey(raw) : null
}

function startLang() {
  const lang = stored(LANG_KEY)
  return isLang(lang) ? lang : DEFAULT_LANG
}

/** Shows `text` as the start screen's picture when it matches this page; true when shown. */
function show(text: string | null): boolean {
  const picture = readPicture(text, { build: scripts.at(-1) ?? null, lang: startLang(), w: innerWidth, h: innerHeight })
  return picture !== null && showFor(picture)
}

function showFor(picture: Parameters<typeof showPicture>[1], takeClicksAndKeys = true): boolean {
  if (!showPicture(document, picture, takeClicksAndKeys)) return false
  setTimeout(() => document.getElementById(HOST_ID)?.remove(), PICTURE_LIMIT_MS)
  return true
}

/** The page's activity indicator, for a signed-out start inside the shell without a picture of its own. */
function showWaiting(): boolean {
  const inShell = (window as unknown as Record<string, ShellMarker | undefined>)[SHELL_MARKER] !== undefined
  return inShell && scripts.length > 0 && showFor(waitingPicture(startLang(), RTL[startLang()]), false)
}

async function showUserPicture(dataKey: Promise<CryptoKey | null>, userId: string, sealed: string): Promise<boolean> {
  const key = await dataKey
  const text = key ? await openText(key, userId, startScreenKey(userId), sealed) : null
  return show(text)
}

function start(): void {
  const userId = stored(USER_KEY)
  if (!userId) {
    if (show(stored(START_SCREEN_KEY)) || showWaiting()) afterFrame(addScripts)
    else addScripts()
    return
  }
  // The user's storage opens with this key too (it is asked of the keychain once).
  const key = dataKey(userId)
  offerDataKey(userId, key)
  const sealed = stored(startScreenKey(userId))
  if (!sealed) {
    addScripts()
    return
  }
  setTimeout(addScripts, EARLY_WAIT_MS)
  showUserPicture(key, userId, sealed).then((shown) => (shown ? afterFrame(addScripts) : addScripts()), addScripts)
}

try {
  start()
} catch {
  addScripts()
}
