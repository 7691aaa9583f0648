// The space screen's model: one page object per space (another space's route gets its own) over the
// server's space, school and business resources, loaded when it is made, and its state to draw.
import { useEffect, useMemo, useSyncExternalStore } from 'react'
import { useBack } from '@/shared/routing/navigation'
import { usePreferences, useRtl, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { OrgPage, type OrgPageApi } from './org-page-model'

function copyText(text: string): void {
  void navigator.clipboard?.writeText(text).catch(() => {})
}

export function useOrg(orgId: string) {
  const { spaces, schools, business } = useResources()
  const t = useT()
  const rtl = useRtl()
  const lang = usePreferences((p) => p.lang)
  const back = useBack('/spaces')
  const page = useMemo(() => {
    const api: OrgPageApi = {
      space: spaces.space,
      members: spaces.members,
      chats: spaces.chats,
      links: spaces.links,
      classes: schools.classes,
      catalogue: business.catalogue,
      makeLink: spaces.makeLink,
      revokeLink: spaces.revokeLink,
      createClass: schools.createClass,
      createChat: spaces.createChat,
      addItem: spaces.addItem,
      setAvailable: spaces.setAvailable,
      setListed: spaces.setListed,
      setLicensed: spaces.setLicensed,
      uploadDocument: spaces.uploadDocument,
      requestVerify: spaces.requestVerify,
    }
    return new OrgPage(api, orgId, copyText)
  }, [spaces, schools, business, orgId])
  const state = useSyncExternalStore(page.subscribe, page.getSnapshot)
  useEffect(() => {
    void page.load()
  }, [page])

  return { t, rtl, lang, back, page, state }
}

export type OrgModel = ReturnType<typeof useOrg>
