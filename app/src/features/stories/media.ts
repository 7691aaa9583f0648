// Picking a photo for a new story. (Story media is fetched through the stories resource.)
import type { StoryPhoto } from './composer'

/** Reads an image's size. */
function imageSize(uri: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const img = new Image()
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight })
    img.onerror = () => reject(new Error('not an image'))
    img.src = uri
  })
}

/**
 * Lets the user pick one image, re-encoded as JPEG at `quality` (0 to 1); null when nothing was
 * picked or the file is not an image the page can read.
 */
export function pickStoryPhoto(quality: number): Promise<StoryPhoto | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.accept = 'image/*'
    input.addEventListener('change', () => {
      const file = input.files?.[0]
      if (!file) return resolve(null)
      const source = URL.createObjectURL(file)
      imageSize(source)
        .then(async ({ width, height }) => {
          const canvas = document.createElement('canvas')
          canvas.width = width
          canvas.height = height
          const img = new Image()
          img.src = source
          await img.decode()
          canvas.getContext('2d')?.drawImage(img, 0, 0)
          const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, 'image/jpeg', quality))
          URL.revokeObjectURL(source)
          if (!blob) return resolve(null)
          const name = file.name.replace(/\.[^.]*$/, '') + '.jpg'
          resolve({ uri: URL.createObjectURL(blob), name, mime: 'image/jpeg', file: blob, width, height })
        })
        .catch(() => {
          URL.revokeObjectURL(source)
          resolve(null)
        })
    })
    input.click()
  })
}
