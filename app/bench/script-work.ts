// The page's heaviest script work, bundled on its own for tests/e2e/bench-script-work.mjs to run inside
// the desktop window's script engine: parsing a 10 MB chat export (the import's parser) and sealing and
// opening 5 MB (the cipher of a linked device's history). Sets globalThis.__scriptWork, which answers
// the milliseconds of each as JSON.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js'
import { parseWhatsAppExport } from '@/import/parse'

const two = (n: number) => String(n).padStart(2, '0')

// An export of about `chars` characters in the shape of bench/import.ts's: Arabic and Latin senders and
// texts, media lines and two-line messages.
function exportText(chars: number): string {
  const parts: string[] = []
  let size = 0
  for (let i = 0; size < chars; i++) {
    const t = new Date(Date.UTC(2019, 0, 1) + i * 47_000)
    const head = `${two(t.getUTCDate())}/${two(t.getUTCMonth() + 1)}/${t.getUTCFullYear()}, ${two(t.getUTCHours())}:${two(t.getUTCMinutes())} - `
    const who = i % 3 === 0 ? 'Ali Hassan' : i % 3 === 1 ? 'سارة أحمد' : 'Mina'
    const body =
      i % 50 === 0
        ? '<Media omitted>'
        : i % 7 === 0
          ? `مرحبا، كيف الحال اليوم؟ ${i}`
          : i % 11 === 0
            ? `a message of two lines ${i}\nand its second line`
            : `message number ${i} of the benchmark`
    const line = `${head}${who}: ${body}\n`
    parts.push(line)
    size += line.length
  }
  return parts.join('')
}

;(globalThis as { __scriptWork?: () => string }).__scriptWork = () => {
  const text = exportText(10 * 1024 * 1024)
  let t = performance.now()
  const parsed = parseWhatsAppExport(text)
  const parse = performance.now() - t
  const key = new Uint8Array(32).fill(7)
  const nonce = new Uint8Array(24).fill(3)
  const data = new Uint8Array(5 * 1024 * 1024).fill(42)
  t = performance.now()
  const opened = xchacha20poly1305(key, nonce).decrypt(xchacha20poly1305(key, nonce).encrypt(data))
  const seal = performance.now() - t
  if (opened.length !== data.length || parsed.messages.length === 0) throw new Error('the work went wrong')
  return JSON.stringify({ parse: Math.round(parse), seal: Math.round(seal) })
}
