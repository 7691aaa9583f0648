// The server's resources over the app's one API client, for screens and feature hooks: a screen reads
// and changes server data through these, never through the client itself.
import { resourcesOf, type Resources } from '@/platform/api/resources'
import { useActions } from './hooks'

export function useResources(): Resources {
  return resourcesOf(useActions().api)
}
