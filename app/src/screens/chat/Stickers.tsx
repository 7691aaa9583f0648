// The sticker bubble and the emoji and sticker picker of the composer.
import { useEffect, useState } from 'react'
import { Image, Pressable, ScrollView, Text, View } from 'react-native'
import type { StickerRef } from '@/platform/api/contract/messages'
import { firstPickerTab, pickerContent, PICKER_EMOJI, stickerFace, type PickerTab } from '@/features/chat/composer'
import { prefetchPack } from '@/features/chat/sticker-store'
import { usePageStickers } from '@/features/chat/use-stickers'
import { availableRecent, coverOf, findSticker, stickerUri, type Sticker } from '@/features/chat/stickers'
import { usePreferences, useT } from '@/state/hooks'
import { C } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export interface StickerBubbleProps {
  sticker: StickerRef
  emoji?: string
  words?: string
  size?: number
  testID?: string
}

/** A sticker: its image when known and loadable, else its emoji and a caption. */
export function StickerBubble({ sticker, emoji, words, size = 150, testID }: StickerBubbleProps) {
  const t = useT()
  const { catalog } = usePageStickers()
  const [failed, setFailed] = useState(false)
  const found = findSticker(catalog, sticker)
  const uri = found ? stickerUri(found) : null
  const face = stickerFace(found, { imageFailed: failed || !uri, catalogInHand: Boolean(catalog), emoji, words, t })
  if (face.image && uri) {
    return (
      <Image
        testID={testID}
        source={{ uri }}
        onError={() => setFailed(true)}
        accessibilityLabel={face.label}
        style={{ width: size, height: size }}
      />
    )
  }
  return (
    <View
      testID={testID}
      role="img"
      aria-label={face.label}
      style={{ width: size, height: size, alignItems: 'center', justifyContent: 'center' }}
    >
      <Text style={{ fontSize: 64 }}>{face.emoji}</Text>
      {face.caption ? <Text style={{ color: C.muted, fontSize: 13, textAlign: 'center' }}>{face.caption}</Text> : null}
    </View>
  )
}

export interface StickerPickerProps {
  recent: StickerRef[]
  onEmoji: (emoji: string) => void
  /** Absent where stickers may not be sent. */
  onSticker?: (sticker: StickerRef) => void
}

