// Small pieces the school screens share: a titled section, a card, a text link, and a button that
// makes a join link and is then replaced by the link's card.
import { useState, type ReactNode } from 'react'
import { Pressable, Text, View } from 'react-native'
import { usePlainT, useRtl, useT } from '@/state/hooks'
import { errorKey } from '@/shared/texts'
import { Button, C, InviteLinkCard, s } from '@/platform/ui'

export function Section({ title, children, testID }: { title?: string; children: ReactNode; testID?: string }) {
  return (
    <View style={{ paddingHorizontal: 14, paddingTop: 14, gap: 8 }} testID={testID}>
      {title ? <Text style={[s.label, { fontSize: 16, marginBottom: 0 }]}>{title}</Text> : null}
      {children}
    </View>
  )
}

export function Card({ children, testID }: { children: ReactNode; testID?: string }) {
  return (
    <View
      testID={testID}
      style={{ backgroundColor: C.surface, borderRadius: 12, borderWidth: 1, borderColor: C.line, padding: 12, gap: 8 }}
    >
      {children}
    </View>
  )
}

/** A text that reads as a link: muted unless a colour is given. */
export function TextLink({ label, onPress, color = C.muted, testID }: { label: string; onPress(): void; color?: string; testID?: string }) {
  return (
    <Pressable role="link" onPress={onPress} testID={testID} style={{ paddingVertical: 6 }}>
      <Text style={{ color, fontSize: 14, textDecorationLine: 'underline' }}>{label}</Text>
    </Pressable>
  )
}

/**
 * A button that asks for a join link; once made, the link's card takes its place. `link` and `onMade`
 * let the caller keep the link for as long as its screen lives. A failure goes to `onError`.
 */
export function LinkMaker({
  label,
  caption,
  make,
  link,
  onMade,
  onError,
  testID,
}: {
  label: string
  caption: string
  make(): Promise<string>
  link: string | null | undefined
  onMade(link: string): void
  onError(text: string): void
  testID?: string
}) {
  const t = useT()
  const plain = usePlainT()
  const rtl = useRtl()
  const [busy, setBusy] = useState(false)
  if (link) {
    return (
      <View testID={testID ? `${testID}-card` : undefined} {...({ dataSet: { link } } as object)}>
        <InviteLinkCard link={link} what={caption} t={t} plain={plain} rtl={rtl} />
      </View>
    )
  }
  const press = () => {
    setBusy(true)
    make().then(
      (made) => {
        setBusy(false)
        onMade(made)
      },
      (err: unknown) => {
        setBusy(false)
        onError(t(errorKey(err)))
      },
    )
  }
  return <Button kind="ghost" title={label} disabled={busy} onPress={press} testID={testID} />
}
