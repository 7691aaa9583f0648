// The change declaration every commit of the engine carries (`CommitChange`, signed with the commit
// as its authenticated data), the commit entry body the core stores, and the rule that tells a
// commit whose declaration does not match what it did (an unverified commit).
import { fromUtf8 } from '@/platform/sealed/codec'
import type { HistoryEntry } from './types'
import type { DeviceRef } from '@/platform/desktop/commands'

export type RosterOp =
  { op: 'add'; users: string[] } | { op: 'remove'; users: string[] } | { op: 'role'; user: string; role: string } | { op: 'leave' }

/** Members in their written order: v, added, removed, roster. */
export interface CommitChange {
  v: 1
  added: string[]
  removed: string[]
  roster?: RosterOp
}

/** A commit entry's body, with its `change` text read when it is a JSON object. */
export interface CommitBody {
  epoch: number
  added: DeviceRef[]
  removed: DeviceRef[]
  change?: string
  parsedChange?: { v?: unknown; added?: unknown; removed?: unknown; roster?: RosterOp }
}

type Loose = Record<string, unknown>
const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v)
const isDeviceRef = (v: unknown): v is DeviceRef => isObject(v) && typeof v.userId === 'string' && typeof v.deviceId === 'string'
const isStrings = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string')

function rosterOf(value: unknown): RosterOp | undefined {
  if (!isObject(value)) return undefined
  if ((value.op === 'add' || value.op === 'remove') && isStrings(value.users)) return { op: value.op, users: value.users }
  if (value.op === 'role' && typeof value.user === 'string' && typeof value.role === 'string') {
    return { op: 'role', user: value.user, role: value.role }
  }
  if (value.op === 'leave') return { op: 'leave' }
  return undefined
}

/** The body of a commit entry, or null when it is not the commit body JSON. */
export function commitBodyOf(bytes: Uint8Array): CommitBody | null {
  let value: unknown
  try {
    value = JSON.parse(fromUtf8(bytes))
  } catch {
    return null
  }
  if (!isObject(value) || !Number.isSafeInteger(value.epoch)) return null
  const added = Array.isArray(value.added) ? value.added.filter(isDeviceRef) : []
  const removed = Array.isArray(value.removed) ? value.removed.filter(isDeviceRef) : []
  const body: CommitBody = { epoch: value.epoch as number, added, removed }
  if (typeof value.change === 'string') {
    body.change = value.change
    try {
      const parsed: unknown = JSON.parse(value.change)
      if (isObject(parsed))
        body.parsedChange = { v: parsed.v, added: parsed.added, removed: parsed.removed, roster: rosterOf(parsed.roster) }
    } catch {
      // A change that is not JSON never matches.
    }
  }
  return body
}

/** The declared ids hold exactly the ids of the devices, each once. */
function sameIds(declared: unknown, devices: DeviceRef[]): boolean {
  if (!isStrings(declared) || declared.length !== devices.length) return false
  const ids = devices.map((d) => d.deviceId).sort()
  const given = [...declared].sort()
  return ids.every((id, i) => id === given[i])
}

/**
 * A commit of another device whose declaration lies about what it did: the device ids it declares
 * added or removed differ from the devices really added or removed, or the member operation it
 * declares does not fit the users whose devices it changed. A commit without a declaration is never
 * unverified, and neither is one of this device.
 */
export function isUnverified(entry: Pick<HistoryEntry, 'senderUserId' | 'senderDeviceId'>, body: CommitBody, me: DeviceRef): boolean {
  if (entry.senderUserId === me.userId && entry.senderDeviceId === me.deviceId) return false
  if (body.change === undefined) return false
  const change = body.parsedChange
  if (!change || change.v !== 1) return true
  if (!sameIds(change.added, body.added) || !sameIds(change.removed, body.removed)) return true
  const roster = change.roster
  if (!roster) return false
  const usersOf = (list: DeviceRef[]) => list.map((d) => d.userId)
  switch (roster.op) {
    case 'add':
      return body.removed.length > 0 || !usersOf(body.added).every((u) => roster.users.includes(u))
    case 'remove':
      return body.added.length > 0 || !usersOf(body.removed).every((u) => roster.users.includes(u))
    case 'leave':
      return body.added.length > 0 || !usersOf(body.removed).every((u) => u === entry.senderUserId)
    case 'role':
      return body.added.length > 0 || body.removed.length > 0
  }
}
