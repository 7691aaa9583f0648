// A start screen's part in the pictures of ../start-screen/picture.ts: once the screen is drawn
// (`ready`), the shown picture goes in the same frame; while the screen is as a start shows it
// (`keep`), a picture of it is taken `delayMs` after its last change (`version`, or the window's size:
// the shell opens the window at its last size, and a picture is shown only at the size it was taken)
// and kept by the app state (the chat list's with the user's sealed texts, a signed-out screen's as it
// is).
import { useEffect, useLayoutEffect, useRef } from 'react'
import { useWindowDimensions } from 'react-native'
import { useActions } from './hooks'
import { releasePicture, rootMarkup, takePicture, type StartScreenName } from '@/platform/start-screen/picture'

/** Runs `work` when the page is idle, or within two seconds. */
function whenIdle(work: () => void): void {
  const w = globalThis as { requestIdleCallback?: (cb: () => void, options: { timeout: number }) => number }
  if (w.requestIdleCallback) w.requestIdleCallback(work, { timeout: 2000 })
  else setTimeout(work, 0)
}

/** Takes the picture of the root's markup as it is now; the style rules and the rest at an idle moment. */
function keepPicture(screen: StartScreenName, save: (text: string) => void): void {
  const markup = rootMarkup(document)
  if (markup === null) return
  whenIdle(() => {
    const picture = takePicture(document, screen, markup)
    if (picture) save(JSON.stringify(picture))
  })
}

export function useStartScreen(screen: StartScreenName, ready: boolean, keep: boolean, version: unknown, delayMs = 0): void {
  const app = useActions()
  const keepNow = useRef(keep)
  keepNow.current = keep
  const { width, height } = useWindowDimensions()

  useLayoutEffect(() => {
    if (ready && typeof document !== 'undefined') releasePicture(document)
  }, [ready])

  useEffect(() => {
    if (!ready || !keep || typeof document === 'undefined') return
    const timer = setTimeout(() => {
      if (keepNow.current) keepPicture(screen, (text) => app.keepStartPicture(text, screen === 'chats'))
    }, delayMs)
    return () => clearTimeout(timer)
  }, [screen, ready, keep, version, app, delayMs, width, height])
}
