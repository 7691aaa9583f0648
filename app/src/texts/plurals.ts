// Plural forms, apart from the string table. A form holds {n} once or not at
// all: the Arabic one and two forms say the number in words.

import type { Lang } from './brand'

export const PLURAL_KEYS = [
  'members', 'subscribers', 'students', 'friendsJoined', 'storyViews', 'people', 'minutesAgo', 'hoursAgo',
] as const

export type PluralKey = (typeof PLURAL_KEYS)[number]

export type PluralForm = 'one' | 'two' | 'few' | 'other'

export type PluralForms = Readonly<Record<PluralForm, string>>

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

const ar: PluralTable = {
  members: { one: 'عضو واحد', two: 'عضوين', few: '{n} أعضاء', other: '{n} عضو' },
  subscribers: { one: 'مشترك واحد', two: 'مشتركين', few: '{n} مشتركين', other: '{n} مشترك' },
  students: { one: 'طالب واحد', two: 'طالبين', few: '{n} طلاب', other: '{n} طالب' },
  friendsJoined: {
    one: 'صديق واحد انضم عبر رابطك',
    two: 'صديقين انضموا عبر رابطك',
    few: '{n} أصدقاء انضموا عبر رابطك',
    other: '{n} صديق انضموا عبر رابطك',
  },
  storyViews: { one: 'مشاهدة واحدة', two: 'مشاهدتين', few: '{n} مشاهدات', other: '{n} مشاهدة' },
  people: { one: 'شخص واحد', two: 'شخصين', few: '{n} أشخاص', other: '{n} شخص' },
  minutesAgo: { one: 'قبل دقيقة', two: 'قبل دقيقتين', few: 'قبل {n} دقائق', other: 'قبل {n} دقيقة' },
  hoursAgo: { one: 'قبل ساعة', two: 'قبل ساعتين', few: 'قبل {n} ساعات', other: 'قبل {n} ساعة' },
}

function same(text: string): PluralForms {
  return { one: text, two: text, few: text, other: text }
}

// Sorani counts with the singular noun, so one text serves every count.
const ckb: PluralTable = {
  members: same('{n} ئەندام'),
  subscribers: same('{n} بەشداربوو'),
  students: same('{n} قوتابی'),
  friendsJoined: same('{n} هاوڕێ بە بەستەرەکەت هاتن'),
  storyViews: same('{n} بینین'),
  people: same('{n} کەس'),
  minutesAgo: same('{n} خولەک لەمەوبەر'),
  hoursAgo: same('{n} کاتژمێر لەمەوبەر'),
}

export const PLURALS: Readonly<Record<Lang, PluralTable>> = { en, ar, ckb }
