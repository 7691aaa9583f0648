// The public figures screen's model: moderation's counts over the last days, read once the screen
// opens; a failed read is flagged and the figures in hand stay.
import type { TransparencyFigures } from '@/platform/api/contract/moderation'
import { useResource } from '@/platform/api/use-resource'
import { useResources } from '@/state/resources'

export function useTransparency() {
  const { moderation } = useResources()
  const figures = useResource<TransparencyFigures | null>(moderation.transparency, [moderation], null)
  return { figures: figures.data, failed: figures.failed }
}
