// The page's heaviest script work, bundled on its own for tests/e2e/bench-script-work.mjs to run inside
// the desktop window's script engine: parsing a 10 MB chat export (the import's parser) and sealing and
// opening 5 MB (the cipher of a linked device's history). Sets globalThis.__scriptWork, which answers
// the milliseconds of each as JSON.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js'
import { parseWhatsAppExport } from '@/features/import/parse'
import { makeExport } from './export-text'

;(globalThis as { __scriptWork?: () => string }).__scriptWork = () => {
  const { text } = makeExport(10 * 1024 * 1024)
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
