import assert from 'node:assert/strict'
import { test } from 'node:test'
import { boundT, withoutDirControls } from '@/texts'
import { saveNoteFromShell, saveNoteText, type SaveNote } from './save-notes'

test('the shell’s download outcomes become notes; other shapes are dropped', () => {
  const cases: [unknown, SaveNote | null][] = [
    [
      { result: 'saved', name: 'notes (1).txt', folder: '/home/u/Downloads', inDownloads: true },
      { result: 'saved', name: 'notes (1).txt', folder: '/home/u/Downloads', inDownloads: true },
    ],
    [
      { result: 'saved', name: 'a.txt', folder: '/tmp', inDownloads: 'yes' },
      { result: 'saved', name: 'a.txt', folder: '/tmp', inDownloads: false },
    ],
    [
      { result: 'failed', name: 'notes.txt', error: 'Permission denied' },
      { result: 'failed', name: 'notes.txt', error: 'Permission denied' },
    ],
    [
      { result: 'failed', name: 'notes.txt' },
      { result: 'failed', name: 'notes.txt', error: '' },
    ],
    [{ result: 'saved', name: 'a.txt' }, null],
    [{ result: 'cancelled', name: 'a.txt' }, null],
    [{ result: 'saved', name: '', folder: '/tmp' }, null],
    [{ result: 'started', name: 'a.txt' }, null],
    ['saved', null],
    [null, null],
  ]
  for (const [payload, note] of cases) assert.deepEqual(saveNoteFromShell(payload), note, JSON.stringify(payload))
})

test('the note names the file and where it went, in Arabic and in English', () => {
  const saved: SaveNote = { result: 'saved', name: 'تقرير.pdf', folder: '/home/u/Downloads', inDownloads: true }
  const elsewhere: SaveNote = { result: 'saved', name: 'notes.txt', folder: '/home/u/Work', inDownloads: false }
  const failed: SaveNote = { result: 'failed', name: 'x\u202Etxt.sh', error: 'Permission denied' }
  const plain = (lang: string, note: SaveNote) => withoutDirControls(saveNoteText(boundT(lang), note))
  assert.equal(plain('en', saved), 'Saved to Downloads as تقرير.pdf')
  assert.equal(plain('en', elsewhere), 'Saved as notes.txt in /home/u/Work')
  assert.equal(plain('ar', elsewhere), 'حُفظ باسم notes.txt في /home/u/Work')
  assert.equal(plain('en', failed), "xtxt.sh couldn't be saved: Permission denied")
  assert.equal(plain('en', { result: 'started', name: 'a.txt' }), 'Downloading a.txt')
  // A name's own direction controls never reach the note: it is isolated as a whole instead.
  assert.ok(!saveNoteText(boundT('ar'), failed).includes('\u202E'))
  // The folder reads left to right inside the Arabic sentence.
  assert.ok(saveNoteText(boundT('ar'), elsewhere).includes('\u2066/home/u/Work\u2069'))
})
