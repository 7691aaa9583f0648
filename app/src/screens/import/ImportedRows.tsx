// The imported block of a conversation, one list row at a time: the divider with the count of loaded
// lines, the button for earlier lines, the lines (system lines as notes, the others as bubbles), and
// a closing rule. Times are the export's wall-clock times, shown in UTC as they were encoded.
import { memo } from 'react'
import { Pressable, StyleSheet, Text, View } from 'react-native'
import type { ImportedRow as Row } from '@/features/chat/rows'
import type { ImportedLine } from '@/features/import/imported-history'
import { fmtNumber, localeFor } from '@/shared/lib/formats'
import { usePreferences, useT } from '@/state/hooks'
import { firstStrongDir, isolateLatinRuns } from '@/shared/texts'
import { C, bubbleInk } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

const timeFormats = new Map<string, Intl.DateTimeFormat>()
/** Day, month, year, hour and minute of an imported line, in the reader's locale, in UTC. */
export function importedTime(lang: string, sentAtMs: number): string {
  const locale = localeFor(lang)
  let f = timeFormats.get(locale)
  if (!f) {
    f = new Intl.DateTimeFormat(locale, {
      day: 'numeric',
      month: 'numeric',
      year: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      timeZone: 'UTC',
    })
    timeFormats.set(locale, f)
  }
  return f.format(sentAtMs)
}

export function ImportedDivider({ count }: { count: number }) {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  return (
    <View style={st.divider} role="heading" testID="wa-divider">
      <View style={st.rule} />
      <Text style={st.dividerText}>
        {t('fromWhatsApp')} · {fmtNumber(lang, count)}
      </Text>
      <View style={st.rule} />
    </View>
  )
}

export function ImportedEarlier({ onPress }: { onPress(): void }) {
  const t = useT()
  return (
    <Pressable role="button" onPress={onPress} style={st.earlier} testID="wa-earlier">
      <Text style={{ color: C.primary }}>{t('waEarlier')}</Text>
    </Pressable>
  )
}

export function ImportedEnd() {
  return <View style={st.end} testID="wa-end" />
}

export function ImportedBubble({ line, showSender }: { line: ImportedLine; showSender: boolean }) {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const when = importedTime(lang, line.sentAtMs)
  if (line.sender === null) {
    return (
      <View style={st.note} testID={`wa-line-${line.seq}`}>
        <Text style={st.noteText}>{line.text}</Text>
        <Text style={st.noteText}>{when}</Text>
      </View>
    )
  }
  const ink = bubbleInk(line.mine)
  const dir = firstStrongDir(line.text)
  return (
    <View
      style={line.mine ? st.lineMine : st.lineOther}
      testID={`wa-line-${line.seq}`}
      {...({ dataSet: { mine: String(line.mine) } } as object)}
    >
      <View style={line.mine ? st.bubbleMine : st.bubbleOther}>
        {showSender && !line.mine ? <Text style={[st.sender, { color: ink.accent }]}>{line.sender}</Text> : null}
        {line.deleted ? <Text style={{ color: ink.muted, fontStyle: 'italic' }}>⊘ {t('messageDeleted')}</Text> : null}
        {line.media ? (
          <Text style={{ color: ink.muted }}>
            📎 {line.media.name ? `${isolate(line.media.name)} · ` : ''}
            {t('waMediaNotIncluded')}
          </Text>
        ) : null}
        {line.text ? (
          <Text
            {...({ dir: dir ?? 'auto' } as object)}
            style={[st.body, { color: ink.text }, dir === 'rtl' ? st.rtl : dir === 'ltr' ? st.ltr : null]}
          >
            {dir === 'rtl' ? isolateLatinRuns(line.text) : line.text}
          </Text>
        ) : null}
        <View style={st.footer}>
          {line.edited ? <Text style={[st.small, { color: ink.muted }]}>{t('edited')}</Text> : null}
          <Text style={[st.small, { color: ink.muted }]}>{when}</Text>
        </View>
      </View>
    </View>
  )
}

/** One row of the imported block in the conversation's list (whose lines are `useImportedLines`'s). */
export const ImportedRow = memo(function ImportedRow({ row, onEarlier }: { row: Row<unknown>; onEarlier(): void }) {
  switch (row.imported) {
    case 'divider':
      return <ImportedDivider count={row.count} />
    case 'earlier':
      return <ImportedEarlier onPress={onEarlier} />
    case 'line':
      return <ImportedBubble line={row.line as ImportedLine} showSender={row.showSender} />
    case 'end':
      return <ImportedEnd />
  }
})

const st = StyleSheet.create({
  divider: { flexDirection: 'row', alignItems: 'center', gap: 8, paddingHorizontal: 12, paddingTop: 10, paddingBottom: 4 },
  rule: { flex: 1, height: 1, backgroundColor: C.line },
  dividerText: { color: C.muted, fontSize: 12, fontWeight: '700' },
  earlier: { alignSelf: 'center', paddingHorizontal: 12, paddingVertical: 6 },
  end: { height: 1, backgroundColor: C.line, marginHorizontal: 12, marginTop: 6, marginBottom: 10 },
  note: { alignItems: 'center', paddingHorizontal: 24, paddingVertical: 4 },
  noteText: { color: C.muted, fontSize: 12, textAlign: 'center' },
  lineMine: { paddingHorizontal: 10, paddingVertical: 3, alignItems: 'flex-end' },
  lineOther: { paddingHorizontal: 10, paddingVertical: 3, alignItems: 'flex-start' },
  bubbleMine: { maxWidth: '80%', borderRadius: 14, paddingHorizontal: 10, paddingVertical: 6, backgroundColor: C.bubbleOwn, gap: 4 },
  bubbleOther: {
    maxWidth: '80%',
    borderRadius: 14,
    paddingHorizontal: 10,
    paddingVertical: 6,
    backgroundColor: C.surface,
    borderWidth: 1,
    borderColor: C.line,
    gap: 4,
  },
  sender: { fontSize: 12, fontWeight: '700' },
  body: { fontSize: 15, lineHeight: 21 },
  rtl: { writingDirection: 'rtl', textAlign: 'right' },
  ltr: { writingDirection: 'ltr', textAlign: 'left' },
  footer: { flexDirection: 'row', alignItems: 'center', gap: 4, alignSelf: 'flex-end' },
  small: { fontSize: 11 },
})
