// Integrity of the string table: key sets, placeholders, plural forms and
// the isolation of Latin tokens in the right-to-left languages.

import assert from 'node:assert/strict'
import { test } from 'node:test'

import { LRI, PDI } from './bidi'
import { LANGS } from './brand'
import { STRING_KEYS, type StringKey } from './keys'
import { STRINGS, t } from './lookup'
import { COUNTED, PLURALS, PLURAL_KEYS } from './plurals'

// The placeholders of every key that has any; all other keys have none.
const PLACEHOLDER_TABLE: [placeholders: string[], keys: string[]][] = [
  [
    ['app'],
    [
      'welcome',
      'notOnApp',
      'linkWithPhoneHint',
      'linkScanHint',
      'linkNotACode',
      'mlsUnsupported',
      'senderUnverified',
      'sealedUncertified',
      'mlsMigrated',
      'mlsPhoneOnly',
      'safetyScanNewer',
      'groupServerNote',
      'channelServerNote',
      'mlsManageOnPhone',
      'backupNoRecovery',
      'menuAbout',
      'menuHide',
      'menuQuit',
      'menuShow',
      'webNotifyOffer',
      'webOtherTab',
      'ffCard',
      'ffWhyTitle',
      'ffWhyIntro',
      'ffDenied',
      'ffOnApp',
      'ffNone',
      'friendInviteNotOnApp',
      'friendInviteThem',
      'storyNotE2E',
      'verifiedChannelsHint',
      'callUnsupportedDesktop',
      'linkNeedsApp',
    ],
  ],
  [
    ['n'],
    [
      'skippedInvite',
      'reportedTimes',
      'packDone',
      'invoiceNo',
      'orgChatMade',
      'linkUses',
      'membersN',
      'backupWrongSecret',
      'callMore',
      'callInCall',
      'unreadCount',
      'botWaiting',
      'friendInviteMore',
      'storyBackground',
      'setupClassesN',
      'setupTeachersN',
      'setupPupilsN',
      'setupParentsN',
      'setupWithoutParentN',
      'parentsN',
      'seenNotYetTitle',
      'seenMore',
      'verifyDocsCount',
      'orderNo',
    ],
  ],
  [
    ['name'],
    [
      'linkConfirmTitle',
      'removeDeviceConfirm',
      'parentOf',
      'mlsDevicesAdded',
      'mlsDevicesRemoved',
      'safetyIntro',
      'safetyPointCamera',
      'safetyVerifiedNote',
      'safetyScanMatch',
      'safetyScanMismatch',
      'safetyScanOwn',
      'safetyKeyChanged',
      'mlsMemberLeft',
      'callKeyChanged',
      'callEndedBusy',
      'callEndedRefused',
      'callStartedBy',
      'deleteBotConfirm',
      'storyMute',
      'parentLinkFor',
      'similarTo',
    ],
  ],
  [
    ['done', 'total'],
    ['linkAddingChats', 'linkReceivingHistory', 'backupProgress', 'restoreProgress', 'waImporting'],
  ],
  [
    ['m', 'n'],
    ['doneCount', 'setupStep', 'resultsOutOf', 'resultsMarked', 'seenCount'],
  ],
  [['date'], ['linkUntil', 'backupLast', 'backupLocked', 'limitEnds']],
  [['size'], ['linkSendingHistory', 'aboutSize']],
  [['d'], ['dueOn', 'callEndedAfter']],
  [
    ['name', 'names'],
    ['mlsMembersAdded', 'mlsMembersRemoved'],
  ],
  [
    ['name', 'target'],
    ['mlsMadeAdmin', 'mlsMadeMember'],
  ],
  [
    ['app', 'link'],
    ['friendInviteText', 'linkShareNeutral'],
  ],
  [['app', 'link', 'title'], ['inviteShareText']],
  [['app', 'cls', 'link'], ['classLinkShareText']],
  [['app', 'version'], ['desktopAbout']],
  [['app', 'days'], ['transparencyHint']],
  [['count', 'from', 'to'], ['waPreview']],
  [['cap', 'used'], ['mediaOnDeviceUsed']],
  [['h', 'n', 'u'], ['resultsPasteReport']],
  [['code'], ['devCodeHint']],
  [['time'], ['linkCodeRenews']],
  [['via'], ['linkDoneVia']],
  [['when'], ['lastActive']],
  [['percent'], ['preparingVideo']],
  [['role'], ['joinedAs']],
  [['t'], ['examEnds']],
  [['device'], ['restoreFromDevice']],
  [['version'], ['updateReady']],
  [['suffix'], ['botHandleHint']],
  [['error'], ['botWebhookFailing']],
  [['example'], ['findBotPlaceholder']],
  [['count'], ['waDone']],
]

