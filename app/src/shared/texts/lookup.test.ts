import assert from 'node:assert/strict'
import { test } from 'node:test'

import { FSI, PDI } from './bidi'
import { BRAND, appName } from './brand'
import { errorKey } from './errors'
import { boundPlainT, boundT, pluralForm, t, tCount, tPlain } from './lookup'

test('t: placeholders, fallback and single-pass filling', () => {
  const cases: [name: string, got: () => string, want: string][] = [
    ['no vars keeps the placeholder', () => t('en', 'welcome'), 'Welcome to {app}'],
    ['a string fills it', () => t('en', 'welcome', { app: 'X' }), 'Welcome to X'],
    ['0 is the digit 0', () => t('en', 'unreadCount', { n: 0 }), '0 unread'],
    ['empty string puts in nothing', () => t('en', 'unreadCount', { n: '' }), ' unread'],
    ['null leaves it as written', () => t('en', 'unreadCount', { n: null }), '{n} unread'],
    ['undefined leaves it as written', () => t('en', 'unreadCount', { n: undefined }), '{n} unread'],
    [
      'a value holding braces is not expanded again',
      () => t('en', 'linkShareNeutral', { app: '{link}', link: 'L' }),
      'Open this link in {link}: L',
    ],
    ['several placeholders', () => t('en', 'seenCount', { n: 3, m: 7 }), 'Seen by 3 of 7'],
    ['unknown language falls back to English', () => t('fr', 'chats'), 'Chats'],
    ['a prototype member is no language', () => t('constructor', 'chats'), 'Chats'],
    ['Arabic', () => t('ar', 'newMessage'), 'رسالة جديدة'],
    ['Arabic with no vars keeps the placeholder bare', () => t('ar', 'mlsMemberLeft'), 'مغادرة {name} المجموعة'],
    ['quotes of the invite text stay ASCII', () => t('en', 'inviteShareText', { title: 'A', app: 'B', link: 'C' }), 'Join "A" on B: C'],
  ]
  for (const [name, got, want] of cases) assert.equal(got(), want, name)
})

test('bound lookup: app is the product name of the language unless the caller gives one', () => {
  assert.equal(boundT('ckb')('welcome'), t('ckb', 'welcome', { app: BRAND.nameCkb }))
  assert.ok(boundT('ckb')('welcome').includes(BRAND.nameCkb))
  assert.ok(boundT('ar')('menuQuit').includes(BRAND.nameAr))
  assert.equal(boundT('en')('menuQuit'), 'Quit Vesket')
  assert.equal(boundT('fr')('menuQuit'), 'Quit Vesket')
  assert.ok(boundT('ar')('linkShareNeutral', { app: BRAND.displayName, link: 'x' }).includes('Vesket'))
})

test('appName per language', () => {
  assert.deepEqual(['ar', 'ckb', 'en', 'fr', ''].map(appName), [BRAND.nameAr, BRAND.nameCkb, 'Vesket', 'Vesket', 'Vesket'])
})

test('tCount: plural forms of members in English and Arabic', () => {
  const cases: [n: number, en: string, ar: string][] = [
    [0, '0 members', '0 أعضاء'],
    [1, '1 member', 'عضو واحد'],
    [2, '2 members', 'عضوان'],
    [3, '3 members', '3 أعضاء'],
    [10, '10 members', '10 أعضاء'],
    [11, '11 members', '11 عضوًا'],
    [25, '25 members', '25 عضوًا'],
    [99, '99 members', '99 عضوًا'],
    [100, '100 members', '100 عضو'],
    [101, '101 members', '101 عضو'],
    [102, '102 members', '102 عضو'],
    [103, '103 members', '103 أعضاء'],
    [110, '110 members', '110 أعضاء'],
    [111, '111 members', '111 عضوًا'],
  ]
  for (const [n, en, ar] of cases) {
    assert.equal(tCount('en', 'members', n), en, `en ${n}`)
    assert.equal(tCount('ar', 'members', n), ar, `ar ${n}`)
  }
  assert.equal(tCount('fr', 'people', 2), '2 people')
  assert.equal(tCount('ckb', 'members', 1), '1 ئەندام')
  assert.equal(tCount('ckb', 'members', 25), '25 ئەندام')
  assert.equal(tCount('ckb', 'friendsJoined', 1), '1 هاوڕێ بە بەستەرەکەت هات')
  assert.equal(tCount('ckb', 'friendsJoined', 2), '2 هاوڕێ بە بەستەرەکەت هاتن')
})

