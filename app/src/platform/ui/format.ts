// Durations and sizes as the screens show them. Each result is isolated left to right (LRI … PDI), so
// that 1:05 or 2.5 MB keeps its order inside right-to-left text.
import { ltr } from '@/shared/texts/bidi'

function two(n: number): string {
  return String(n).padStart(2, '0')
}

/** A media duration in milliseconds as minutes:seconds (an hour is 60:00). */
export function fmtDuration(ms: number): string {
  const total = Math.max(0, Math.round((Number.isFinite(ms) ? ms : 0) / 1000))
  return ltr(`${Math.floor(total / 60)}:${two(total % 60)}`)
}

/** A call's length in seconds: h:mm:ss from an hour up, else m:ss. */
export function fmtCallDuration(seconds: number): string {
  const total = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0))
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const sec = total % 60
  return ltr(h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`)
}

const GIB = 2 ** 30
const MIB = 2 ** 20

/** A file size: GB and MB with one decimal, else whole KB (never less than 1 KB). */
export function fmtSize(bytes: number): string {
  if (bytes >= GIB) return ltr(`${(bytes / GIB).toFixed(1)} GB`)
  if (bytes >= MIB) return ltr(`${(bytes / MIB).toFixed(1)} MB`)
  return ltr(`${Math.max(1, Math.round(bytes / 1024))} KB`)
}
