// File names sized for the file systems and servers they go to: at most 255 bytes of UTF-8.

/** The longest file name, in UTF-8 bytes, that file systems and the server keep whole. */
export const FILE_NAME_MAX_BYTES = 255

/** An extension longer than this is no extension worth keeping: the name is cut as a whole. */
const EXTENSION_MAX_BYTES = 32

/** UTF-8 length of one code point. */
const bytesOf = (cp: number) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4)

function utf8Length(text: string): number {
  let n = 0
  for (const ch of text) n += bytesOf(ch.codePointAt(0)!)
  return n
}

/** The longest start of `text` of at most `max` UTF-8 bytes, ending between two code points. */
function utf8Prefix(text: string, max: number): string {
  let n = 0
  let end = 0
  for (const ch of text) {
    n += bytesOf(ch.codePointAt(0)!)
    if (n > max) break
    end += ch.length
  }
  return text.slice(0, end)
}

/**
 * The name cut to at most `max` UTF-8 bytes: the stem is shortened and the extension (from the last
 * ".", when it is neither first nor last and short) kept, so that "nnn….txt" stays a ".txt". Cuts fall
 * between code points, never inside a character's bytes or between a surrogate pair's halves.
 */
export function fitFileName(name: string, max = FILE_NAME_MAX_BYTES): string {
  if (name.length <= max / 4 || utf8Length(name) <= max) return name
  const dot = name.lastIndexOf('.')
  const extension = dot > 0 && dot < name.length - 1 ? name.slice(dot) : ''
  const kept = utf8Length(extension)
  if (extension === '' || kept > EXTENSION_MAX_BYTES) return utf8Prefix(name, max)
  return utf8Prefix(name.slice(0, dot), max - kept) + extension
}