test('pluralForm: the Arabic form of every kind of count', () => {
  const cases: [n: number, form: string][] = [
    [0, 'few'],
    [1, 'one'],
    [2, 'two'],
    [3, 'few'],
    [10, 'few'],
    [11, 'many'],
    [99, 'many'],
    [100, 'other'],
    [101, 'other'],
    [102, 'other'],
    [103, 'few'],
    [111, 'many'],
    [1000, 'other'],
    [1025, 'many'],
  ]
  for (const [n, form] of cases) assert.equal(pluralForm(n), form, String(n))
})

test('t: a text that counts takes the form of its count', () => {
  const cases: [lang: string, key: Parameters<typeof t>[1], vars: Record<string, number | string | null>, want: string][] = [
    ['ar', 'backupWrongSecret', { n: 1 }, 'غير صحيح. بقيت محاولة واحدة.'],
    ['ar', 'backupWrongSecret', { n: 2 }, 'غير صحيح. بقيت محاولتان.'],
    ['ar', 'backupWrongSecret', { n: 5 }, `غير صحيح. بقيت ${FSI}5${PDI} محاولات.`],
    ['ar', 'backupWrongSecret', { n: 25 }, `غير صحيح. بقيت ${FSI}25${PDI} محاولةً.`],
    ['ar', 'backupWrongSecret', { n: 100 }, `غير صحيح. بقيت ${FSI}100${PDI} محاولة.`],
    ['ar', 'backupWrongSecret', { n: '3' }, `غير صحيح. بقيت ${FSI}3${PDI} محاولات.`],
    ['ar', 'orgChatMade', { n: 2 }, 'تم الإنشاء. فيها شخصان.'],
    ['ar', 'waDone', { count: 11 }, `أُضيفت ${FSI}11${PDI} رسالةً إلى هذه المحادثة، على هذا الجهاز فقط.`],
    ['ckb', 'botWaiting', { n: 1 }, `${FSI}1${PDI} نامە چاوەڕێیە`],
    ['ckb', 'botWaiting', { n: 4 }, `${FSI}4${PDI} نامە چاوەڕێن`],
    ['en', 'botWaiting', { n: 1 }, '1 message waiting'],
    ['en', 'skippedInvite', { n: 1 }, '1 person was not added because of their privacy settings. Send them an invite link.'],
    ['en', 'skippedInvite', { n: 3 }, '3 people were not added because of their privacy settings. Send them an invite link.'],
    ['en', 'orgChatMade', { n: 1 }, 'Made. 1 person is in it.'],
    ['en', 'orgChatMade', { n: 12 }, 'Made. 12 people are in it.'],
    // Without a whole count the plain text of the table stands.
    ['ar', 'backupWrongSecret', { n: null }, 'غير صحيح. المحاولات المتبقية: {n}.'],
    ['ar', 'backupWrongSecret', { n: 'كثيرة' }, `غير صحيح. المحاولات المتبقية: ${FSI}كثيرة${PDI}.`],
    ['ar', 'backupWrongSecret', { n: 1.5 }, `غير صحيح. المحاولات المتبقية: ${FSI}1.5${PDI}.`],
  ]
  for (const [lang, key, vars, want] of cases) assert.equal(t(lang, key, vars), want, `${lang}.${key} ${JSON.stringify(vars)}`)
})