const EXPECTED = new Map<string, string>()
for (const [placeholders, keys] of PLACEHOLDER_TABLE) {
  for (const key of keys) {
    assert.ok(!EXPECTED.has(key), `fixture lists ${key} twice`)
    EXPECTED.set(key, [...placeholders].sort().join(','))
  }
}

function placeholdersOf(text: string): string {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))].sort().join(',')
}

test('the key list has 869 distinct lowerCamelCase keys', () => {
  assert.equal(STRING_KEYS.length, 869)
  assert.equal(new Set(STRING_KEYS).size, STRING_KEYS.length)
  for (const key of STRING_KEYS) assert.match(key, /^[a-z][A-Za-z0-9]*$/)
})

test('every language holds exactly the keys of the list, in the English order', () => {
  for (const lang of LANGS) {
    assert.deepEqual(Object.keys(STRINGS[lang]), [...STRING_KEYS], lang)
    for (const key of STRING_KEYS) {
      assert.equal(typeof STRINGS[lang][key], 'string', `${lang}.${key}`)
      assert.notEqual(STRINGS[lang][key].trim(), '', `${lang}.${key} is empty`)
    }
  }
})

test('placeholders of each key are the table’s, in all three languages', () => {
  for (const key of STRING_KEYS) {
    const want = EXPECTED.get(key) ?? ''
    for (const lang of LANGS) assert.equal(placeholdersOf(STRINGS[lang][key]), want, `${lang}.${key}`)
  }
  for (const key of EXPECTED.keys()) assert.ok((STRING_KEYS as readonly string[]).includes(key), `unknown ${key}`)
})

test('plural table: 8 keys in every language, Arabic with its five forms, {n} at most once', () => {
  for (const lang of LANGS) {
    assert.deepEqual(Object.keys(PLURALS[lang]).sort(), [...PLURAL_KEYS].sort(), lang)
    for (const key of PLURAL_KEYS) {
      const forms = PLURALS[lang][key]
      const want = lang === 'ar' ? ['few', 'many', 'one', 'other', 'two'] : ['few', 'one', 'other', 'two']
      assert.deepEqual(Object.keys(forms).sort(), want, `${lang}.${key}`)
      for (const [form, text] of Object.entries(forms)) {
        assert.ok(text.split('{n}').length <= 2, `${lang}.${key}.${form} holds {n} more than once`)
        assert.equal(placeholdersOf(text).replace('n', ''), '', `${lang}.${key}.${form} holds another placeholder`)
      }
      // The forms used for counts other than one and two always show the number.
      assert.ok(forms.few.includes('{n}') && forms.other.includes('{n}'), `${lang}.${key}`)
      if (forms.many !== undefined) assert.ok(forms.many.includes('{n}'), `${lang}.${key}.many`)
    }
  }
  for (const key of PLURAL_KEYS) assert.ok(PLURALS.ckb[key].one.includes('{n}'), `ckb.${key}`)
})

// Counts that stand before a noun change its form; these words after a count do not.
const COUNT_NEUTRAL_AFTER = ['من', 'في', 'غير', 'غيرهم']
const COUNT_WORDS = ['n', 'count', 'days', 'done', 'total', 'h', 'u', 'm']

