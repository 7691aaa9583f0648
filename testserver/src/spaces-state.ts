// What spaces, their chats and schools keep beyond the organisation itself (social.ts: name, members
// and their roles) and its kind and city (routes/business/shops.ts): a syndicate's profession, members' titles,
// licences and listing, the space's chats with their audience, and a school's classes with their
// teachers, pupils and parents, homework, exams, attendance and results. Kept per store, made on
// first use; the store itself never reads it.
import type { AttendanceStatus, ExamMode } from '../../app/src/platform/api/contract/schools.ts'
import type { SpaceChatAudience } from '../../app/src/platform/api/contract/spaces.ts'
import type { Store } from './store.ts'

export interface SpaceExtra {
  profession: string
  announceChatId: string | null
  /** User id → the title shown beside a staff member. */
  titles: Map<string, string>
  licensed: Set<string>
  listed: Set<string>
}

export interface SpaceChatInfo {
  orgId: string
  audience: SpaceChatAudience
  announcements: boolean
}

export interface SchoolClassState {
  id: string
  orgId: string
  name: string
  /** The group of the class's teachers and pupils. */
  chatId: string
  /** The channel of the pupils' parents, where only staff post. */
  parentsChatId: string
  teachers: Set<string>
  /** Pupils in the order they joined. */
  students: string[]
  /** Pupil id → the parents linked to the pupil, in the order they joined. */
  parents: Map<string, string[]>
  createdAt: number
}

export interface StoredHomework {
  messageId: string
  classId: string
  title: string
  details: string | null
  dueAt: string
  done: Set<string>
}

export interface StoredExam {
  id: string
  orgId: string
  classId: string | null
  mode: ExamMode
  startsAt: number
  endsAt: number
}

export interface StoredAssessment {
  id: string
  classId: string
  title: string
  maxScore: number
  /** Pupil id → mark. */
  marks: Map<string, { score: number | null; note: string | null }>
  heldOn: string | null
  createdAt: number
}

export class SpacesState {
  readonly extras = new Map<string, SpaceExtra>()
  /** Chat id → the space it belongs to, for the space's own groups and channels. */
  readonly spaceChats = new Map<string, SpaceChatInfo>()
  readonly classes = new Map<string, SchoolClassState>()
  readonly homework = new Map<string, StoredHomework>()
  readonly exams: StoredExam[] = []
  /** Class id → day → pupil id → status. */
  readonly attendance = new Map<string, Map<string, Map<string, AttendanceStatus>>>()
  readonly results = new Map<string, StoredAssessment>()

  extraOf(orgId: string): SpaceExtra {
    let extra = this.extras.get(orgId)
    if (!extra) {
      extra = { profession: '', announceChatId: null, titles: new Map(), licensed: new Set(), listed: new Set() }
      this.extras.set(orgId, extra)
    }
    return extra
  }

  classesOf(orgId: string): SchoolClassState[] {
    return [...this.classes.values()].filter((c) => c.orgId === orgId).sort((a, b) => a.createdAt - b.createdAt)
  }

  /** The classes in which a user is a pupil's parent. */
  classesOfParent(orgId: string, userId: string): SchoolClassState[] {
    return this.classesOf(orgId).filter((c) => [...c.parents.values()].some((ps) => ps.includes(userId)))
  }
}

const states = new WeakMap<Store, SpacesState>()

export function spacesOf(store: Store): SpacesState {
  let state = states.get(store)
  if (!state) states.set(store, (state = new SpacesState()))
  return state
}
