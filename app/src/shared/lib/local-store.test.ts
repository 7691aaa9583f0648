import assert from 'node:assert/strict'
import { test } from 'node:test'
import { MemoryStorage, readGuarded, removeGuarded, storedKeys } from './local-store'

/** A storage that fails where told: listing past `listUpTo` keys, reading or removing `bad`. */
class HostileStorage extends MemoryStorage {
  constructor(
    private readonly listUpTo: number,
    private readonly bad: string,
  ) {
    super()
  }
  override key(index: number): string | null {
    if (index >= this.listUpTo) throw new Error('the storage went away')
    return super.key(index)
  }
  override getItem(key: string): string | null {
    if (key === this.bad) throw new Error('denied')
    return super.getItem(key)
  }
  override removeItem(key: string): void {
    if (key === this.bad) throw new Error('denied')
    super.removeItem(key)
  }
}

test('guarded reads of a failing storage: the keys listed before it failed, null for an unreadable value, a refused removal passed over', () => {
  const storage = new HostileStorage(2, 'b')
  for (const key of ['a', 'b', 'c']) storage.setItem(key, key.toUpperCase())
  assert.deepEqual(storedKeys(storage), ['a', 'b'])
  assert.deepEqual(
    ['a', 'b', 'none'].map((k) => readGuarded(storage, k)),
    ['A', null, null],
  )
  for (const key of ['b', 'c']) removeGuarded(storage, key)
  assert.deepEqual([storage.getItem('a'), storage.getItem('c')], ['A', null])
})
