// The page's approvals against the shell's own link commands, driven through vesket-core-host
// (the desktop's dispatcher over standard input). The host is required: build it with
//   cmake --build build --target vesket-core-host
// or point VESKET_CORE_HOST at a built one.

import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { after, before, describe, test } from 'node:test'

import { CORE_HOST_PATH, CoreHost, requireCoreHost, type Answer } from '../../../test/support/core-host'

import { concat, fromBase64Url, randomBytes, toBase64Url, utf8 } from './bytes'
import { LINK_HPKE_INFO } from './constants'
import { seal } from './hpke'
import { approvalAad, encodeCiphertext, newTransferKey, parseLinkCode, sealApproval, type LinkCode } from './link-code'

let started: CoreHost | undefined
let linkCounter = 0

before(() => {
  if (existsSync(CORE_HOST_PATH)) started = new CoreHost(process.env, CORE_HOST_PATH)
})
after(() => started?.close())

/** The running host; every test fails, naming the missing executable, when it was not built. */
const host = {
  call: (cmd: string, args?: Record<string, unknown>) => running().call(cmd, args),
  async ok(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    const answer = await running().call(cmd, args)
    assert.ok('ok' in answer, `${cmd} failed: ${JSON.stringify(answer)}`)
    return answer.ok
  },
}
function running(): CoreHost {
  requireCoreHost()
  assert.ok(started)
  return started
}

interface Link {
  linkId: string
  url: string
  publicKey: string
  code: LinkCode
}

/** link_begin, then link_code_url for a fresh link id, parsed by the page. */
async function beginLink(): Promise<Link> {
  const publicKey = (await host.ok('link_begin')) as string
  const linkId = `page-link-${++linkCounter}`
  const url = (await host.ok('link_code_url', { linkId })) as string
  const code = parseLinkCode(url)
  assert.ok(code, `the page cannot parse ${url}`)
  return { linkId, url, publicKey, code }
}

/** Seals any approval text to the link, with the associated data of `code`. */
function sealText(code: LinkCode, text: string, aad = approvalAad(code)): string {
  return toBase64Url(encodeCiphertext(seal(code.publicKey, utf8(LINK_HPKE_INFO), aad, utf8(text))))
}

function approvalText(link: Link, userId: string, changes: Record<string, unknown> = {}): string {
  return JSON.stringify({ v: 1, userId, linkId: link.linkId, transferKey: toBase64Url(newTransferKey()), ...changes })
}

function mutateBytes(text: string, change: (bytes: Uint8Array) => Uint8Array): string {
  return toBase64Url(change(fromBase64Url(text)))
}

const rejected = (reason: string) => ({
  err: { code: 'link_rejected', message: `the link approval is not valid: ${reason}` },
})
const EXPIRED = { err: { code: 'link_expired', message: 'the link expired' } }

