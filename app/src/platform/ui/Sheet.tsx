import type { ReactNode } from 'react'
import { Modal, Pressable, ScrollView, StyleSheet, Text, View } from 'react-native'
import { C, FIXED } from './theme'

export interface SheetAction {
  label: string
  onPress: () => void
  danger?: boolean
  /** Run the action without closing the sheet. */
  keepOpen?: boolean
  /** Names the action's row for tests and keys it when given. */
  id?: string
}

export interface SheetProps {
  visible: boolean
  title?: string | null
  actions?: readonly SheetAction[]
  onClose: () => void
  cancelLabel: string
  note?: string | null
  children?: ReactNode
}

/**
 * A panel at the bottom of the window over a dimmed backdrop: title, note, the caller's content, one
 * row per action and a cancel row. The backdrop and the cancel row close it without running anything.
 */
export function Sheet({ visible, title, actions = [], onClose, cancelLabel, note, children }: SheetProps) {
  return (
    <Modal transparent animationType="fade" visible={visible} onRequestClose={onClose}>
      <View style={styles.frame}>
        <Pressable testID="sheet-backdrop" aria-label={cancelLabel} style={styles.backdrop} onPress={onClose} />
        <View style={styles.panel} role="dialog" aria-label={title ?? undefined}>
          {title ? <Text style={styles.title}>{title}</Text> : null}
          {note ? <Text style={styles.note}>{note}</Text> : null}
          {/* A sheet of many rows (forwarding to a long chat list) is no taller than the window: its
              rows scroll between the title and the cancel row, which both stay in sight. */}
          <ScrollView style={styles.body}>
            {children}
            {actions.map((action) => (
              <Pressable
                key={action.id ?? action.label}
                role="button"
                testID={action.id}
                onPress={() => {
                  if (!action.keepOpen) onClose()
                  action.onPress()
                }}
                style={({ pressed }) => [styles.action, pressed && { backgroundColor: C.background }]}
              >
                <Text style={[styles.actionText, { color: action.danger ? C.danger : C.text }]}>{action.label}</Text>
              </Pressable>
            ))}
          </ScrollView>
          <Pressable
            role="button"
            testID="sheet-cancel"
            onPress={onClose}
            style={({ pressed }) => [styles.action, styles.cancel, pressed && { backgroundColor: C.background }]}
          >
            <Text style={[styles.actionText, { color: C.muted, fontWeight: '600' }]}>{cancelLabel}</Text>
          </Pressable>
        </View>
      </View>
    </Modal>
  )
}

const styles = StyleSheet.create({
  // The space above the panel keeps a little of the dimmed page in sight, so the sheet reads as one.
  frame: { flex: 1, justifyContent: 'flex-end', paddingTop: 24 },
  backdrop: { position: 'absolute', top: 0, right: 0, bottom: 0, left: 0, backgroundColor: FIXED.backdrop },
  panel: {
    width: '100%',
    maxWidth: 720,
    alignSelf: 'center',
    backgroundColor: C.surface,
    borderTopLeftRadius: 18,
    borderTopRightRadius: 18,
    padding: 10,
    paddingBottom: 20,
    maxHeight: '100%',
  },
  body: { flexGrow: 0, flexShrink: 1 },
  title: { fontWeight: '700', color: C.text, textAlign: 'center', fontSize: 15, paddingVertical: 8 },
  note: { color: C.muted, textAlign: 'center', paddingBottom: 8 },
  action: { paddingHorizontal: 14, paddingVertical: 12, borderRadius: 10 },
  actionText: { textAlign: 'center', fontSize: 16 },
  cancel: { borderTopWidth: 1, borderTopColor: C.line, marginTop: 4 },
})
