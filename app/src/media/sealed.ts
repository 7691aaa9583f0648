// Record sizes of end-to-end sealed media files.

export const SEALED_MEDIA = {
  recordBytes: 65536,
  tagBytes: 16,
  recordPlaintextBytes: 65520,
  mime: 'application/octet-stream',
} as const

/** Records needed for n plaintext bytes; the empty file still takes one. */
export function sealedRecordCount(n: number): number {
  return Math.max(1, Math.ceil(n / SEALED_MEDIA.recordPlaintextBytes))
}

export function sealedSize(n: number): number {
  return n + sealedRecordCount(n) * SEALED_MEDIA.tagBytes
}

/** The plaintext size of a sealed size, or null when no plaintext seals to exactly that size. */
export function plaintextSize(s: number): number | null {
  if (!Number.isSafeInteger(s) || s <= 0) return null
  const records = Math.ceil(s / SEALED_MEDIA.recordBytes)
  const p = s - records * SEALED_MEDIA.tagBytes
  return p >= 0 && sealedSize(p) === s ? p : null
}
