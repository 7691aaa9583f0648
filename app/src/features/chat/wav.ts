// A voice recording kept as samples by the page, written as a WAV file: one channel of 16-bit PCM at
// the voice notes' sample rate (the audio graph runs at the device's rate, usually 44.1 or 48 kHz).

/**
 * Joins BLOCKS of samples (-1 to 1) taken at FROM_RATE, resamples them to TO_RATE (never above
 * FROM_RATE; each output sample is the mean of the input samples it covers) and answers the WAV file.
 */
export function encodeWav(blocks: readonly Float32Array[], fromRate: number, toRate: number): Blob {
  const rate = Math.min(Math.round(toRate), Math.round(fromRate))
  const total = blocks.reduce((n, b) => n + b.length, 0)
  const count = Math.floor((total * rate) / fromRate)
  const data = new DataView(new ArrayBuffer(44 + count * 2))
  const text = (at: number, s: string) => {
    for (let i = 0; i < s.length; i++) data.setUint8(at + i, s.charCodeAt(i))
  }
  text(0, 'RIFF')
  data.setUint32(4, 36 + count * 2, true)
  text(8, 'WAVE')
  text(12, 'fmt ')
  data.setUint32(16, 16, true) // the format chunk's size
  data.setUint16(20, 1, true) // PCM
  data.setUint16(22, 1, true) // one channel
  data.setUint32(24, rate, true)
  data.setUint32(28, rate * 2, true) // bytes a second
  data.setUint16(32, 2, true) // bytes a frame
  data.setUint16(34, 16, true) // bits a sample
  text(36, 'data')
  data.setUint32(40, count * 2, true)

  // Walks the blocks as one run of samples.
  let block = 0
  let within = 0
  const next = (): number => {
    while (block < blocks.length && within >= blocks[block]!.length) {
      block++
      within = 0
    }
    return block < blocks.length ? blocks[block]![within++]! : 0
  }
  let taken = 0
  for (let i = 0; i < count; i++) {
    const end = Math.min(total, Math.round(((i + 1) * fromRate) / rate))
    let sum = 0
    let n = 0
    for (; taken < end; taken++, n++) sum += next()
    const sample = Math.max(-1, Math.min(1, n ? sum / n : 0))
    data.setInt16(44 + i * 2, Math.round(sample < 0 ? sample * 0x8000 : sample * 0x7fff), true)
  }
  return new Blob([data.buffer], { type: 'audio/wav' })
}
