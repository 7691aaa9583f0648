// Plural forms, apart from the string table. A form holds {n} once or not at
// all: the Arabic one and two forms say the number in words.

import type { Lang } from './brand'
import type { StringKey } from './keys'

export const PLURAL_KEYS = [
  'members',
  'subscribers',
  'students',
  'friendsJoined',
  'storyViews',
  'people',
  'minutesAgo',
  'hoursAgo',
] as const

export type PluralKey = (typeof PLURAL_KEYS)[number]

/**
 * one: 1; two: 2; few: 0 and every n ending in 03..10; many: every n ending
 * in 11..99 (the Arabic singular in the accusative, "25 عضوًا"); other: the
 * rest (100, 101, 102, …).
 */
export type PluralForm = 'one' | 'two' | 'few' | 'many' | 'other'

/** A language that counts 11..99 like the rest leaves out `many`, and `other` serves. */
export type PluralForms = Readonly<Record<Exclude<PluralForm, 'many'>, string>> & { readonly many?: string }

type AllForms = Readonly<Record<PluralForm, string>>

export type PluralTable = Readonly<Record<PluralKey, PluralForms>>

const en: PluralTable = {
  members: { one: '1 member', two: '{n} members', few: '{n} members', other: '{n} members' },
  subscribers: { one: '1 subscriber', two: '{n} subscribers', few: '{n} subscribers', other: '{n} subscribers' },
  students: { one: '1 student', two: '{n} students', few: '{n} students', other: '{n} students' },
  friendsJoined: {
    one: '1 friend joined with your link',
    two: '{n} friends joined with your link',
    few: '{n} friends joined with your link',
    other: '{n} friends joined with your link',
  },
  storyViews: { one: '1 view', two: '{n} views', few: '{n} views', other: '{n} views' },
  people: { one: '1 person', two: '{n} people', few: '{n} people', other: '{n} people' },
  minutesAgo: { one: '1 min ago', two: '{n} min ago', few: '{n} min ago', other: '{n} min ago' },
  hoursAgo: { one: '1 h ago', two: '{n} h ago', few: '{n} h ago', other: '{n} h ago' },
}

const ar: Readonly<Record<PluralKey, AllForms>> = {
  members: { one: 'عضو واحد', two: 'عضوان', few: '{n} أعضاء', many: '{n} عضوًا', other: '{n} عضو' },
  subscribers: { one: 'مشترك واحد', two: 'مشتركان', few: '{n} مشتركين', many: '{n} مشتركًا', other: '{n} مشترك' },
  students: { one: 'طالب واحد', two: 'طالبان', few: '{n} طلاب', many: '{n} طالبًا', other: '{n} طالب' },
  friendsJoined: {
    one: 'صديق واحد انضمّ عبر رابطك',
    two: 'صديقان انضمّا عبر رابطك',
    few: '{n} أصدقاء انضمّوا عبر رابطك',
    many: '{n} صديقًا انضمّوا عبر رابطك',
    other: '{n} صديق انضمّوا عبر رابطك',
  },
  storyViews: { one: 'مشاهدة واحدة', two: 'مشاهدتان', few: '{n} مشاهدات', many: '{n} مشاهدةً', other: '{n} مشاهدة' },
  people: { one: 'شخص واحد', two: 'شخصان', few: '{n} أشخاص', many: '{n} شخصًا', other: '{n} شخص' },
  minutesAgo: { one: 'قبل دقيقة', two: 'قبل دقيقتين', few: 'قبل {n} دقائق', many: 'قبل {n} دقيقةً', other: 'قبل {n} دقيقة' },
  hoursAgo: { one: 'قبل ساعة', two: 'قبل ساعتين', few: 'قبل {n} ساعات', many: 'قبل {n} ساعةً', other: 'قبل {n} ساعة' },
}

function same(text: string): PluralForms {
  return { one: text, two: text, few: text, other: text }
}

