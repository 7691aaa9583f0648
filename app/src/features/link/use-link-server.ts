// The device-link relay over the app's API client, for the linking screens: one per call site's
// lifetime, with the app's current token at each request.
import { useMemo } from 'react'
import { useActions } from '@/state/hooks'
import { linkServer, type LinkServer } from './server'

export function useLinkServer(): LinkServer {
  const { api } = useActions()
  return useMemo(() => linkServer(api), [api])
}
