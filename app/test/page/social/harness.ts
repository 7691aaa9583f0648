// The social screens' test page next to the test server: bundled with the page's own head (fonts,
// reset), served from its own origin, and opened in Debian's Chromium as one or more users.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { deflateSync } from 'node:zlib'
import type { Page } from 'playwright-core'
import { forwardShell, startEntryPages, type EntryPages } from '../../support/entry-pages'

const here = path.dirname(fileURLToPath(import.meta.url))

export interface SocialPages extends Pick<EntryPages, 'h' | 'problems' | 'close'> {
  /**
   * A page of the test screens in a fresh browser context, in the given language, signed out. With
   * `shell`, a stand-in desktop marker forwards the page's commands to it (a vesket-core-host).
   */
  open(lang: 'ar' | 'ckb' | 'en', shell?: { call(cmd: string, args: object): Promise<unknown> }): Promise<Page>
}

export async function startSocialPages(): Promise<SocialPages> {
  const pages = await startEntryPages({
    name: 'social',
    entry: path.join(here, 'entry.tsx'),
    context: { viewport: { width: 900, height: 900 } },
  })
  return {
    ...pages,
    open: (lang, shell) =>
      pages.open(lang, undefined, shell && { before: (page) => forwardShell(page, (cmd, args) => shell.call(cmd, args)) }),
  }
}

/** A small opaque PNG of one colour (a real image the page can decode and re-encode). */
export function solidPng(width: number, height: number, rgb: [number, number, number]): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (buf: Buffer) => {
    let c = 0xffffffff
    for (const b of buf) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4)
    len.writeUInt32BE(data.length)
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
    const sum = Buffer.alloc(4)
    sum.writeUInt32BE(crc(body))
    return Buffer.concat([len, body, sum])
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8
  ihdr[9] = 2
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())])
  const raw = Buffer.concat(Array.from({ length: height }, () => row))
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}
