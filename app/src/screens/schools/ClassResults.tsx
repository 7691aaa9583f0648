// A class's results: one card per assessment. Staff see every pupil, open and close the cards, and
// enter marks in an editor (typed into one cell per pupil or pasted from a spreadsheet); a pupil sees
// only their own marks, without names; a parent only their children's.
import { Pressable, Text, TextInput, View } from 'react-native'
import type { Assessment, ClassResults as Results } from '@/platform/api/contract/schools'
import {
  applyPaste,
  assessmentDate,
  canApplyPaste,
  canSave,
  editorFor,
  markLine,
  markedCount,
  newEditor,
  resultsReader,
  type ResultsEditor,
  type ResultsReader,
} from '@/features/schools/results-model'
import { RESULTS_MAX_CELL, RESULTS_MAX_FULL, RESULTS_MAX_TITLE } from '@/features/schools/scores'
import { usePreferences, useT } from '@/state/hooks'
import { useClassResults } from '@/features/schools/use-class-results'
import { Banner, Button, C, Field, s } from '@/platform/ui'
import { Card, Section } from './parts'
import { isolate } from '@/shared/texts/bidi'

type Pupil = Results['students'][number]

export default function ClassResults({ classId }: { classId: string }) {
  const { t, data, open, toggle, editor, setEditor, banner, save, remove } = useClassResults(classId)
  if (!data) return null
  const reader = resultsReader(data.view)

  return (
    <Section title={`📊 ${t('results')}`} testID="results">
      {reader.staff ? <Text style={s.muted}>{t('resultsPrivacy')}</Text> : null}
      <Banner kind="error" text={banner} testID="results-banner" />
      {data.assessments.length === 0 && !editor ? <Text style={s.muted}>{t('noResults')}</Text> : null}
      {data.assessments.map((a) => (
        <AssessmentCard
          key={a.id}
          a={a}
          pupils={data.students}
          reader={reader}
          open={!reader.staff || Boolean(open[a.id])}
          onToggle={() => toggle(a.id)}
          onEdit={() => setEditor(editorFor(a))}
          onDelete={() => remove(a)}
        />
      ))}
      {reader.staff && !editor ? (
        <Button title={`＋ ${t('newResults')}`} onPress={() => setEditor(newEditor())} testID="new-results" />
      ) : null}
      {reader.staff && editor ? (
        <Editor editor={editor} pupils={data.students} onChange={setEditor} onSave={save} onCancel={() => setEditor(null)} />
      ) : null}
    </Section>
  )
}

function AssessmentCard({
  a,
  pupils,
  reader,
  open,
  onToggle,
  onEdit,
  onDelete,
}: {
  a: Assessment
  pupils: readonly Pupil[]
  reader: ResultsReader
  open: boolean
  onToggle(): void
  onEdit(): void
  onDelete(): void
}) {
  const t = useT()
  const lang = usePreferences((s) => s.lang)
  const date = assessmentDate(a, lang)
  const head = (
    <View style={{ gap: 2 }}>
      <Text style={{ color: C.text, fontWeight: '700', fontSize: 16 }}>{isolate(a.title)}</Text>
      <Text style={s.muted}>
        {date}
        {reader.staff ? ` · ${t('resultsMarked', { n: markedCount(a), m: pupils.length })}` : ''}
      </Text>
    </View>
  )
  return (
    <Card testID={`assessment-${a.id}`}>
      {reader.staff ? (
        <Pressable role="button" aria-expanded={open} onPress={onToggle} testID="assessment-head">
          {head}
        </Pressable>
      ) : (
        head
      )}
      {open
        ? pupils.map((p) => (
            <View
              key={p.id}
              style={{ flexDirection: 'row', justifyContent: 'space-between', alignItems: 'center', gap: 8 }}
              testID={`mark-${p.id}`}
            >
              {reader.hideNames ? null : <Text style={{ color: C.text, flexShrink: 1 }}>{isolate(p.displayName)}</Text>}
              <MarkText a={a} pupilId={p.id} big={reader.hideNames} />
            </View>
          ))
        : null}
      {open && reader.staff ? (
        <View style={{ flexDirection: 'row', gap: 10 }}>
          <View style={{ flex: 1 }}>
            <Button kind="ghost" title={t('edit')} onPress={onEdit} testID="results-edit" />
          </View>
          <Pressable role="button" onPress={onDelete} style={{ justifyContent: 'center', paddingHorizontal: 8 }} testID="results-delete">
            <Text style={{ color: C.danger }}>{t('resultsDelete')}</Text>
          </Pressable>
        </View>
      ) : null}
    </Card>
  )
}

