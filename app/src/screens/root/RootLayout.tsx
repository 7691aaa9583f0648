// The page's frame: the outer colours, the app state, the desktop adapters, the route stack with its
// sign-in guards, the wide two-pane layout, the conversation preload and the hand-off of a pending
// invite.
import { Stack, usePathname, useRootNavigationState, useRouter } from 'expo-router'
import { lazy, Suspense, useEffect, useLayoutEffect, useRef } from 'react'
import { View } from 'react-native'
import { isDesktop } from '@/platform/desktop/bridge'
import { AppProvider } from '@/state/context'
import { useRtl, useSession } from '@/state/hooks'
import { CHAT_PRELOAD_DELAY_MS, LIST_PANE_WIDTH } from '@/state/constants'
import { loadChat } from './lazy'
import { useWideLayout } from '@/shared/routing/navigation'
import { C } from '@/platform/ui/theme'
import { Chats } from '@/screens/chats/Chats'
import { afterStartScreen, releasePicture } from '@/platform/start-screen/picture'

// Loaded on its own only inside the desktop shell; a browser never fetches it.
const DesktopShell = lazy(() => import('@/screens/desktop/DesktopShell'))

/** Routes of a signed-in user; unreachable signed out. */
export const SIGNED_IN_ROUTES = [
  'index',
  'chat/[id]',
  'call/[id]',
  'members/[id]',
  'new',
  'settings',
  'bots',
  'find-friends',
  'safety/[id]',
  'link',
  'admin',
  'spaces',
  'directory',
  'org/[id]',
  'business/[id]',
  'class/[orgId]/[classId]',
  'story/[ownerId]',
  'story-new',
  'story-privacy',
  'import-whatsapp',
  'limits',
  'transparency',
  'channels',
  'verify/[id]',
  'school-setup',
] as const

/** Routes of a signed-out user; unreachable signed in. */
export const SIGNED_OUT_ROUTES = ['login', 'link-device'] as const

/** The paths a start shows first; their screens take away the start screen's picture themselves. */
const START_PATHS = new Set(['/', '/login', '/link-device'])

/** Routes reachable either way. */
export const OPEN_ROUTES = ['j/[token]', 'o/[token]', '+not-found'] as const

/** Whether a path is one of the invite routes. */
export function isInvitePath(path: string): boolean {
  return path.startsWith('/j/') || path.startsWith('/o/')
}

/**
 * Pushes `target` once for each new non-empty `value`, when the navigation is ready, the user is
 * signed in and the current path is neither the login nor an invite route. A value is remembered as
 * handled until it is cleared, so the same value is not handed over twice.
 */
function useHandOff(value: string | null, target: string, ready: boolean, signedIn: boolean, path: string) {
  const router = useRouter()
  const handled = useRef<string | null>(null)
  useEffect(() => {
    if (value === null) {
      handled.current = null
      return
    }
    if (!ready || !signedIn || path === '/login' || isInvitePath(path)) return
    if (handled.current === value) return
    handled.current = value
    router.push(target)
  }, [value, target, ready, signedIn, path, router])
}

function RootStack() {
  const token = useSession((s) => s.token)
  const pendingInvite = useSession((s) => s.pendingInvite)
  const rtl = useRtl()
  const wide = useWideLayout()
  const path = usePathname()
  const ready = !!useRootNavigationState()?.key
  const signedIn = token !== null

  // The conversation screen's code, fetched ahead once a session exists: as soon as the page has drawn
  // its start screen itself (the first click on a chat then finds it loaded), and at the latest
  // CHAT_PRELOAD_DELAY_MS after the session started.
  useEffect(() => {
    if (token === null || typeof document === 'undefined') return
    let done = false
    const load = () => {
      if (done) return
      done = true
      loadChat()
    }
    const timer = setTimeout(load, CHAT_PRELOAD_DELAY_MS)
    const cancel = afterStartScreen(document, load)
    return () => {
      done = true
      clearTimeout(timer)
      cancel()
    }
  }, [token])

  // A start that opens on another screen (an invite, say) shows no picture of a start screen.
  useLayoutEffect(() => {
    if (ready && !START_PATHS.has(path) && typeof document !== 'undefined') releasePicture(document)
  }, [ready, path])

  useHandOff(pendingInvite, '/new', ready, signedIn, path)
  // No link code waits for the user on the desktop.
  useHandOff(null, '/link', ready, signedIn, path)

  const direction = rtl ? 'rtl' : 'ltr'
  // The reachable routes come first, so that a route the guard closes falls back to one of them.
  const signedInGroup = (
    <Stack.Protected key="in" guard={signedIn}>
      {SIGNED_IN_ROUTES.map((name) => (
        <Stack.Screen key={name} name={name} />
      ))}
    </Stack.Protected>
  )
  const signedOutGroup = (
    <Stack.Protected key="out" guard={!signedIn}>
      {SIGNED_OUT_ROUTES.map((name) => (
        <Stack.Screen key={name} name={name} />
      ))}
    </Stack.Protected>
  )
  const stack = (
    <Stack screenOptions={{ headerShown: false, contentStyle: { backgroundColor: C.background, direction } }}>
      {signedIn ? [signedInGroup, signedOutGroup] : [signedOutGroup, signedInGroup]}
      {OPEN_ROUTES.map((name) => (
        <Stack.Screen key={name} name={name} />
      ))}
    </Stack>
  )

  return (
    <View style={{ flex: 1 }}>
      {isDesktop ? (
        <Suspense fallback={null}>
          <DesktopShell />
        </Suspense>
      ) : null}
      {wide && signedIn ? (
        <View style={{ flex: 1, flexDirection: 'row' }} testID="wide-layout">
          <View
            testID="list-pane"
            style={{ width: LIST_PANE_WIDTH, backgroundColor: C.surface, borderEndWidth: 1, borderEndColor: C.line }}
          >
            <Chats />
          </View>
          <View style={{ flex: 1 }}>{stack}</View>
        </View>
      ) : (
        <View style={{ flex: 1, width: '100%', maxWidth: 720, alignSelf: 'center' }} testID="narrow-layout">
          {stack}
        </View>
      )}
    </View>
  )
}

export function RootLayout() {
  return (
    <View style={{ flex: 1, backgroundColor: C.primary }}>
      <View style={{ flex: 1, backgroundColor: C.background }}>
        <AppProvider>
          <RootStack />
        </AppProvider>
      </View>
    </View>
  )
}