test('t: inserted values are isolated in the right-to-left languages only', () => {
  const latin = 'Sara M.'
  assert.equal(
    t('ar', 'mlsMembersAdded', { name: latin, names: 'Ali, Zana' }),
    `تمت إضافة ${FSI}Ali, Zana${PDI} بواسطة ${FSI}${latin}${PDI}`,
  )
  assert.equal(t('ckb', 'storyMute', { name: latin }), `بێدەنگکردنی ستۆرییەکانی ${FSI}${latin}${PDI}`)
  assert.equal(t('en', 'mlsMembersAdded', { name: latin, names: 'Ali' }), `${latin} added Ali`)
  assert.equal(t('fr', 'mlsMemberLeft', { name: latin }), `${latin} left`)
  // The empty string still puts in nothing, and a link stays a clean address.
  assert.equal(t('ar', 'parentOf', { name: '' }), t('ar', 'parentOf').replace('{name}', ''))
  const share = boundT('ar')('linkShareNeutral', { link: 'https://x.example/j/abc' })
  assert.ok(share.endsWith(' https://x.example/j/abc'), share)
  assert.ok(share.includes(FSI + BRAND.nameAr + PDI), share)
})

test('plain lookup: the same texts as t with the values as they are, for text that leaves the page', () => {
  const marks = /[\u2066-\u2069]/
  const cases: [lang: string, key: Parameters<typeof t>[1], vars: Record<string, string | number>][] = [
    ['ar', 'inviteShareText', { title: 'Class 5A', app: BRAND.displayName, link: 'https://x.example/j/abc' }],
    ['ckb', 'friendInviteText', { app: BRAND.nameCkb, link: 'https://x.example/i/abcdefgh' }],
    ['ar', 'unreadCount', { n: 5 }],
    ['ar', 'backupWrongSecret', { n: 25 }],
    ['en', 'inviteShareText', { title: 'A', app: 'B', link: 'C' }],
  ]
  for (const [lang, key, vars] of cases) {
    const plain = tPlain(lang, key, vars)
    assert.doesNotMatch(plain, marks, `${lang}.${key}: ${plain}`)
    assert.equal(plain, t(lang, key, vars).replace(/[\u2068\u2069]/g, ''), `${lang}.${key}`)
  }
  // The bound form puts in the product name of the language, plain; a caller's own app wins.
  assert.equal(boundPlainT('ar')('menuQuit'), t('ar', 'menuQuit', { app: BRAND.nameAr }).replace(/[\u2068\u2069]/g, ''))
  assert.ok(boundPlainT('ar')('menuQuit').includes(BRAND.nameAr))
  assert.equal(
    boundPlainT('ar')('linkShareNeutral', { app: BRAND.displayName, link: 'L' }),
    tPlain('ar', 'linkShareNeutral', { app: 'Vesket', link: 'L' }),
  )
  assert.doesNotMatch(boundPlainT('ckb')('friendInviteText', { link: 'L' }), marks)
})

test('errorKey maps codes of every shape', () => {
  class FakeApiError extends Error {
    constructor(
      readonly status: number,
      readonly code: string,
    ) {
      super(code)
    }
  }
  const cases: [name: string, error: unknown, want: string][] = [
    ['ApiError too_many_requests', new FakeApiError(429, 'too_many_requests'), 'rateLimited'],
    ['plain string', 'rate_limited', 'rateLimited'],
    ['object with code', { code: 'rate_limited' }, 'rateLimited'],
    ['second code of a row', 'content_mismatch', 'unsupportedType'],
    ['expired media', 'file_expired', 'mediaExpired'],
    ['mls busy', { code: 'busy' }, 'mlsBusy'],
    ['staff only', 'staff_only', 'shopChatNote'],
    ['object without a string code', { code: 42 }, 'somethingWrong'],
    ['number', 429, 'somethingWrong'],
    ['null', null, 'somethingWrong'],
    ['unknown code', 'nope', 'somethingWrong'],
    ['prototype member is no code', 'toString', 'somethingWrong'],
    ['plain Error', new Error('rate_limited'), 'somethingWrong'],
  ]
  for (const [name, error, want] of cases) assert.equal(errorKey(error), want, name)
})
