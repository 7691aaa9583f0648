// The chat export the benchmarks parse, written by them: the same text for the same size.

const encoder = new TextEncoder()

/** An Android export of about `bytes` bytes: two senders, some Arabic, some media, some two-line messages. */
export function makeExport(bytes: number): { text: string; lines: number } {
  const parts: string[] = []
  let size = 0
  let lines = 0
  const two = (n: number) => String(n).padStart(2, '0')
  for (let i = 0; size < bytes; i++) {
    const t = new Date(Date.UTC(2019, 0, 1) + i * 47_000)
    const head = `${two(t.getUTCDate())}/${two(t.getUTCMonth() + 1)}/${t.getUTCFullYear()}, ${two(t.getUTCHours())}:${two(t.getUTCMinutes())} - `
    const who = i % 3 === 0 ? 'Ali Hassan' : i % 3 === 1 ? 'سارة أحمد' : 'Mina'
    const body =
      i % 50 === 0
        ? '<Media omitted>'
        : i % 7 === 0
          ? `مرحبا، كيف الحال اليوم؟ ${i}`
          : i % 11 === 0
            ? `a message of two lines ${i}\nand its second line`
            : `message number ${i} of the benchmark`
    const line = `${head}${who}: ${body}\n`
    parts.push(line)
    size += encoder.encode(line).length
    lines += i % 11 === 0 && i % 7 !== 0 && i % 50 !== 0 ? 2 : 1
  }
  return { text: parts.join(''), lines }
}
