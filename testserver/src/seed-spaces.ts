// The demo account's spaces: a school it owns (two classes, a teacher, pupils, a parent, homework and
// results), an engineers' syndicate with a listed member for the directory, and verified channels
// of a few categories for the channel list.
import { randomUUID } from 'node:crypto'
import type { ChannelCategory } from '../../app/src/platform/api/contract/channels.ts'
import { makeClass } from './routes/schools/class.ts'
import { addToChat, makeSpace, type Reach } from './routes/spaces.ts'
import { spacesOf } from './spaces-state.ts'
import type { Store, User } from './store.ts'

const DAY = 86_400_000

export function seedDemoSpaces(
  store: Store,
  people: { me: User; layla: User; karwan: User; sam: User },
): { schoolId: string; syndicateId: string } {
  const { me, layla, karwan, sam } = people
  const reach: Reach = { deps: { store, hub: { toUser() {} } } }
  const earlier = new Set(store.chats.keys())
  const pupil = (phone: string, name: string) => {
    const u = store.userByPhoneOrNew(phone)
    u.name = name
    return u
  }
  const sara = pupil('+9647712222222', 'سارة أحمد')
  const omar = pupil('+9647713333333', 'عمر علي')

  const school = makeSpace(store, me, { kind: 'school', name: 'مدرسة النور', city: 'أربيل', description: 'مدرسة ابتدائية', profession: '' })
  school.members.set(layla.id, 'teacher')
  for (const u of [sara, omar]) school.members.set(u.id, 'student')
  school.members.set(sam.id, 'parent')
  const announce = store.chats.get(spacesOf(store).extraOf(school.id).announceChatId!)!
  addToChat(reach, announce, [layla.id, sara.id, omar.id, sam.id])

  const fifth = makeClass(reach, school, 'الصف الخامس أ', me)
  makeClass(reach, school, 'الصف السادس ب', me)
  fifth.teachers.add(layla.id)
  fifth.students.push(sara.id, omar.id)
  fifth.parents.set(sara.id, [sam.id])
  const group = store.chats.get(fifth.chatId)!
  const parents = store.chats.get(fifth.parentsChatId)!
  addToChat(reach, group, [layla.id], 'admin')
  addToChat(reach, group, [sara.id, omar.id])
  addToChat(reach, parents, [layla.id], 'admin')
  addToChat(reach, parents, [sam.id])

  const dueAt = new Date(store.now() + 2 * DAY).toISOString()
  const { message } = store.addMessage(group, layla, {
    clientId: `demo-hw-${fifth.id}`,
    kind: 'homework',
    body: 'حل تمارين الصفحة ٢٤',
    meta: { title: 'حل تمارين الصفحة ٢٤', dueAt, classId: fifth.id },
  })
  spacesOf(store).homework.set(message.id, {
    messageId: message.id,
    classId: fifth.id,
    title: 'حل تمارين الصفحة ٢٤',
    details: 'التمارين ١ إلى ٥',
    dueAt,
    done: new Set([sara.id]),
  })
  const quiz = { id: randomUUID(), classId: fifth.id, title: 'اختبار الرياضيات', maxScore: 10, heldOn: null, createdAt: store.now() - DAY }
  spacesOf(store).results.set(quiz.id, {
    ...quiz,
    marks: new Map([
      [sara.id, { score: 9, note: 'ممتازة' }],
      [omar.id, { score: 7.5, note: null }],
    ]),
  })
  for (const chat of [group, parents]) {
    store.addMessage(chat, layla, {
      clientId: `demo-results-${chat.id}`,
      kind: 'results',
      body: quiz.title,
      meta: { title: quiz.title, orgId: school.id, classId: fifth.id },
    })
  }

  const syndicate = makeSpace(store, karwan, {
    kind: 'syndicate',
    name: 'نقابة المهندسين - أربيل',
    city: 'أربيل',
    description: '',
    profession: 'مهندسون',
  })
  syndicate.members.set(me.id, 'member')
  const extra = spacesOf(store).extraOf(syndicate.id)
  extra.titles.set(karwan.id, 'نقيب المهندسين')
  extra.listed.add(karwan.id)
  extra.licensed.add(karwan.id)
  addToChat(reach, store.chats.get(extra.announceChatId!)!, [me.id])

  const channels: [title: string, handle: string, category: ChannelCategory, owner: User][] = [
    ['وزارة الصحة', 'moh_iq', 'health', layla],
    ['محافظة أربيل', 'erbil_gov', 'governorate', karwan],
    ['Vesket Newsroom', 'newsroom', 'media', sam],
    ['جامعة بغداد', 'uobaghdad', 'university', layla],
  ]
  for (const [title, handle, category, owner] of channels) {
    const chat = store.newChat('channel', title, owner.id, [])
    chat.handle = handle
    chat.verify = { status: 'verified', category }
  }
  // The spaces' chats are older than the demo's conversations, so the chat list starts as before.
  const then = store.now() - 2 * DAY
  for (const [id, chat] of store.chats) {
    if (earlier.has(id)) continue
    chat.createdAt = then - DAY
    for (const m of chat.messages) m.createdAt = new Date(then).toISOString()
  }
  return { schoolId: school.id, syndicateId: syndicate.id }
}
