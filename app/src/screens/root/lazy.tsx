// Screens loaded on first use: the loader runs once, a failed load is remembered until the user asks
// to try again.
import { Component, createElement, lazy, Suspense, useState, type ComponentType, type ReactNode } from 'react'
import { ActivityIndicator, Pressable, StyleSheet, Text, View } from 'react-native'
import { BRAND } from '@/shared/texts/brand'
import { translatorFor, useOptionalPreferences } from '@/state/hooks'
import { useBack } from '@/shared/routing/navigation'

type Loader<P> = () => Promise<{ default: ComponentType<P> } | ComponentType<P>>

/** A screen component that loads its code on first render; `reset` drops a failed load. */
export interface LazyScreen<P> {
  (props: P): ReactNode
  reset(): void
  preload(): Promise<unknown>
}

export function lazyScreen<P extends object>(loader: Loader<P>): LazyScreen<P> {
  let loading: Promise<{ default: ComponentType<P> }> | null = null
  // The screen once its code is there: a lazy component first drawn after that would still wait a
  // turn for its settled load, and a screen opened then (at start-up, say) would wait behind whatever
  // else the page is doing.
  let loaded: ComponentType<P> | null = null
  const load = () => {
    loading ??= loader().then((m) => {
      const module = ('default' in m ? m : { default: m }) as { default: ComponentType<P> }
      loaded = module.default
      return module
    })
    return loading
  }
  let Inner = lazy(load)
  const Screen = ((props: P) => {
    // Fixed for the life of this drawing of the screen: switching would draw it anew.
    const [Type] = useState<ComponentType<P>>(() => loaded ?? (Inner as ComponentType<P>))
    return createElement(Type, props)
  }) as LazyScreen<P>
  Screen.reset = () => {
    loading = null
    loaded = null
    Inner = lazy(load)
  }
  Screen.preload = () =>
    load().catch((err: unknown) => {
      loading = null
      throw err
    })
  return Screen
}

/** A centred activity indicator in the primary colour. */
export function Loading() {
  return (
    <View style={styles.centre} testID="loading">
      <ActivityIndicator color={BRAND.colors.primary} size="large" />
    </View>
  )
}

interface BoundaryProps {
  onRetry: () => void
  fallback: (retry: () => void) => ReactNode
  children: ReactNode
}

class LoadBoundary extends Component<BoundaryProps, { failed: boolean }> {
  override state = { failed: false }
  static getDerivedStateFromError() {
    return { failed: true }
  }
  private retry = () => {
    this.props.onRetry()
    this.setState({ failed: false })
  }
  override render() {
    return this.state.failed ? this.props.fallback(this.retry) : this.props.children
  }
}

export interface LazyRouteProps<P> {
  screen: LazyScreen<P>
  props: P
  /** Where "back" goes when there is no history; "/" by default. */
  back?: string
}

/** A lazily loaded screen: `Loading` meanwhile, and a retry or back choice when loading failed. */
export function LazyRoute<P extends object>({ screen, props, back = '/' }: LazyRouteProps<P>) {
  const goBack = useBack(back)
  // Also drawn before the app state is ready: then in the default language.
  const t = translatorFor(useOptionalPreferences((s) => s.lang))
  const [attempt, setAttempt] = useState(0)
  return (
    <LoadBoundary
      onRetry={() => {
        screen.reset()
        setAttempt((n) => n + 1)
      }}
      fallback={(retry) => (
        <View style={styles.centre} testID="screen-load-failed">
          <Text style={styles.text}>{t('screenLoadFailed')}</Text>
          <View style={styles.row}>
            <Pressable accessibilityRole="button" onPress={retry} style={styles.button}>
              <Text style={styles.buttonText}>{t('tryAgain')}</Text>
            </Pressable>
            <Pressable accessibilityRole="button" onPress={goBack} style={styles.button}>
              <Text style={styles.buttonText}>{t('back')}</Text>
            </Pressable>
          </View>
        </View>
      )}
    >
      <Suspense key={attempt} fallback={<Loading />}>
        {createElement(screen as ComponentType<P>, props)}
      </Suspense>
    </LoadBoundary>
  )
}

const styles = StyleSheet.create({
  centre: { flex: 1, alignItems: 'center', justifyContent: 'center', gap: 12, padding: 24 },
  text: { color: BRAND.colors.text, fontSize: 15, textAlign: 'center' },
  row: { flexDirection: 'row', gap: 12 },
  button: { paddingHorizontal: 16, paddingVertical: 8, borderRadius: 8, backgroundColor: BRAND.colors.primary },
  buttonText: { color: BRAND.colors.primaryText, fontWeight: '600' },
})

let chatScreen: { preload(): Promise<unknown> } | null = null
let chatRoute: { preload(): Promise<unknown> } | null = null

/** Names the conversation screen, so that `loadChat` can fetch its code ahead of use. */
export function registerChatScreen(screen: { preload(): Promise<unknown> }): void {
  chatScreen = screen
}

/** Names the conversation's route file when it is loaded apart from the page's entry (./route-loader). */
export function registerChatRoute(route: { preload(): Promise<unknown> }): void {
  chatRoute = route
}

/**
 * Starts loading the conversation screen's code, its route's first (which names the screen); a failure
 * is left for its first render to show.
 */
export function loadChat(): void {
  const route = chatRoute ? chatRoute.preload() : Promise.resolve()
  route.then(() => chatScreen?.preload()).catch(() => {})
}
