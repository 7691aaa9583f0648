// Hooks over the router and the window.
import { useRouter } from 'expo-router'
import { useCallback } from 'react'
import { useWindowDimensions } from 'react-native'
import { goBack } from './routes'

/** The window width from which the chat list stays beside the content. */
export const WIDE_MIN_WIDTH = 900

/** A back action: back when there is history, else the route is replaced with the fallback. */
export function useBack(fallback = '/'): () => void {
  const router = useRouter()
  return useCallback(() => goBack(router, fallback), [router, fallback])
}

/** True when the window is wide enough to keep the chat list beside the content. */
export function useWideLayout(): boolean {
  return useWindowDimensions().width >= WIDE_MIN_WIDTH
}
