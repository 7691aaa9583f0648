// The reading the import worker does: a preview that holds no messages but its samples, and the
// messages read again in batches, both equal to the parse of the whole text at once.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { zipSync } from 'fflate'
import { exportMessageBatches, MESSAGE_BATCH, previewExport } from './export-reader'
import { parseWhatsAppExport, type ParsedMessage } from './parse'

const noPause = { maybePause: async () => {} }
const enc = (s: string) => new TextEncoder().encode(s)

/** Day-first headers, with one header whose date is invalid that way (it joins the message before). */
function exportText(count: number): string {
  const lines: string[] = ['01/03/2024, 09:59 - Messages are end-to-end encrypted.']
  for (let i = 0; i < count; i++) {
    const minute = String(i % 60).padStart(2, '0')
    lines.push(`${String(1 + (i % 28)).padStart(2, '0')}/03/2024, 10:${minute} - ${i % 2 ? 'Mina' : 'Ali'}: line ${i}`)
    if (i % 5 === 0) lines.push('a second line')
  }
  lines.splice(3, 0, '13/13/2024, 10:00 - Ali: not a date')
  return lines.join('\r\n')
}

test('the preview and the batches of an export equal its whole parse', async () => {
  const cases: [name: string, text: string, file: (text: string) => Blob][] = [
    ['a short text file', exportText(7), (t) => new Blob([t])],
    [
      'more messages than a batch, zipped',
      exportText(MESSAGE_BATCH * 2 + 3),
      (t) => new Blob([zipSync({ '_chat.txt': enc(t) }) as BlobPart]),
    ],
  ]
  for (const [name, text, file] of cases) {
    const whole = parseWhatsAppExport(text)
    const preview = await previewExport(file(text), noPause)
    assert.deepEqual(
      preview,
      {
        count: whole.messages.length,
        firstMs: whole.messages[0]!.sentAtMs,
        lastMs: whole.messages.at(-1)!.sentAtMs,
        samples: whole.messages.filter((m) => m.sender !== null && m.text !== '').slice(0, 4),
        senders: whole.senders,
        dateOrder: whole.dateOrder,
        shortened: whole.shortened,
      },
      name,
    )
    const batches: ParsedMessage[][] = []
    await exportMessageBatches(file(text), preview.dateOrder, (b) => batches.push(b), noPause)
    assert.ok(
      batches.every((b, i) => b.length === (i < batches.length - 1 ? MESSAGE_BATCH : b.length) && b.length > 0),
      name,
    )
    assert.deepEqual(batches.flat(), whole.messages, name)
  }
})

test("a file that is no export previews as no messages; a file problem is the reader's", async () => {
  assert.equal((await previewExport(new Blob(['just some text\nno headers']), noPause)).count, 0)
  const problem = await previewExport(new Blob([zipSync({ 'a.jpg': new Uint8Array(4) }) as BlobPart]), noPause).catch((e) => e.reason)
  assert.equal(problem, 'no_chat_in_zip')
})
