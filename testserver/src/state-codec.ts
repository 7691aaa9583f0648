// The server's in-memory state as JSON and back. Maps, Sets, byte strings, big integers, keys and dates
// keep their types; an object reached along several paths (a message in a chat's list and in its
// client-id index, a session in the store and in a link) is written once and comes back as one object;
// functions (listeners, clocks, waiting long polls) are behaviour, not state, and are left out. Byte
// strings longer than a few KiB are handed to a blob store (files beside the JSON) by their SHA-256.
//
// Class instances are written as their fields, and only for the classes the caller names: anything else
// that is not plain data (a timer, a stream, a promise) is refused with the path that leads to it, so
// that state which cannot be saved is noticed instead of coming back wrong. Reading them back does not
// make instances: `hydrate` copies the saved fields into the live instances of a freshly made server,
// whose constructors set up what the fields do not hold.
import { createHash, createPrivateKey, createPublicKey, createSecretKey, KeyObject } from 'node:crypto'

/** Where long byte strings go: `put` answers the name `get` reads them back by. */
export interface BlobStore {
  put(bytes: Buffer): string
  get(name: string): Buffer
}

/** Byte strings up to this length stay inside the JSON (base64). */
const INLINE_BYTES_MAX = 4096

/** The class name of a saved instance, on the plain object that `decodeGraph` answers for it. */
const SAVED_CLASS = Symbol('savedClass')

type Json = null | boolean | number | string | Json[] | { [key: string]: Json }
// eslint-disable-next-line @typescript-eslint/no-unsafe-function-type -- any class the caller names
export type Constructor = Function

export class StateCodecError extends Error {}

const isPlain = (v: object) => {
  const proto = Object.getPrototypeOf(v)
  return proto === Object.prototype || proto === null
}

function fail(path: string, what: string): never {
  throw new StateCodecError(`cannot save ${path || 'the root'}: ${what}`)
}

/** Checks the property is a plain value (not a getter) and answers it. */
function field(obj: object, key: string, path: string): unknown {
  const desc = Object.getOwnPropertyDescriptor(obj, key)!
  if (!('value' in desc)) fail(`${path}.${key}`, 'a property with a getter')
  return desc.value
}