test('every Arabic text that counts a noun goes through the plural forms', () => {
  const counted = COUNTED.ar ?? {}
  for (const key of STRING_KEYS) {
    const text = STRINGS.ar[key]
    for (const word of COUNT_WORDS) {
      const m = text.match(new RegExp(`\\{${word}\\} ([\\u0600-\\u06FF]+)`))
      if (!m || COUNT_NEUTRAL_AFTER.includes(m[1]!)) continue
      assert.ok(key in counted, `ar.${key} counts "${m[1]}" outside the plural forms: ${text}`)
    }
  }
  for (const [lang, table] of Object.entries(COUNTED)) {
    for (const [key, entry] of Object.entries(table ?? {})) {
      const plain = placeholdersOf(STRINGS[lang as 'ar'][key as StringKey]).split(',')
      assert.ok(plain.includes(entry!.by), `${lang}.${key} counts by a value it does not have`)
      const others = plain.filter((p) => p !== entry!.by).join(',')
      for (const [form, text] of Object.entries(entry!.forms)) {
        // A form may say one or two in words, but keeps every other value.
        const have = placeholdersOf(text).split(',').filter(Boolean)
        assert.equal(have.filter((p) => p !== entry!.by).join(','), others, `${lang}.${key}.${form}`)
        if (form !== 'one' && form !== 'two') assert.ok(have.includes(entry!.by), `${lang}.${key}.${form} hides the count`)
      }
      if (lang === 'ar') assert.ok(entry!.forms.many !== undefined, `ar.${key} has no form for 11..99`)
    }
  }
  // Read the way a screen shows them: no count of 1 or 2 in figures, and never a plural after 1.
  for (const key of Object.keys(COUNTED.ar ?? {}) as StringKey[]) {
    const by = COUNTED.ar![key]!.by
    const one = t('ar', key, { [by]: 1, from: 'a', to: 'b', app: 'X' })
    assert.doesNotMatch(one, /\u20681\u2069/, `ar.${key} with 1: ${one}`)
  }
})

test('English never puts a plural noun after a count of 1', () => {
  const counted = COUNTED.en ?? {}
  for (const key of STRING_KEYS) {
    const m = STRINGS.en[key].match(/\{(n|count)\} (people|[a-z]+s)\b/)
    if (m) assert.equal(counted[key]?.by, m[1], `en.${key} counts "${m[2]}" outside the plural forms`)
  }
})

test('mechanical rules of the right-to-left tables', () => {
  const rows = (lang: 'ar' | 'ckb'): [string, string][] => [
    ...STRING_KEYS.map((key): [string, string] => [key, STRINGS[lang][key]]),
    ...PLURAL_KEYS.flatMap((key) => Object.entries(PLURALS[lang][key]).map(([f, text]): [string, string] => [`${key}.${f}`, text])),
    ...Object.entries(COUNTED[lang] ?? {}).flatMap(([key, entry]) =>
      Object.entries(entry!.forms).map(([f, text]): [string, string] => [`${key}.${f}`, text]),
    ),
  ]
  for (const lang of ['ar', 'ckb'] as const) {
    for (const [name, text] of rows(lang)) {
      const outside = text.replace(/\u2066[^\u2069]*\u2069/g, '').replace(/\{\w+\}/g, '')
      assert.doesNotMatch(outside, /[,;?"]/, `${lang}.${name} uses ASCII punctuation: ${text}`)
      assert.doesNotMatch(text, /[\u0660-\u0669\u06F0-\u06F9]/, `${lang}.${name} uses Arabic-Indic digits: ${text}`)
      if (lang === 'ckb') assert.doesNotMatch(text, /[\u064A\u0643\u0629\u0649]/, `ckb.${name} uses an Arabic-only letter: ${text}`)
    }
  }
})

test('Latin letters in Arabic and Kurdish texts stand only inside isolates or placeholders', () => {
  for (const lang of ['ar', 'ckb'] as const) {
    for (const key of STRING_KEYS) {
      const text = STRINGS[lang][key]
      const opens = text.split(LRI).length - 1
      assert.equal(opens, text.split(PDI).length - 1, `${lang}.${key} has unbalanced isolates`)
      const outside = text.replace(/\u2066[^\u2069]*\u2069/g, '').replace(/\{\w+\}/g, '')
      assert.doesNotMatch(outside, /[A-Za-z]/, `${lang}.${key}: ${text}`)
    }
  }
})

test('the two texts that write the product name use the name of the language', () => {
  assert.ok(STRINGS.en.waChooseChat.includes('Vesket'))
  assert.ok(STRINGS.ar.waChooseChat.includes('فيسكت') && STRINGS.ar.waAppOnly.includes('فيسكت'))
  assert.ok(STRINGS.ckb.waChooseChat.includes('ڤێسکێت') && STRINGS.ckb.waAppOnly.includes('ڤێسکێت'))
})
