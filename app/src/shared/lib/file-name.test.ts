import assert from 'node:assert/strict'
import { test } from 'node:test'
import { fitFileName } from './file-name'

const bytes = (s: string) => new TextEncoder().encode(s).length

test('a long file name is cut in its stem, keeping its extension and whole characters', () => {
  const cases: [name: string, text: string, want: string][] = [
    ['short name unchanged', 'report.pdf', 'report.pdf'],
    ['255 bytes unchanged', `${'n'.repeat(251)}.txt`, `${'n'.repeat(251)}.txt`],
    ['300 bytes keeps ".txt"', `${'n'.repeat(296)}.txt`, `${'n'.repeat(251)}.txt`],
    ['Arabic stem cut between characters', `${'ع'.repeat(200)}.pdf`, `${'ع'.repeat(125)}.pdf`],
    ['emoji stem not cut inside a pair', `${'😀'.repeat(70)}.png`, `${'😀'.repeat(62)}.png`],
    ['several dots: the last is the extension', `${'a.'.repeat(150)}tar.gz`, `${'a.'.repeat(150)}tar`.slice(0, 252) + '.gz'],
    ['no extension: plain cut', 'x'.repeat(300), 'x'.repeat(255)],
    ['extension too long to keep: plain cut', `a.${'b'.repeat(300)}`, `a.${'b'.repeat(253)}`],
  ]
  for (const [name, text, want] of cases) {
    const got = fitFileName(text)
    assert.equal(got, want, name)
    assert.ok(bytes(got) <= 255, name)
    assert.ok(!got.includes('\ufffd') && got.isWellFormed(), name)
  }
})