/** Encodes `root` as JSON-ready data; `classes` are the classes whose instances may be saved. */
export function encodeGraph(root: unknown, blobs: BlobStore, classes: readonly Constructor[]): Json {
  const allowed = new Set(classes)
  // First pass: which objects are reached more than once (they get an id where first written).
  const seen = new Set<object>()
  const shared = new Set<object>()
  const visit = (v: unknown, path: string): void => {
    if (typeof v !== 'object' || v === null || v instanceof KeyObject || v instanceof Date) return
    if (seen.has(v)) {
      shared.add(v)
      return
    }
    seen.add(v)
    if (v instanceof Uint8Array) return
    if (Array.isArray(v)) v.forEach((x, i) => visit(x, `${path}[${i}]`))
    else if (v instanceof Map) {
      for (const [k, x] of v) {
        visit(k, path)
        visit(x, `${path}.get(${String(k)})`)
      }
    } else if (v instanceof Set) for (const x of v) visit(x, `${path}.has()`)
    else if (isPlain(v) || allowed.has(v.constructor)) for (const key of Object.keys(v)) visit(field(v, key, path), `${path}.${key}`)
    else fail(path, `an instance of ${v.constructor?.name ?? 'an unknown class'}`)
  }
  visit(root, '')

  const ids = new Map<object, number>()
  const encode = (v: unknown, path: string): Json => {
    switch (typeof v) {
      case 'string':
      case 'boolean':
        return v
      case 'number':
        if (Object.is(v, -0)) return { $n: '-0' }
        return Number.isFinite(v) ? v : { $n: String(v) }
      case 'bigint':
        return { $big: v.toString() }
      case 'undefined':
        return { $u: 1 }
      case 'function':
      case 'symbol':
        return fail(path, `a ${typeof v} where data was expected`)
    }
    if (v === null) return null
    const obj = v as object
    if (obj instanceof KeyObject) {
      if (obj.type === 'secret') return { $key: 'secret', der: obj.export().toString('base64') }
      const der = obj.type === 'private' ? obj.export({ format: 'der', type: 'pkcs8' }) : obj.export({ format: 'der', type: 'spki' })
      return { $key: obj.type, der: der.toString('base64') }
    }
    if (obj instanceof Date) return { $date: obj.getTime() }
    const known = ids.get(obj)
    if (known !== undefined) return { $ref: known }
    const id: Record<string, Json> = {}
    if (shared.has(obj)) {
      id.$id = ids.size
      ids.set(obj, ids.size)
    }
    if (obj instanceof Uint8Array) {
      const bytes = Buffer.from(obj.buffer, obj.byteOffset, obj.byteLength)
      return bytes.length <= INLINE_BYTES_MAX ? { ...id, $bytes: bytes.toString('base64') } : { ...id, $blob: blobs.put(bytes) }
    }
    if (Array.isArray(obj)) {
      const items = obj.map((x, i) =>
        typeof x === 'function' ? fail(`${path}[${i}]`, 'a function in a list') : encode(x, `${path}[${i}]`),
      )
      return shared.has(obj) ? { ...id, $arr: items } : items
    }
    // Functions in collections are listeners and waiters: they are left out.
    if (obj instanceof Map) {
      const entries: Json[] = []
      for (const [k, x] of obj) {
        if (typeof k !== 'function' && typeof x !== 'function') entries.push([encode(k, path), encode(x, `${path}.get(${String(k)})`)])
      }
      return { ...id, $map: entries }
    }
    if (obj instanceof Set) {
      const items: Json[] = []
      for (const x of obj) if (typeof x !== 'function') items.push(encode(x, `${path}.has()`))
      return { ...id, $set: items }
    }
    const keys = Object.keys(obj).filter((key) => typeof field(obj, key, path) !== 'function')
    const values = keys.map((key) => encode(field(obj, key, path), `${path}.${key}`))
    if (!isPlain(obj)) {
      const out: Record<string, Json> = { ...id, $class: obj.constructor.name }
      keys.forEach((key, i) => {
        if (key.startsWith('$')) fail(`${path}.${key}`, 'a field whose name begins with "$"')
        out[key] = values[i]!
      })
      return out
    }
    // A plain object whose own keys could be taken for the markers above is written as entries.
    if (keys.some((key) => key.startsWith('$'))) return { ...id, $obj: keys.map((key, i) => [key, values[i]!]) }
    const out: Record<string, Json> = { ...id }
    keys.forEach((key, i) => (out[key] = values[i]!))
    return out
  }
  return encode(root, '')
}

