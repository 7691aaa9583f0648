// Voice-note naming, attachment sizes and file badges.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { documentFile, fileBadge, imageSize, photoFile, pressToLoadHeight, videoFile, videoSize } from './attachments'
import { voiceOptions, voiceUpload } from './voice'

test('voiceUpload names and types a recording by its type', () => {
  const CASES: [string | null | undefined, string, string][] = [
    ['audio/webm;codecs=opus', 'voice.webm', 'audio/webm'],
    [' AUDIO/OGG ; codecs=opus', 'voice.ogg', 'audio/ogg'],
    ['audio/mp4', 'voice.m4a', 'audio/mp4'],
    ['audio/x-m4a', 'voice.m4a', 'audio/x-m4a'],
    ['audio/m4a', 'voice.m4a', 'audio/m4a'],
    ['audio/aac', 'voice.aac', 'audio/aac'],
    ['audio/mpeg', 'voice.mp3', 'audio/mpeg'],
    ['video/webm', 'voice.webm', 'audio/webm'],
    ['video/mp4', 'voice.m4a', 'audio/mp4'],
    ['audio/wav', 'voice.wav', 'audio/wav'],
    ['audio/flac', 'voice.webm', 'audio/webm'],
    ['', 'voice.webm', 'audio/webm'],
    [undefined, 'voice.webm', 'audio/webm'],
    ['constructor', 'voice.webm', 'audio/webm'],
  ]
  for (const [mime, name, type] of CASES) assert.deepEqual(voiceUpload(mime, 'web'), { name, mime: type }, String(mime))
  assert.deepEqual(voiceUpload('audio/webm', 'native'), { name: 'voice.m4a', mime: 'audio/mp4' })
})

test('voiceOptions: 24 kbit/s at 22,050 Hz, 16 kbit/s at 16 kHz in low-data mode, mono webm', () => {
  const normal = voiceOptions(false)
  const low = voiceOptions(true)
  assert.deepEqual([normal.bitRate, normal.sampleRate, normal.numberOfChannels], [24000, 22050, 1])
  assert.deepEqual([low.bitRate, low.sampleRate], [16000, 16000])
  assert.deepEqual(low.web, { mimeType: 'audio/webm', bitsPerSecond: 16000 })
})

test('image and video tiles: 240 wide, bounded heights; a size that is not positive counts as not given', () => {
  // [width, height, image height, video height]
  const CASES: [unknown, unknown, number, number][] = [
    [1000, 2000, 320, 320],
    [2000, 1000, 120, 120],
    [400, 300, 180, 180],
    [3000, 1000, 80, 120],
    [100000, 1, 1, 120],
    [undefined, undefined, 180, 135],
    [null, 500, 180, 135],
    [0, 500, 180, 135],
    [500, 0, 180, 135],
    [-10, 20, 180, 135],
    [Number.NaN, 20, 180, 135],
    [Number.POSITIVE_INFINITY, 20, 180, 135],
    ['100', 200, 180, 135],
  ]
  for (const [width, height, img, vid] of CASES) {
    const a = { width, height } as { width?: number | null; height?: number | null }
    assert.deepEqual(imageSize(a), { width: 240, height: img }, `image ${width}x${height}`)
    assert.deepEqual(videoSize(a), { width: 240, height: vid }, `video ${width}x${height}`)
  }
  assert.equal(pressToLoadHeight({ width: 1000, height: 2000 }), 160)
  assert.equal(pressToLoadHeight({ width: 3000, height: 1000 }), 80)
})

test('fileBadge: the part after the last dot, four characters at most, upper case', () => {
  const CASES: [string | null | undefined, string][] = [
    ['report.pdf', 'PDF'],
    ['archive.tar.gz', 'GZ'],
    ['README', 'READ'],
    ['Makefile.backup', 'BACK'],
    ['x.docx', 'DOCX'],
    ['photo.jpeg2000', 'JPEG'],
    ['trailing.', 'FILE'],
    ['', 'FILE'],
    [null, 'FILE'],
    ['ملف.pdf', 'PDF'],
    ['😀😀😀😀😀', '😀😀😀😀'],
  ]
  for (const [name, badge] of CASES) assert.equal(fileBadge(name), badge, String(name))
})

test('picked photos and videos get names and types when the picker gives none', () => {
  assert.deepEqual(photoFile({ uri: 'blob:1', mime: 'image/png', width: 0, height: 10 }), {
    file: { uri: 'blob:1', name: 'photo.png', mime: 'image/png' },
    extra: { height: 10 },
  })
  assert.deepEqual(photoFile({ uri: 'blob:2' }), { file: { uri: 'blob:2', name: 'photo.jpg', mime: 'image/jpeg' }, extra: {} })
  // A picked name goes out at most 255 bytes long, cut in its stem (a server cutting it would lose ".txt").
  assert.equal(documentFile({ uri: 'blob:3', name: `${'n'.repeat(296)}.txt` }).name, `${'n'.repeat(251)}.txt`)
  assert.deepEqual(videoFile({ uri: 'blob:3' }), { uri: 'blob:3', name: 'video.mp4', mime: 'video/mp4' })
})
