import { useLocalSearchParams } from 'expo-router'
import type { SchoolSetupProps } from '@/screens/schools/SchoolSetup'
import { isSetupStep } from '@/features/schools/setup-model'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { routeParam } from '@/shared/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<SchoolSetupProps>(() => import('@/screens/schools/SchoolSetup'))

export default function SchoolSetupRoute() {
  const params = useLocalSearchParams<{ org?: string | string[]; step?: string | string[] }>()
  const org = routeParam(params.org)
  const step = routeParam(params.step)
  // Only one of the set-up's steps is passed on; the screen decides where anything else starts.
  const props: SchoolSetupProps = { ...(org ? { orgId: org } : {}), ...(isSetupStep(step) ? { step } : {}) }
  return <LazyRoute screen={Screen} props={props} back="/spaces" />
}