/** Reads back what `encodeGraph` wrote; throws a StateCodecError on anything it did not write. */
export function decodeGraph(json: unknown, blobs: BlobStore): unknown {
  const byId = new Map<number, unknown>()
  const bad = (what: string): never => {
    throw new StateCodecError(`unreadable saved state: ${what}`)
  }
  const remember = <T>(node: Record<string, unknown>, value: T): T => {
    if (node.$id !== undefined) {
      if (typeof node.$id !== 'number' || byId.has(node.$id)) bad(`object id ${String(node.$id)}`)
      byId.set(node.$id as number, value)
    }
    return value
  }
  const list = (v: unknown, what: string): unknown[] => (Array.isArray(v) ? v : bad(`${what} that is not a list`))
  const decode = (v: unknown): unknown => {
    if (v === null || typeof v === 'string' || typeof v === 'boolean' || typeof v === 'number') return v
    if (Array.isArray(v)) return v.map(decode)
    if (typeof v !== 'object') return bad(typeof v)
    const node = v as Record<string, unknown>
    if ('$ref' in node) return byId.has(node.$ref as number) ? byId.get(node.$ref as number) : bad(`reference ${String(node.$ref)}`)
    if ('$n' in node) {
      const n = { '-0': -0, NaN: NaN, Infinity: Infinity, '-Infinity': -Infinity }[String(node.$n)]
      return n ?? bad(`number ${String(node.$n)}`)
    }
    if ('$big' in node) return typeof node.$big === 'string' && /^-?\d+$/.test(node.$big) ? BigInt(node.$big) : bad('big integer')
    if ('$u' in node) return undefined
    if ('$bytes' in node) return remember(node, typeof node.$bytes === 'string' ? Buffer.from(node.$bytes, 'base64') : bad('bytes'))
    if ('$blob' in node) return remember(node, typeof node.$blob === 'string' ? blobs.get(node.$blob) : bad('blob name'))
    if ('$date' in node) return typeof node.$date === 'number' ? new Date(node.$date) : bad('date')
    if ('$key' in node) {
      if (typeof node.der !== 'string') return bad('key')
      const der = Buffer.from(node.der, 'base64')
      if (node.$key === 'private') return createPrivateKey({ key: der, format: 'der', type: 'pkcs8' })
      if (node.$key === 'public') return createPublicKey({ key: der, format: 'der', type: 'spki' })
      if (node.$key === 'secret') return createSecretKey(der)
      return bad(`key type ${String(node.$key)}`)
    }
    if ('$arr' in node) {
      const out = remember(node, [] as unknown[])
      for (const x of list(node.$arr, 'a list')) out.push(decode(x))
      return out
    }
    if ('$map' in node) {
      const out = remember(node, new Map())
      for (const entry of list(node.$map, 'map entries')) {
        const [k, x] = list(entry, 'a map entry')
        out.set(decode(k), decode(x))
      }
      return out
    }
    if ('$set' in node) {
      const out = remember(node, new Set())
      for (const x of list(node.$set, 'set items')) out.add(decode(x))
      return out
    }
    if ('$obj' in node) {
      const out = remember(node, {} as Record<string, unknown>)
      for (const entry of list(node.$obj, 'object entries')) {
        const [k, x] = list(entry, 'an object entry')
        out[String(k)] = decode(x)
      }
      return out
    }
    const out = remember(node, {} as Record<string | symbol, unknown>)
    for (const [key, x] of Object.entries(node)) {
      if (key === '$id') continue
      if (key === '$class') out[SAVED_CLASS] = typeof x === 'string' ? x : bad('class name')
      else if (key.startsWith('$')) bad(`marker ${key}`)
      else out[key] = decode(x)
    }
    return out
  }
  return decode(json)
}

/**
 * Copies the fields of a saved instance (as `decodeGraph` answers it) into the live instance `target`,
 * replacing what the fresh instance held; a field that holds a saved instance itself is copied into
 * the live instance there, which must be of the same class. Fields the save lacks keep the fresh value.
 */
export function hydrate(target: object, saved: unknown, path = ''): void {
  const name = target.constructor.name
  if (typeof saved !== 'object' || saved === null || (saved as Record<symbol, unknown>)[SAVED_CLASS] !== name) {
    throw new StateCodecError(`unreadable saved state: ${path || 'the root'} is not a saved ${name}`)
  }
  const live = target as Record<string, unknown>
  for (const [key, value] of Object.entries(saved)) {
    const current = live[key]
    if (typeof value === 'object' && value !== null && SAVED_CLASS in value) {
      if (typeof current !== 'object' || current === null) {
        throw new StateCodecError(`unreadable saved state: ${path}.${key} has no live instance to fill`)
      }
      hydrate(current, value, `${path}.${key}`)
    } else {
      live[key] = value
    }
  }
}

/** The SHA-256 of bytes as hex: the name a blob store keeps them under. */
export const blobName = (bytes: Buffer): string => createHash('sha256').update(bytes).digest('hex')
