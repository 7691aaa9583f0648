// Picking a document for a verification request: a photo from the library (re-encoded as JPEG at
// the given quality) or a PDF or image from the file chooser, as the file the upload sends. A picked
// file without a name or type gets the given ones.
import type { FileInput } from '@/platform/api/client'
import { pickFile, reencodePhoto } from '@/features/chat/pickers'

export async function pickPhoto(defaults: { quality: number; name: string; type: string }): Promise<FileInput | null> {
  const picked = await pickFile('image/*')
  if (!picked) return null
  const photo = await reencodePhoto(picked, defaults.quality)
  return { uri: photo.uri, name: photo.name || defaults.name, mime: photo.mime || defaults.type, blob: photo.file ?? null }
}

export async function pickDocument(defaultType: string): Promise<FileInput | null> {
  const picked = await pickFile('application/pdf,image/*')
  if (!picked) return null
  return { uri: picked.uri, name: picked.name || 'document', mime: picked.mime || defaultType, blob: picked.file ?? null }
}
