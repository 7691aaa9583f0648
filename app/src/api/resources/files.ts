// Stored files: telling the server that a file arrived on this device (so that it may drop its copy
// once every recipient has it).
import type { Caller } from '@/api/client'
import { path } from '@/api/paths'

export function filesResource(c: Pick<Caller, 'call'>) {
  return {
    /** The server answers 404 for a file it no longer holds. */
    received: async (fileId: string): Promise<void> => {
      await c.call('POST', path`/files/${fileId}/received`)
    },
  }
}
export type FilesResource = ReturnType<typeof filesResource>