function MarkText({ a, pupilId, big }: { a: Assessment; pupilId: string; big: boolean }) {
  const t = useT()
  const line = markLine(a.marks[pupilId], a.maxScore)
  const text =
    line.kind === 'none'
      ? '—'
      : line.kind === 'note'
        ? (line.note ?? t('resultsNoMark'))
        : t('resultsOutOf', { n: line.score, m: line.max }) + (line.note ? ` · ${line.note}` : '')
  return (
    <Text style={{ color: C.text, fontSize: big ? 18 : 15, fontWeight: line.kind === 'score' ? '600' : '400' }} testID="mark-text">
      {text}
    </Text>
  )
}

function Editor({
  editor,
  pupils,
  onChange,
  onSave,
  onCancel,
}: {
  editor: ResultsEditor
  pupils: readonly Pupil[]
  onChange(e: ResultsEditor): void
  onSave(): void
  onCancel(): void
}) {
  const t = useT()
  const set = (change: Partial<ResultsEditor>) => onChange({ ...editor, ...change })
  return (
    <Card testID="results-editor">
      <View style={{ flexDirection: 'row', gap: 10 }}>
        <View style={{ flex: 2 }}>
          <Field
            label={t('resultsTitle')}
            value={editor.title}
            maxLength={RESULTS_MAX_TITLE}
            onChangeText={(title) => set({ title })}
            testID="results-title"
          />
        </View>
        <View style={{ flex: 1 }}>
          <Field
            label={t('resultsMax')}
            value={editor.max}
            maxLength={RESULTS_MAX_FULL}
            keyboardType="decimal-pad"
            inputMode="decimal"
            onChangeText={(max) => set({ max })}
            testID="results-max"
          />
        </View>
      </View>
      {pupils.map((p) => (
        <View key={p.id} style={{ flexDirection: 'row', justifyContent: 'space-between', alignItems: 'center', gap: 8 }}>
          <Text style={{ color: C.text, flexShrink: 1 }}>{isolate(p.displayName)}</Text>
          <TextInput
            value={editor.cells[p.id] ?? ''}
            onChangeText={(text) => set({ cells: { ...editor.cells, [p.id]: text } })}
            maxLength={RESULTS_MAX_CELL}
            placeholder="—"
            placeholderTextColor={C.muted}
            aria-label={p.displayName}
            style={[s.input, { width: 110, textAlign: 'center', paddingVertical: 8 }]}
            testID={`cell-${p.id}`}
          />
        </View>
      ))}
      <Field
        label={t('resultsPaste')}
        value={editor.paste}
        multiline
        numberOfLines={4}
        onChangeText={(paste) => set({ paste })}
        style={{ minHeight: 90, textAlignVertical: 'top' }}
        testID="results-paste"
      />
      {editor.report ? (
        <Text style={s.muted} testID="paste-report">
          {t('resultsPasteReport', editor.report)}
        </Text>
      ) : null}
      <Button
        kind="ghost"
        title={t('resultsPasteApply')}
        disabled={!canApplyPaste(editor)}
        onPress={() => onChange(applyPaste(editor, pupils))}
        testID="paste-apply"
      />
      <View style={{ flexDirection: 'row', gap: 10 }}>
        <View style={{ flex: 1 }}>
          <Button
            title={editor.id ? t('resultsSave') : t('resultsPost')}
            disabled={!canSave(editor)}
            onPress={onSave}
            testID="results-save"
          />
        </View>
        <View style={{ flex: 1 }}>
          <Button kind="ghost" title={t('cancel')} onPress={onCancel} testID="results-cancel" />
        </View>
      </View>
    </Card>
  )
}