// Sorani counts with the singular noun, so one text serves every count
// unless a verb has to agree with the one.
const ckb: PluralTable = {
  members: same('{n} ئەندام'),
  subscribers: same('{n} بەشداربوو'),
  students: same('{n} قوتابی'),
  friendsJoined: { ...same('{n} هاوڕێ بە بەستەرەکەت هاتن'), one: '{n} هاوڕێ بە بەستەرەکەت هات' },
  storyViews: same('{n} بینین'),
  people: same('{n} کەس'),
  minutesAgo: same('{n} خولەک لەمەوبەر'),
  hoursAgo: same('{n} کاتژمێر لەمەوبەر'),
}

export const PLURALS: Readonly<Record<Lang, PluralTable>> = { en, ar, ckb }

/** A text of the string table that counts something, with the value that holds the count. */
export interface CountedText {
  readonly by: string
  readonly forms: PluralForms
}

/**
 * The forms of string-table texts whose wording depends on a count. `t` uses
 * them when the counting value is a whole number, and the plain text of the
 * table otherwise. The same placeholders as the plain text, except that a
 * form may say the number in words instead of holding it.
 */
export const COUNTED: Readonly<Partial<Record<Lang, Readonly<Partial<Record<StringKey, CountedText>>>>>> = {
  en: {
    skippedInvite: {
      by: 'n',
      forms: {
        ...same('{n} people were not added because of their privacy settings. Send them an invite link.'),
        one: '1 person was not added because of their privacy settings. Send them an invite link.',
      },
    },
    orgChatMade: { by: 'n', forms: { ...same('Made. {n} people are in it.'), one: 'Made. 1 person is in it.' } },
    botWaiting: { by: 'n', forms: { ...same('{n} messages waiting'), one: '1 message waiting' } },
    waPreview: { by: 'count', forms: { ...same('{count} messages, {from} to {to}'), one: '1 message, {from} to {to}' } },
    waDone: {
      by: 'count',
      forms: {
        ...same('{count} messages added to this chat, on this device only.'),
        one: '1 message added to this chat, on this device only.',
      },
    },
    backupWrongSecret: { by: 'n', forms: { ...same("That's not right. {n} tries left."), one: "That's not right. 1 try left." } },
  },
  ar: {
    skippedInvite: {
      by: 'n',
      forms: {
        one: 'لم تتم إضافة شخص واحد بسبب إعدادات الخصوصية لديه. أرسل له رابط دعوة.',
        two: 'لم تتم إضافة شخصين بسبب إعدادات الخصوصية لديهما. أرسل لهما رابط دعوة.',
        few: 'لم تتم إضافة {n} أشخاص بسبب إعدادات الخصوصية لديهم. أرسل لهم رابط دعوة.',
        many: 'لم تتم إضافة {n} شخصًا بسبب إعدادات الخصوصية لديهم. أرسل لهم رابط دعوة.',
        other: 'لم تتم إضافة {n} شخص بسبب إعدادات الخصوصية لديهم. أرسل لهم رابط دعوة.',
      },
    },
    orgChatMade: {
      by: 'n',
      forms: {
        one: 'تم الإنشاء. فيها شخص واحد.',
        two: 'تم الإنشاء. فيها شخصان.',
        few: 'تم الإنشاء. فيها {n} أشخاص.',
        many: 'تم الإنشاء. فيها {n} شخصًا.',
        other: 'تم الإنشاء. فيها {n} شخص.',
      },
    },
    linkUses: {
      by: 'n',
      forms: {
        one: 'انضمّ شخص واحد',
        two: 'انضمّ شخصان',
        few: 'انضمّ {n} أشخاص',
        many: 'انضمّ {n} شخصًا',
        other: 'انضمّ {n} شخص',
      },
    },
    botWaiting: {
      by: 'n',
      forms: {
        one: 'رسالة واحدة تنتظر',
        two: 'رسالتان تنتظران',
        few: '{n} رسائل تنتظر',
        many: '{n} رسالةً تنتظر',
        other: '{n} رسالة تنتظر',
      },
    },
    reportedTimes: {
      by: 'n',
      forms: { one: 'بلاغ واحد', two: 'بلاغان', few: '{n} بلاغات', many: '{n} بلاغًا', other: '{n} بلاغ' },
    },
    backupWrongSecret: {
      by: 'n',
      forms: {
        one: 'غير صحيح. بقيت محاولة واحدة.',
        two: 'غير صحيح. بقيت محاولتان.',
        few: 'غير صحيح. بقيت {n} محاولات.',
        many: 'غير صحيح. بقيت {n} محاولةً.',
        other: 'غير صحيح. بقيت {n} محاولة.',
      },
    },
    transparencyHint: {
      by: 'days',
      forms: {
        one: 'ما حدث خلال آخر يوم في {app} كله. أعداد فقط: بلا أسماء ولا رسائل.',
        two: 'ما حدث خلال آخر يومين في {app} كله. أعداد فقط: بلا أسماء ولا رسائل.',
        few: 'ما حدث خلال آخر {days} أيام في {app} كله. أعداد فقط: بلا أسماء ولا رسائل.',
        many: 'ما حدث خلال آخر {days} يومًا في {app} كله. أعداد فقط: بلا أسماء ولا رسائل.',
        other: 'ما حدث خلال آخر {days} يوم في {app} كله. أعداد فقط: بلا أسماء ولا رسائل.',
      },
    },
    waPreview: {
      by: 'count',
      forms: {
        one: 'رسالة واحدة، من {from} إلى {to}',
        two: 'رسالتان، من {from} إلى {to}',
        few: '{count} رسائل، من {from} إلى {to}',
        many: '{count} رسالةً، من {from} إلى {to}',
        other: '{count} رسالة، من {from} إلى {to}',
      },
    },
    waDone: {
      by: 'count',
      forms: {
        one: 'أُضيفت رسالة واحدة إلى هذه المحادثة، على هذا الجهاز فقط.',
        two: 'أُضيفت رسالتان إلى هذه المحادثة، على هذا الجهاز فقط.',
        few: 'أُضيفت {count} رسائل إلى هذه المحادثة، على هذا الجهاز فقط.',
        many: 'أُضيفت {count} رسالةً إلى هذه المحادثة، على هذا الجهاز فقط.',
        other: 'أُضيفت {count} رسالة إلى هذه المحادثة، على هذا الجهاز فقط.',
      },
    },
  },
  ckb: {
    skippedInvite: {
      by: 'n',
      forms: {
        ...same('{n} کەس زیاد نەکران بەهۆی ڕێکخستنی تایبەتمەندییانەوە. بەستەری بانگهێشتیان بۆ بنێرە.'),
        one: '{n} کەس زیاد نەکرا بەهۆی ڕێکخستنی تایبەتمەندییەکەیەوە. بەستەری بانگهێشتی بۆ بنێرە.',
      },
    },
    linkUses: {
      by: 'n',
      forms: { ...same('{n} کەس بەشدار بوون'), one: '{n} کەس بەشدار بوو' },
    },
    botWaiting: {
      by: 'n',
      forms: { ...same('{n} نامە چاوەڕێن'), one: '{n} نامە چاوەڕێیە' },
    },
    callInCall: {
      by: 'n',
      forms: { ...same('{n} کەس لە پەیوەندییەکەدان'), one: '{n} کەس لە پەیوەندییەکەدایە' },
    },
    waDone: {
      by: 'count',
      forms: {
        ...same('{count} نامە بۆ ئەم گفتوگۆیە زیاد کران، تەنها لەسەر ئەم ئامێرە.'),
        one: '{count} نامە بۆ ئەم گفتوگۆیە زیاد کرا، تەنها لەسەر ئەم ئامێرە.',
      },
    },
  },
}
