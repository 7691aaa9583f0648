import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { gridShape, speakerMain, visibleTiles } from './layout'
import { downlinkFallback, VideoPolicy, type Quality } from './policy'

describe('uplink VideoPolicy over bitrate samples', () => {
  // [time ms, bit/s] samples, then whether video may be sent after each.
  const CASES: [name: string, samples: [number, number | undefined][], sends: boolean[]][] = [
    [
      'stops after 3 s below 150 kbit/s',
      [
        [0, 100_000],
        [2_000, 100_000],
        [3_000, 149_999],
      ],
      [true, true, false],
    ],
    [
      'exactly 150 kbit/s never stops',
      [
        [0, 150_000],
        [5_000, 150_000],
        [10_000, 150_000],
      ],
      [true, true, true],
    ],
    [
      '2.9 s low, then one sample above resets the timer',
      [
        [0, 100_000],
        [2_900, 100_000],
        [3_000, 200_000],
        [5_000, 100_000],
        [7_900, 100_000],
      ],
      [true, true, true, true, true],
    ],
    [
      'samples without a bitrate keep the timer running',
      [
        [0, 100_000],
        [1_000, undefined],
        [2_000, NaN],
        [3_000, 100_000],
      ],
      [true, true, true, false],
    ],
    [
      'resumes after 10 s above 300 kbit/s',
      [
        [0, 100_000],
        [3_000, 100_000],
        [4_000, 400_000],
        [13_999, 400_000],
        [14_000, 400_000],
      ],
      [true, false, false, false, true],
    ],
    [
      'exactly 300 kbit/s never resumes',
      [
        [0, 100_000],
        [3_000, 100_000],
        [4_000, 300_000],
        [20_000, 300_000],
        [40_000, 300_000],
      ],
      [true, false, false, false, false],
    ],
    [
      'a dip while paused restarts the wait to resume',
      [
        [0, 0],
        [3_000, 0],
        [4_000, 500_000],
        [12_000, 250_000],
        [13_000, 500_000],
        [22_000, 500_000],
        [23_000, 500_000],
      ],
      [true, false, false, false, false, false, true],
    ],
    [
      'after resuming, the low timer starts afresh',
      [
        [0, 0],
        [3_000, 0],
        [4_000, 500_000],
        [14_000, 500_000],
        [15_000, 100_000],
        [17_999, 100_000],
        [18_000, 100_000],
      ],
      [true, false, false, true, true, true, false],
    ],
  ]
  for (const [name, samples, sends] of CASES) {
    test(name, () => {
      const p = new VideoPolicy()
      assert.deepEqual(
        samples.map(([t, bps]) => (p.sample(t, bps), p.decision.send)),
        sends,
      )
    })
  }
})

describe('downlink fall-back', () => {
  const CASES: [name: string, samples: [number, Quality][], want: string[]][] = [
    [
      'down after 3 s of poor',
      [
        [0, 'poor'],
        [2_999, 'lost'],
        [3_000, 'poor'],
      ],
      ['up', 'up', 'down'],
    ],
    [
      '"unknown" between poor samples resets the timer',
      [
        [0, 'poor'],
        [2_000, 'unknown'],
        [3_000, 'poor'],
        [5_999, 'poor'],
        [6_000, 'poor'],
      ],
      ['up', 'up', 'up', 'up', 'down'],
    ],
    [
      'up again only after 10 s of good',
      [
        [0, 'poor'],
        [3_000, 'poor'],
        [4_000, 'good'],
        [13_999, 'excellent'],
        [14_000, 'good'],
      ],
      ['up', 'down', 'down', 'down', 'up'],
    ],
    [
      'while down, "unknown" resets the wait',
      [
        [0, 'lost'],
        [3_000, 'lost'],
        [4_000, 'good'],
        [9_000, 'unknown'],
        [14_000, 'good'],
        [23_999, 'good'],
        [24_000, 'good'],
      ],
      ['up', 'down', 'down', 'down', 'down', 'down', 'up'],
    ],
  ]
  for (const [name, samples, want] of CASES) {
    test(name, () => {
      const f = downlinkFallback()
      assert.deepEqual(
        samples.map(([t, q]) => f(t, q)),
        want,
      )
    })
  }
})

describe('gridShape for 1 to 9 tiles', () => {
  // A wide area (1000 x 600 less the 6-pixel margin, 16:9 tiles) and a tall one (400 x 800, 3:4 tiles).
  const WIDE = ['1x1', '1x2', '2x2', '2x2', '2x3', '2x3', '3x3', '3x3', '3x3']
  const TALL = ['1x1', '1x2', '1x3', '2x2', '2x3', '2x3', '2x4', '2x4', '3x3']
  for (const [name, w, h, aspect, want] of [
    ['wide', 994, 594, 16 / 9, WIDE],
    ['tall', 394, 794, 0.75, TALL],
  ] as const) {
    test(name, () => {
      for (let n = 1; n <= 9; n++) {
        const g = gridShape(n, w, h, aspect)
        assert.equal(`${g.columns}x${g.rows}`, want[n - 1], `${n} tiles`)
        assert.ok(g.columns * g.tileWidth <= w + 1e-9 && g.rows * g.tileHeight <= h + 1e-9, `${n} tiles fit`)
        assert.ok(Math.abs(g.tileWidth / g.tileHeight - aspect) < 1e-9, `${n} tiles keep the aspect`)
      }
    })
  }

  test('a tile of a wide area with 2 tiles: stacked tiles are larger than side by side', () => {
    const g = gridShape(2, 994, 594, 16 / 9)
    assert.equal(g.tileHeight, 297)
    assert.ok(Math.abs(g.tileWidth - 528) < 0.01)
  })
})

describe('visibleTiles', () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `p${i + 1}`)

  test('everyone fits: all in tile order with the user last', () => {
    assert.deepEqual(visibleTiles(['me', ...ids(8)], ['p3'], 'me', 9), { shown: [...ids(8), 'me'], hidden: 0 })
  })

  test('12 in the call with 3 recent speakers: those 3 and the first 5 others in tile order, then the user; 3 hidden', () => {
    const got = visibleTiles(['me', ...ids(11)], ['p10', 'me', 'p7', 'gone', 'p11'], 'me', 9)
    assert.deepEqual(got, { shown: ['p1', 'p2', 'p3', 'p4', 'p5', 'p7', 'p10', 'p11', 'me'], hidden: 3 })
  })

  test('more recent speakers than room: the most recent ones win', () => {
    const speakers = ['p11', 'p10', 'p9', 'p8', 'p7', 'p6', 'p5', 'p4', 'p3']
    assert.deepEqual(visibleTiles(['me', ...ids(11)], speakers, 'me', 9).shown, ['p4', 'p5', 'p6', 'p7', 'p8', 'p9', 'p10', 'p11', 'me'])
  })
})

describe('speakerMain', () => {
  const tiles = ['me', 'p1', 'p2', 'p3'].map((identity) => ({ identity, isLocal: identity === 'me' }))
  const CASES: [name: string, shown: typeof tiles, recent: string[], want: string | null][] = [
    ['the most recent speaker other than the user', tiles, ['me', 'p3', 'p2'], 'p3'],
    ['a recent speaker not shown is passed over', tiles.slice(0, 3), ['p3', 'p2'], 'p2'],
    ['nobody spoke: the first other participant', tiles, [], 'p1'],
    ['alone: the user', tiles.slice(0, 1), ['me'], 'me'],
    ['no tiles', [], [], null],
  ]
  for (const [name, shown, recent, want] of CASES) test(name, () => assert.equal(speakerMain(shown, recent, 'me')?.identity ?? null, want))
})