/** Tabs of recent stickers, emoji and each pack, over the chosen tab's content. */
export function StickerPicker({ recent, onEmoji, onSticker }: StickerPickerProps) {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const { catalog, failed, retry } = usePageStickers()
  const allowed = Boolean(onSticker)
  const [tab, setTab] = useState<PickerTab>(() => firstPickerTab(allowed, recent.length, catalog))
  const recentHere = availableRecent(catalog, recent)
  const content = pickerContent(tab, { stickersAllowed: allowed, catalog, failed, recent: recentHere })
  useEffect(() => {
    if (content.show === 'pack') void prefetchPack(content.pack)
    if (content.show === 'recent' && catalog) {
      const packs = new Set(content.stickers.map((s) => s.pack))
      for (const p of catalog.packs) if (packs.has(p.id)) void prefetchPack(p)
    }
  }, [content, catalog])
  // A pack tab chosen before the catalogue came is resolved once it is in hand.
  useEffect(() => {
    if (tab.kind === 'pack' && tab.id === null && catalog?.packs[0]) setTab({ kind: 'pack', id: catalog.packs[0].id })
  }, [tab, catalog])
  const selected = (x: PickerTab) =>
    x.kind === (content.show === 'emoji' ? 'emoji' : tab.kind) && (x.kind !== 'pack' || (tab.kind === 'pack' && tab.id === x.id))
  const cell = (sticker: Sticker, pack: string) => {
    const uri = stickerUri(sticker)
    return (
      <Pressable
        key={`${pack}/${sticker.id}`}
        testID={`sticker-${pack}-${sticker.id}`}
        accessibilityRole="button"
        accessibilityLabel={sticker.alt}
        onPress={() => onSticker?.({ pack, sticker: sticker.id })}
        style={({ pressed }) => ({
          width: 76,
          height: 76,
          padding: 4,
          borderRadius: 12,
          backgroundColor: pressed ? C.background : 'transparent',
        })}
      >
        {uri ? <Image source={{ uri }} style={{ width: 68, height: 68 }} /> : <Text style={{ fontSize: 40 }}>{sticker.emoji}</Text>}
      </Pressable>
    )
  }
  const tabBtn = (key: string, x: PickerTab, label: string, face: React.ReactNode) => (
    <Pressable
      key={key}
      testID={`picker-tab-${key}`}
      accessibilityRole="tab"
      accessibilityLabel={label}
      onPress={() => setTab(x)}
      style={[
        {
          width: 46,
          height: 40,
          borderRadius: 10,
          alignItems: 'center',
          justifyContent: 'center',
          borderWidth: 1,
          borderColor: 'transparent',
        },
        selected(x) ? { backgroundColor: C.background, borderColor: C.line } : null,
      ]}
    >
      {face}
    </Pressable>
  )
  return (
    <View testID="sticker-picker" style={{ height: 290, backgroundColor: C.surface, borderTopWidth: 1, borderTopColor: C.line }}>
      <ScrollView
        horizontal
        style={{ height: 54, flexGrow: 0 }}
        contentContainerStyle={{ alignItems: 'center', gap: 4, paddingHorizontal: 6, height: 54 }}
      >
        {allowed ? tabBtn('recent', { kind: 'recent' }, t('stickersRecent'), <Text style={{ fontSize: 20 }}>🕘</Text>) : null}
        {tabBtn('emoji', { kind: 'emoji' }, t('emoji'), <Text style={{ fontSize: 20 }}>😀</Text>)}
        {allowed
          ? (catalog?.packs ?? []).map((p) => {
              const cover = coverOf(p)
              const uri = cover ? stickerUri(cover) : null
              const title = p.title[lang as 'ar'] ?? p.title.en ?? p.id
              return tabBtn(
                p.id,
                { kind: 'pack', id: p.id },
                title,
                uri ? <Image source={{ uri }} style={{ width: 32, height: 32 }} /> : <Text>{cover?.emoji ?? '🖼'}</Text>,
              )
            })
          : null}
      </ScrollView>
      <ScrollView
        style={{ flex: 1 }}
        contentContainerStyle={{ flexDirection: 'row', flexWrap: 'wrap', justifyContent: 'center', padding: 6 }}
      >
        {content.show === 'emoji'
          ? PICKER_EMOJI.map((e) => (
              <Pressable
                key={e}
                accessibilityRole="button"
                accessibilityLabel={e}
                onPress={() => onEmoji(e)}
                style={{ width: 44, height: 44, alignItems: 'center', justifyContent: 'center' }}
              >
                <Text style={{ fontSize: 26 }}>{e}</Text>
              </Pressable>
            ))
          : null}
        {content.show === 'offline' ? (
          <View style={{ alignItems: 'center', gap: 10, padding: 16 }} testID="stickers-offline">
            <Text style={{ color: C.muted }}>{t('stickersOffline')}</Text>
            <Pressable
              accessibilityRole="button"
              onPress={retry}
              style={{ borderWidth: 1, borderColor: C.primary, borderRadius: 8, paddingHorizontal: 14, paddingVertical: 6 }}
            >
              <Text style={{ color: C.primary }}>{t('stickersReload')}</Text>
            </Pressable>
          </View>
        ) : null}
        {content.show === 'recentEmpty' ? <Text style={{ color: C.muted, padding: 16 }}>{t('stickersRecentEmpty')}</Text> : null}
        {content.show === 'recent' ? content.stickers.map((s) => cell(s.sticker, s.pack)) : null}
        {content.show === 'pack' ? (
          <>
            <Text style={{ width: '100%', color: C.muted, fontSize: 12, padding: 4 }}>
              {isolate(content.pack.title[lang as 'ar'] ?? content.pack.title.en ?? content.pack.id) + ' · ' + isolate(content.pack.author)}
            </Text>
            {content.pack.stickers.map((s) => cell(s, content.pack.id))}
          </>
        ) : null}
      </ScrollView>
    </View>
  )
}
