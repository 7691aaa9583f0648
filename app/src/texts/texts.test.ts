// Integrity of the string table: key sets, placeholders, plural forms and
// the isolation of Latin tokens in the right-to-left languages.

import assert from 'node:assert/strict'
import { test } from 'node:test'

import { LRI, PDI } from '../lib/bidi'
import { LANGS } from './brand'
import { STRING_KEYS } from './keys'
import { STRINGS } from './lookup'
import { PLURALS, PLURAL_KEYS } from './plurals'

// The placeholders of every key that has any; all other keys have none.
const PLACEHOLDER_TABLE: [placeholders: string[], keys: string[]][] = [
  [['app'], ['welcome', 'notOnApp', 'linkWithPhoneHint', 'linkScanHint', 'linkNotACode', 'mlsUnsupported',
    'senderUnverified', 'sealedUncertified', 'mlsMigrated', 'mlsPhoneOnly', 'safetyScanNewer', 'groupServerNote',
    'channelServerNote', 'mlsManageOnPhone', 'backupNoRecovery', 'menuAbout', 'menuHide', 'menuQuit', 'menuShow',
    'webNotifyOffer', 'webOtherTab', 'ffCard', 'ffWhyTitle', 'ffWhyIntro', 'ffDenied', 'ffOnApp', 'ffNone',
    'friendInviteNotOnApp', 'friendInviteThem', 'storyNotE2E', 'verifiedChannelsHint']],
  [['n'], ['skippedInvite', 'reportedTimes', 'packDone', 'invoiceNo', 'orgChatMade', 'linkUses', 'membersN',
    'backupWrongSecret', 'callMore', 'callInCall', 'unreadCount', 'botWaiting', 'friendInviteMore', 'storyBackground',
    'setupClassesN', 'setupTeachersN', 'setupPupilsN', 'setupParentsN', 'setupWithoutParentN', 'parentsN',
    'seenNotYetTitle', 'seenMore', 'verifyDocsCount', 'orderNo']],
  [['name'], ['linkConfirmTitle', 'removeDeviceConfirm', 'parentOf', 'mlsDevicesAdded', 'mlsDevicesRemoved',
    'safetyIntro', 'safetyPointCamera', 'safetyVerifiedNote', 'safetyScanMatch', 'safetyScanMismatch', 'safetyScanOwn',
    'safetyKeyChanged', 'mlsMemberLeft', 'callKeyChanged', 'callEndedBusy', 'callEndedRefused', 'callStartedBy',
    'deleteBotConfirm', 'storyMute', 'parentLinkFor', 'similarTo']],
  [['done', 'total'], ['linkAddingChats', 'linkReceivingHistory', 'backupProgress', 'restoreProgress', 'waImporting']],
  [['m', 'n'], ['doneCount', 'setupStep', 'resultsOutOf', 'resultsMarked', 'seenCount']],
  [['date'], ['linkUntil', 'backupLast', 'backupLocked', 'limitEnds']],
  [['size'], ['linkSendingHistory', 'aboutSize']],
  [['d'], ['dueOn', 'callEndedAfter']],
  [['name', 'names'], ['mlsMembersAdded', 'mlsMembersRemoved']],
  [['name', 'target'], ['mlsMadeAdmin', 'mlsMadeMember']],
  [['app', 'link'], ['friendInviteText', 'linkShareNeutral']],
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

test('the key list has 856 distinct lowerCamelCase keys', () => {
  assert.equal(STRING_KEYS.length, 856)
  assert.equal(new Set(STRING_KEYS).size, 856)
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

test('plural table: 8 keys × 4 forms in every language, {n} at most once', () => {
  for (const lang of LANGS) {
    assert.deepEqual(Object.keys(PLURALS[lang]).sort(), [...PLURAL_KEYS].sort(), lang)
    for (const key of PLURAL_KEYS) {
      const forms = PLURALS[lang][key]
      assert.deepEqual(Object.keys(forms).sort(), ['few', 'one', 'other', 'two'], `${lang}.${key}`)
      for (const [form, text] of Object.entries(forms)) {
        assert.ok(text.split('{n}').length <= 2, `${lang}.${key}.${form} holds {n} more than once`)
        assert.equal(placeholdersOf(text).replace('n', ''), '', `${lang}.${key}.${form} holds another placeholder`)
      }
      // The forms used for counts other than one and two always show the number.
      assert.ok(forms.few.includes('{n}') && forms.other.includes('{n}'), `${lang}.${key}`)
    }
  }
  for (const key of PLURAL_KEYS) assert.ok(PLURALS.ckb[key].one.includes('{n}'), `ckb.${key}`)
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
