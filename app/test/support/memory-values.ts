// Test code only: page values in a map, with a switch that makes writes fail.
import type { PageValues } from '@/features/link/page-values'

export function memoryValues(initial: Record<string, string> = {}): PageValues & { map: Map<string, string>; failWrites: boolean } {
  const map = new Map(Object.entries(initial))
  const values = {
    map,
    failWrites: false,
    keys: async () => [...map.keys()],
    get: async (key: string) => map.get(key) ?? null,
    async setMany(entries: readonly (readonly [string, string])[]) {
      if (values.failWrites) throw new Error('storage full')
      for (const [k, v] of entries) map.set(k, v)
    },
    async remove(key: string) {
      if (values.failWrites) throw new Error('storage full')
      map.delete(key)
    },
  }
  return values
}
