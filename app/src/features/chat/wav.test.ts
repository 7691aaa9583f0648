import { test } from 'node:test'
import assert from 'node:assert/strict'
import { encodeWav } from './wav'

async function parse(blob: Blob) {
  const view = new DataView(await blob.arrayBuffer())
  const text = (at: number, n: number) => String.fromCharCode(...new Uint8Array(view.buffer, at, n))
  const samples: number[] = []
  for (let at = 44; at < view.byteLength; at += 2) samples.push(view.getInt16(at, true))
  return {
    tags: [text(0, 4), text(8, 4), text(12, 4), text(36, 4)],
    riffSize: view.getUint32(4, true),
    format: [
      view.getUint16(20, true),
      view.getUint16(22, true),
      view.getUint32(24, true),
      view.getUint32(28, true),
      view.getUint16(32, true),
      view.getUint16(34, true),
    ],
    dataSize: view.getUint32(40, true),
    samples,
    length: view.byteLength,
  }
}

test('samples across blocks are averaged down to the voice rate, clipped, and framed as 16-bit mono PCM', async () => {
  // 8 samples at 48 kHz written at 24 kHz: each output sample is the mean of two, across block ends.
  const wav = await parse(encodeWav([new Float32Array([1, 1, -1, -1, 0.5]), new Float32Array([0, 2, 2])], 48_000, 24_000))
  assert.deepEqual(wav.tags, ['RIFF', 'WAVE', 'fmt ', 'data'])
  assert.deepEqual(wav.format, [1, 1, 24_000, 48_000, 2, 16])
  assert.equal(wav.dataSize, 8)
  assert.equal(wav.riffSize, wav.length - 8)
  assert.deepEqual(wav.samples, [0x7fff, -0x8000, Math.round(0.25 * 0x7fff), 0x7fff])
})

test('a rate above the input rate is not made up, and no samples give an empty file', async () => {
  const same = await parse(encodeWav([new Float32Array([0.5, -0.5])], 16_000, 22_050))
  assert.equal(same.format[2], 16_000)
  assert.deepEqual(same.samples, [Math.round(0.5 * 0x7fff), -0x4000])
  const empty = await parse(encodeWav([], 48_000, 22_050))
  assert.equal(empty.dataSize, 0)
  assert.equal(empty.length, 44)
})
