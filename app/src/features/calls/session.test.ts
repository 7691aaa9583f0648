// The call session against a stand-in media server and a fake clock: starting, the frame keys
// between several pages (relayed as the server relays them), publishing, the video policies,
// reconnects, leaving at every stage and failures.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { GroupCallJoin } from '@/platform/api/contract/calls'
import type { ClientFrame } from '@/platform/api/contract/realtime'
import { ApiError } from '@/platform/api/errors'
import { FakeMedia, fakeToken } from '../../../test/support/fake-media'
import { FakeRoom } from '../../../test/support/fake-room'
import type { FrameEncryption } from './frame-encryption'
import { callIdentity } from './identity'
import { CallSlot, GroupCallSession, type CallClock, type GroupCallView } from './session'

const U = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`
const ID = { A: callIdentity(U(1), 'devAAAAAAAAA'), B: callIdentity(U(2), 'devBBBBBBBBB'), C: callIdentity(U(3), 'devCCCCCCCCC') }

/** Timers that run when the test moves the clock. */
class FakeClock implements CallClock {
  private t = 1_700_000_000_000
  private timers: { at: number; fn: () => void; id: number; every?: number }[] = []
  private ids = 0
  now = () => this.t
  setTimeout = (fn: () => void, ms: number) => this.add(fn, ms)
  setInterval = (fn: () => void, ms: number) => this.add(fn, ms, ms)
  clearTimeout = (id: unknown) => void (this.timers = this.timers.filter((x) => x.id !== id))
  clearInterval = this.clearTimeout
  private add(fn: () => void, ms: number, every?: number) {
    const id = ++this.ids
    this.timers.push({ at: this.t + ms, fn, id, ...(every ? { every } : {}) })
    return id
  }
  /** Moves time forward, running each timer that falls due and letting what it started settle. */
  async advance(ms: number) {
    const end = this.t + ms
    for (;;) {
      const due = this.timers.filter((x) => x.at <= end).sort((a, b) => a.at - b.at)[0]
      if (!due) break
      this.t = due.at
      if (due.every) due.at += due.every
      else this.timers = this.timers.filter((x) => x !== due)
      due.fn()
      await settle()
    }
    this.t = end
    await settle()
  }
}

/** Lets pending promise chains run to their end (no time passes on any clock). */
async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r))
}

/** A frame encryption that records the keys set into it. */
function recordingEncryption() {
  const keys: number[] = []
  let disposed = false
  const enc: FrameEncryption = {
    e2ee: { keyProvider: {} as never, worker: {} as never },
    setFrameKey: async (k) => void keys.push(k.generation),
    senderReady: async () => {},
    dispose: () => void (disposed = true),
  }
  return { enc, keys, disposed: () => disposed }
}

interface PageOptions {
  canPublish?: boolean
  lowData?: boolean
  join?: () => Promise<GroupCallJoin>
  encryption?: FrameEncryption | null
  /** Media kinds whose device cannot be opened. */
  refuse?: string[]
}

/** Pages of one call on one media server; their key frames go through a relay that names the sender as the server does. */
function callRig() {
  const media = new FakeMedia()
  const clock = new FakeClock()
  media.now = clock.now
  const pages = new Map<string, ReturnType<typeof open>>()
  const sent: (ClientFrame & { from: string })[] = []
  /** Pages whose key frames are lost on the way. */
  const unreachable = new Set<string>()

  function open(identity: string, o: PageOptions = {}) {
    const rooms: FakeRoom[] = []
    const rec = recordingEncryption()
    const views: GroupCallView[] = []
    const session = new GroupCallSession({
      chatId: 'chat-1',
      lowData: o.lowData ?? false,
      random: (n) => crypto.getRandomValues(new Uint8Array(n)),
      send: (frame) => {
        if (frame.type !== 'call_key') return false
        sent.push({ ...frame, from: identity })
        for (const to of frame.to) {
          if (unreachable.has(to)) continue
          pages.get(to)?.session.onSocketEvent({
            type: 'call_key',
            chatId: frame.chatId,
            callId: frame.callId,
            from: identity,
            to,
            generation: frame.generation,
            key: frame.key,
          })
        }
        return true
      },
      join:
        o.join ??
        (async (media) => ({
          call: { id: 'call-1' },
          url: 'wss://media.test',
          token: fakeToken('call-1', identity, o.canPublish ?? true),
          identity,
          canPublish: (o.canPublish ?? true) && media !== undefined,
        })),
      makeRoom: (options) => {
        const room = new FakeRoom(options, (op, args, sink) => media.call(op, args, sink))
        for (const kind of o.refuse ?? []) room.refuse.add(kind)
        rooms.push(room)
        return room
      },
      frameEncryption: () => (o.encryption === undefined ? rec.enc : o.encryption),
      clock,
      slot: new CallSlot(),
    })
    session.subscribe(() => views.push(session.getView()))
    const page = {
      session,
      rooms,
      room: () => rooms[0]!,
      keys: rec.keys,
      encryptionDisposed: rec.disposed,
      views,
      view: () => session.getView(),
    }
    pages.set(identity, page)
    return page
  }
  /** Leaves, moving the clock over the short wait before the room disconnects. */
  async function leave(...left: { session: GroupCallSession }[]) {
    const done = Promise.all(left.map((p) => p.session.leave()))
    await clock.advance(200)
    await done
  }
  return { media, clock, open, sent, unreachable, leave }
}

const camera = (room: FakeRoom) => room.localParticipant.getTrackPublication('camera')
const mic = (room: FakeRoom) => room.localParticipant.getTrackPublication('microphone')

describe('starting a call', () => {
  test('joining → securing → live on the first key; tracks published only after it, disabled, then enabled 200 ms later', async () => {
    const { open, clock, media, leave } = callRig()
    const a = open(ID.A)
    await a.session.start('video')
    await settle()
    assert.deepEqual([...new Set(a.views.map((v) => v.status))], ['securing', 'live'])
    const v = a.view()
    assert.equal(v.self, ID.A)
    assert.equal(v.keySource, 'relayed')
    assert.equal(v.keyGeneration, 0)
    assert.deepEqual(a.keys, [0])
    assert.equal(a.room().e2eeEnabled, true)
    // The key went into the frame encryption before anything was published.
    assert.deepEqual(
      media.log.filter((l) => l.startsWith('publish')),
      [`publish ${ID.A} microphone`, `publish ${ID.A} camera`],
    )
    assert.deepEqual(a.room().published, [
      { source: 'microphone', enabledAtPublish: false },
      { source: 'camera', enabledAtPublish: false },
    ])
    assert.equal(mic(a.room())!.track!.mediaStreamTrack.enabled, false)
    await clock.advance(199)
    assert.equal(mic(a.room())!.track!.mediaStreamTrack.enabled, false)
    await clock.advance(1)
    assert.equal(mic(a.room())!.track!.mediaStreamTrack.enabled, true)
    assert.equal(camera(a.room())!.track!.mediaStreamTrack.enabled, true)
    assert.equal(a.view().tiles.length, 1)
    assert.deepEqual([a.view().micOn, a.view().cameraOn], [true, true])
    await leave(a)
  })

  const SETTINGS: [name: string, lowData: boolean, layers: number[], adaptive: boolean, audio: number, top: number, publishes: string[]][] =
    [
      ['normal', false, [180, 360], true, 32_000, 720, ['microphone', 'camera']],
      ['low-data', true, [180], false, 16_000, 360, ['microphone']],
    ]
  for (const [name, lowData, layers, adaptive, audio, top, publishes] of SETTINGS) {
    test(`media settings: ${name}`, async () => {
      const { open, media, leave } = callRig()
      const a = open(ID.A, { lowData })
      await a.session.start('video')
      await settle()
      const o = a.room().options
      assert.deepEqual(
        o.publishDefaults.videoSimulcastLayers.map((l: { height: number }) => l.height),
        layers,
      )
      assert.equal(o.adaptiveStream, adaptive)
      assert.equal(o.publishDefaults.audioPreset.maxBitrate, audio)
      assert.equal(o.videoCaptureDefaults.resolution.height, top)
      assert.deepEqual(
        [
          o.dynacast,
          o.publishDefaults.videoCodec,
          o.publishDefaults.red,
          o.publishDefaults.dtx,
          o.publishDefaults.simulcast,
          o.disconnectOnPageLeave,
        ],
        [true, 'vp8', true, true, true, true],
      )
      assert.ok(o.e2ee, 'the frame encryption goes into the room')
      assert.deepEqual(
        media.tracks(ID.A).map((t) => t.source),
        publishes,
      )

      // A remote camera: in low-data mode every subscribed video is set to the low quality.
      const b = open(ID.B)
      await b.session.start('video')
      await settle()
      const pub = a.room().remoteParticipants.get(ID.B)!.getTrackPublication('camera')!
      assert.deepEqual(pub.asked, lowData ? ['quality 0'] : [])
      await leave(a)
      await leave(b)
    })
  }

  test('a participant who may only listen publishes nothing and cannot turn on mic or camera', async () => {
    const { open, media, leave } = callRig()
    const a = open(ID.A, { canPublish: false })
    await a.session.start('video')
    await settle()
    await a.session.toggleMic()
    await a.session.toggleCamera()
    assert.equal(a.view().status, 'live')
    assert.equal(a.view().canPublish, false)
    assert.deepEqual(media.tracks(ID.A), [])
    await leave(a)
  })

  test('a camera that cannot be opened leaves the microphone on', async () => {
    const { open, media, leave } = callRig()
    const a = open(ID.A, { refuse: ['video'] })
    await a.session.start('video')
    await settle()
    assert.deepEqual(
      media.tracks(ID.A).map((t) => t.source),
      ['microphone'],
    )
    await leave(a)
  })
})

describe('frame keys between pages', () => {
  test('rotation on join and leave: everyone ends on the same generation, the leader leaving hands over', async () => {
    const { open, media, leave } = callRig()
    const a = open(ID.A)
    const b = open(ID.B)
    const c = open(ID.C)
    await a.session.start('video')
    await settle()
    await b.session.start('video')
    await media.until(() => media.tracks(ID.B).length === 2)
    assert.equal(b.view().status, 'live')
    assert.deepEqual([a.view().keyGeneration, b.view().keyGeneration], [1, 1])
    assert.equal(a.view().tiles.length, 2)
    // B published only once its first key was in.
    assert.ok(media.log.indexOf(`publish ${ID.B} microphone`) > media.log.indexOf(`ready ${ID.B}`))

    await c.session.start('video')
    await media.until(() => c.view().keyGeneration === 2 && b.view().keyGeneration === 2)
    assert.equal(a.view().keyGeneration, 2)

    await leave(a)
    await media.until(() => b.view().keyGeneration === 3 && c.view().keyGeneration === 3)
    assert.deepEqual(b.keys, [1, 2, 3])
    assert.deepEqual(c.keys, [2, 3])
    await leave(b, c)
  })

  test('a key from a stranger is refused; a delayed older key is ignored', async () => {
    const { open, media, leave } = callRig()
    // A joined at the same millisecond as B: A sorts first and leads.
    const a = open(ID.A)
    const b = open(ID.B)
    await a.session.start('video')
    await b.session.start('video')
    await media.until(() => b.view().keyGeneration === 1)
    const key = (generation: number, from: string) => ({
      type: 'call_key',
      callId: 'call-1',
      from,
      to: ID.B,
      generation,
      key: 'x'.repeat(43),
    })
    b.session.onSocketEvent(key(7, ID.C))
    b.session.onSocketEvent(key(7, 'someone.devXXXXXXXX'))
    assert.equal(b.view().keyGeneration, 1)
    b.session.onSocketEvent(key(4, ID.A))
    assert.equal(b.view().keyGeneration, 4)
    await leave(a, b)
  })

  test('a participant without a join time never leads, even sorting first', async () => {
    const { open, media, leave } = callRig()
    media.withoutJoinTime.add(ID.A)
    const b = open(ID.B)
    const a = open(ID.A)
    await b.session.start('video')
    await settle()
    await a.session.start('video')
    await media.until(() => a.view().status === 'live')
    assert.deepEqual(b.keys, [0, 1], 'B leads and rotates for A')
    assert.deepEqual(a.keys, [1])
    await leave(a, b)
  })

  test('the leader between equal join times is the identity that sorts first, whoever joined first', async () => {
    const { open, media, leave } = callRig()
    const b = open(ID.B)
    const a = open(ID.A)
    await b.session.start('video')
    await settle()
    await a.session.start('video')
    await media.until(() => b.view().status === 'live' && a.view().keyGeneration !== null)
    // Both joined at the same millisecond on the fake clock: A leads from the moment it is there.
    assert.equal(b.view().keyGeneration, a.view().keyGeneration)
    assert.equal(a.keys[0], b.keys.at(-1))
    await leave(a, b)
  })
})

describe('video policies on the fake clock', () => {
  test('uplink: video pauses below 150 kbit/s and resumes above 300 kbit/s while the camera is paused', async () => {
    const { open, media, clock, leave } = callRig()
    const a = open(ID.A)
    await a.session.start('video')
    await clock.advance(200)
    media.bitrate(ID.A, 100_000)
    await clock.advance(4_000)
    assert.equal(a.view().audioOnly.uplink, true)
    assert.equal(camera(a.room())!.isMuted, true)
    assert.equal(a.view().cameraOn, false)
    media.bitrate(ID.A, 400_000)
    await clock.advance(9_000)
    assert.equal(a.view().audioOnly.uplink, true, 'not before 10 s above the limit')
    await clock.advance(2_000)
    assert.equal(a.view().audioOnly.uplink, false)
    assert.equal(camera(a.room())!.isMuted, false)
    await leave(a)
  })

  test('uplink: a camera the user turned off stays off when the connection recovers', async () => {
    const { open, media, clock, leave } = callRig()
    const a = open(ID.A)
    await a.session.start('video')
    await clock.advance(200)
    await a.session.toggleCamera()
    assert.equal(a.view().cameraOn, false)
    media.bitrate(ID.A, 100_000)
    await clock.advance(4_000)
    media.bitrate(ID.A, 400_000)
    await clock.advance(12_000)
    assert.equal(a.view().audioOnly.uplink, false)
    assert.equal(camera(a.room())!.isMuted, true)
    await a.session.toggleCamera()
    assert.equal(a.view().cameraOn, true)
    await leave(a)
  })

  test('downlink: a poor connection unsubscribes every remote camera, a good one brings them back', async () => {
    const { open, media, clock, leave } = callRig()
    const a = open(ID.A)
    const b = open(ID.B)
    await a.session.start('video')
    await b.session.start('video')
    await media.until(() => media.tracks(ID.B).length === 2)
    await clock.advance(1_000)
    const bCamera = () => a.room().remoteParticipants.get(ID.B)!.getTrackPublication('camera')!
    assert.ok(bCamera().track)
    media.quality(ID.A, 'poor')
    await clock.advance(4_000)
    assert.equal(a.view().audioOnly.downlink, true)
    assert.equal(bCamera().isSubscribed, false)
    assert.equal(a.view().tiles[1]!.video, null)
    media.quality(ID.A, 'good')
    await clock.advance(11_000)
    assert.equal(a.view().audioOnly.downlink, false)
    assert.equal(bCamera().isSubscribed, true)
    assert.ok(a.view().tiles[1]!.video)
    await leave(a, b)
  })

  test('audio only by choice: own camera paused and remote cameras unsubscribed, then back', async () => {
    const { open, media, clock, leave } = callRig()
    const a = open(ID.A)
    const b = open(ID.B)
    await a.session.start('video')
    await b.session.start('video')
    await media.until(() => media.tracks(ID.B).length === 2 && media.tracks(ID.A).length === 2)
    await clock.advance(1_000)
    a.session.setAudioOnly(true)
    await settle()
    assert.equal(camera(a.room())!.isMuted, true)
    assert.deepEqual(a.room().remoteParticipants.get(ID.B)!.getTrackPublication('camera')!.asked, ['subscribed false'])
    a.session.setAudioOnly(false)
    await settle()
    assert.equal(camera(a.room())!.isMuted, false)
    assert.equal(a.view().audioOnly.chosen, false)
    await leave(a, b)
  })
})

describe('speakers, reconnects and leaving', () => {
  test('recent speakers: the speaking ones first, then the earlier ones, at most 20', async () => {
    const { open, media, leave } = callRig()
    const a = open(ID.A)
    const b = open(ID.B)
    await a.session.start('video')
    await b.session.start('video')
    await media.until(() => a.view().tiles.length === 2)
    media.speakers('call-1', [ID.B])
    media.speakers('call-1', [ID.A])
    assert.deepEqual(a.view().recentSpeakers, [ID.A, ID.B])
    assert.deepEqual(
      a.view().tiles.map((t) => t.speaking),
      [true, false],
    )
    media.speakers(
      'call-1',
      Array.from({ length: 25 }, (_, i) => `p${i}`),
    )
    assert.equal(a.view().recentSpeakers.length, 20)
    await leave(b)
    await media.until(() => a.view().tiles.length === 1)
    await leave(a)
  })

  test('reconnect: back to live when a key was installed, to securing when none ever was', async () => {
    const { open, media, unreachable, leave } = callRig()
    const a = open(ID.A)
    const b = open(ID.B)
    unreachable.add(ID.B)
    await a.session.start('video')
    await settle()
    await b.session.start('video')
    await media.until(() => a.view().keyGeneration === 1)
    assert.deepEqual([a.view().status, b.view().status], ['live', 'securing'])
    for (const [page, id, back] of [
      [a, ID.A, 'live'],
      [b, ID.B, 'securing'],
    ] as const) {
      media.reconnecting(id)
      assert.equal(page.view().status, 'reconnecting')
      media.reconnected(id)
      assert.equal(page.view().status, back)
    }
    await leave(a, b)
  })

  test('a dropped connection ends the call', async () => {
    const { open, media, clock } = callRig()
    const a = open(ID.A)
    await a.session.start('video')
    await settle()
    media.drop(ID.A)
    assert.equal(a.view().status, 'ended')
    await clock.advance(200)
    assert.ok(a.encryptionDisposed())
    assert.equal(a.room().disconnects, 1)
  })

  test('leave during the join request: nothing connects', async () => {
    const { open, media, leave } = callRig()
    let answer!: (j: GroupCallJoin) => void
    const a = open(ID.A, { join: () => new Promise((r) => (answer = r)) })
    const started = a.session.start('video')
    await settle()
    await leave(a)
    answer({ call: { id: 'call-1' }, url: 'wss://media.test', token: fakeToken('call-1', ID.A), identity: ID.A, canPublish: true })
    await started
    assert.equal(a.rooms.length, 0)
    assert.equal(a.view().status, 'ended')
    assert.deepEqual(media.log, [])
  })

  test('leave while connecting: the half-made connection is dropped, nothing is published', async () => {
    const { open, media, leave } = callRig()
    media.holdJoins()
    const a = open(ID.A)
    const started = a.session.start('video')
    await media.until(() => media.log.includes(`join ${ID.A}`))
    await leave(a)
    media.openJoins()
    await started
    await settle()
    assert.equal(a.view().status, 'ended')
    assert.deepEqual(media.room('call-1'), [])
    assert.deepEqual(media.tracks(ID.A), [])
    assert.ok(a.encryptionDisposed())
  })

  test('leave while live: microphone off at once, disconnected 200 ms later, once only', async () => {
    const { open, media, clock, leave } = callRig()
    const a = open(ID.A)
    await a.session.start('video')
    await clock.advance(200)
    const track = mic(a.room())!.track!
    const leaving = a.session.leave()
    assert.equal(track.mediaStreamTrack.enabled, false)
    assert.equal(a.room().disconnects, 0)
    await clock.advance(200)
    await leaving
    await leave(a)
    assert.equal(a.room().disconnects, 1)
    assert.deepEqual(media.room('call-1'), [])
    assert.equal(a.view().status, 'ended')
  })

  test('starting a second call on the same page leaves the first', async () => {
    const { media, clock } = callRig()
    const slot = new CallSlot()
    const made: FakeRoom[] = []
    const session = (identity: string, room: string) =>
      new GroupCallSession({
        chatId: room,
        lowData: false,
        random: (n) => new Uint8Array(n).fill(7),
        send: () => true,
        join: async () => ({ call: { id: room }, url: 'wss://media.test', token: fakeToken(room, identity), identity, canPublish: true }),
        makeRoom: (o) => {
          const r = new FakeRoom(o, (op, args, sink) => media.call(op, args, sink))
          made.push(r)
          return r
        },
        frameEncryption: () => recordingEncryption().enc,
        clock,
        slot,
      })
    const first = session(ID.A, 'call-1')
    await first.start('video')
    await clock.advance(200)
    const firstMic = made[0]!.localParticipant.getTrackPublication('microphone')!.track!
    const second = session(ID.A.replace('devAAAAAAAAA', 'devAAAAAAAA2'), 'call-2')
    await second.start('video')
    assert.equal(firstMic.mediaStreamTrack.enabled, false, 'the first call no longer hears the user')
    await clock.advance(200)
    await media.until(() => first.getView().status === 'ended')
    assert.deepEqual(media.room('call-1'), [])
    assert.equal(second.getView().status, 'live')
    const done = second.leave()
    await clock.advance(200)
    await done
  })
})

describe('failures', () => {
  test('no frame encryption: "call_unsupported" before any join request', async () => {
    const { open } = callRig()
    let joins = 0
    const a = open(ID.A, { encryption: null, join: async () => (joins++, Promise.reject(new Error('unreachable'))) })
    await a.session.start('video')
    assert.deepEqual([a.view().status, a.view().error, joins], ['failed', 'call_unsupported', 0])
  })

  const CASES: [name: string, error: unknown, code: string][] = [
    ['the server refuses', new ApiError(403, 'forbidden'), 'forbidden'],
    ['a failure without a code', new Error('socket closed'), 'call_failed'],
    ['a numeric code', Object.assign(new Error('x'), { code: 1 }), 'call_failed'],
  ]
  for (const [name, error, code] of CASES) {
    test(`join fails: ${name}`, async () => {
      const { open } = callRig()
      const a = open(ID.A, { join: () => Promise.reject(error) })
      await a.session.start('video')
      await settle()
      assert.deepEqual([a.view().status, a.view().error], ['failed', code])
      assert.ok(a.encryptionDisposed())
    })
  }

  test('a connection failure fails the call and leaves', async () => {
    const { open, media } = callRig()
    media.failJoins.add(ID.A)
    const a = open(ID.A)
    await a.session.start('video')
    await settle()
    assert.deepEqual([a.view().status, a.view().error], ['failed', 'call_failed'])
    assert.equal(a.room().disconnects, 1)
    assert.ok(a.encryptionDisposed())
  })
})