describe('approvals sealed by the page, opened by the shell', () => {
  test('link_complete answers the approved account and transfer key', async () => {
    const link = await beginLink()
    const { code } = link
    assert.equal(link.url, `vesket://link?v=1&id=${link.linkId}&k=${link.publicKey}&s=${toBase64Url(code.secret!)}`)
    assert.equal(toBase64Url(code.publicKey), link.publicKey)
    assert.equal(link.url.split('&k=')[1]!.split('&')[0]!.length, 43)
    assert.equal(link.url.split('&s=')[1]!.length, 22)
    const transferKey = newTransferKey()
    const sealed = sealApproval(code, 'user-42', transferKey)
    const answer = await host.ok('link_complete', { linkId: link.linkId, userId: 'user-42', sealed })
    assert.deepEqual(Object.entries(answer as object), [
      ['userId', 'user-42'],
      ['transferKey', toBase64Url(transferKey)],
    ])
  })

  type Complete = { linkId: string; userId: string; sealed: string }
  const USER = 'user-1'
  const plain = (link: Link, sealed: string): Complete => ({ linkId: link.linkId, userId: USER, sealed })
  const ROWS: [name: string, run: (link: Link) => Promise<Complete> | Complete, want: Answer][] = [
    [
      'completed with another link id',
      (l) => ({ ...plain(l, sealApproval(l.code, USER, newTransferKey())), linkId: 'another-link-id' }),
      rejected('sealed to another key or link'),
    ],
    [
      'approval naming another link',
      (l) => plain(l, sealText(l.code, approvalText(l, USER, { linkId: 'another-link-id' }))),
      rejected('approval is for another link'),
    ],
    [
      'approved by another account',
      (l) => ({ ...plain(l, sealApproval(l.code, USER, newTransferKey())), userId: 'user-2' }),
      rejected("the server's account is not the one the phone approved"),
    ],
    ['version 2', (l) => plain(l, sealText(l.code, approvalText(l, USER, { v: 2 }))), rejected('version 2')],
    ['version as a string', (l) => plain(l, sealText(l.code, approvalText(l, USER, { v: '1' }))), rejected('unreadable approval')],
    ['version 256', (l) => plain(l, sealText(l.code, approvalText(l, USER, { v: 256 }))), rejected('unreadable approval')],
    ['version 1.0', (l) => plain(l, sealText(l.code, approvalText(l, USER).replace('"v":1', '"v":1.0'))), rejected('unreadable approval')],
    [
      'missing transfer key',
      (l) => plain(l, sealText(l.code, approvalText(l, USER, { transferKey: undefined }))),
      rejected('unreadable approval'),
    ],
    ['text after the object', (l) => plain(l, sealText(l.code, approvalText(l, USER) + ' x')), rejected('unreadable approval')],
    [
      'transfer key of 31 bytes',
      (l) => plain(l, sealText(l.code, approvalText(l, USER, { transferKey: toBase64Url(randomBytes(31)) }))),
      rejected('the transfer key has the wrong length'),
    ],
    [
      'transfer key of 33 bytes',
      (l) => plain(l, sealText(l.code, approvalText(l, USER, { transferKey: toBase64Url(randomBytes(33)) }))),
      rejected('the transfer key has the wrong length'),
    ],
    [
      'padded transfer key',
      (l) => plain(l, sealText(l.code, approvalText(l, USER, { transferKey: toBase64Url(randomBytes(32)) + '=' }))),
      rejected('unreadable approval'),
    ],
    [
      'sealed without the link secret',
      (l) => plain(l, sealText(l.code, approvalText(l, USER), utf8(l.linkId))),
      rejected('sealed to another key or link'),
    ],
    [
      'truncated',
      (l) =>
        plain(
          l,
          mutateBytes(sealApproval(l.code, USER, newTransferKey()), (b) => b.subarray(0, b.length - 1)),
        ),
      rejected('not a sealed approval'),
    ],
    [
      'trailing byte',
      (l) =>
        plain(
          l,
          mutateBytes(sealApproval(l.code, USER, newTransferKey()), (b) => concat(b, Uint8Array.of(0))),
        ),
      rejected('not a sealed approval'),
    ],
    [
      'length in two bytes where one does',
      (l) =>
        plain(
          l,
          mutateBytes(sealApproval(l.code, USER, newTransferKey()), (b) => concat(Uint8Array.of(0x40), b)),
        ),
      rejected('not a sealed approval'),
    ],
    [
      'tampered ciphertext',
      (l) =>
        plain(
          l,
          mutateBytes(sealApproval(l.code, USER, newTransferKey()), (b) => {
            const out = b.slice()
            out[out.length - 20]! ^= 1
            return out
          }),
        ),
      rejected('sealed to another key or link'),
    ],
    [
      'sealed to a link that a later link_begin replaced',
      async (l) => {
        const sealed = sealApproval(l.code, USER, newTransferKey())
        await host.ok('link_begin')
        return plain(l, sealed)
      },
      rejected('sealed to another key or link'),
    ],
    [
      'cancelled (or expired) before completion',
      async (l) => {
        const sealed = sealApproval(l.code, USER, newTransferKey())
        assert.deepEqual(await host.call('link_cancel'), { ok: null })
        return plain(l, sealed)
      },
      EXPIRED,
    ],
    [
      'reused after a successful completion',
      async (l) => {
        const sealed = sealApproval(l.code, USER, newTransferKey())
        await host.ok('link_complete', plain(l, sealed))
        return plain(l, sealed)
      },
      EXPIRED,
    ],
    [
      'reused after a rejection',
      async (l) => {
        const sealed = sealApproval(l.code, USER, newTransferKey())
        const first = await host.call('link_complete', { ...plain(l, sealed), userId: 'user-2' })
        assert.ok('err' in first)
        return plain(l, sealed)
      },
      EXPIRED,
    ],
  ]
  for (const [name, run, want] of ROWS) {
    test(name, async () => {
      const link = await beginLink()
      const args = await run(link)
      assert.deepEqual(await host.call('link_complete', args), want)
    })
  }

  test('an extra member in the approval is accepted', async () => {
    const link = await beginLink()
    const key = newTransferKey()
    const sealed = sealText(link.code, approvalText(link, USER, { transferKey: toBase64Url(key), device: 'x' }))
    assert.deepEqual(await host.call('link_complete', plain(link, sealed)), {
      ok: { userId: USER, transferKey: toBase64Url(key) },
    })
  })
})
