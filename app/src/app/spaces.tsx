import { LazyRoute, lazyScreen } from '../state/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<object>(() => import('../screens/spaces/Spaces'))

export default function SpacesRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/" />
}
