// Benchmark: a 64 MiB file uploaded by the page's upload manager with the XHR transport in Chromium to
// the test server over loopback HTTPS, with the default concurrency and part size. Prints the
// throughput and the longest main-thread task of each run. Run: node --import tsx scripts/bench-upload.ts [runs]
import type { UploadRun } from '../test/page/uploads/entry'
import { openUploadPage } from '../test/page/uploads/harness'

const SIZE = 64 * 1024 * 1024
const runs = Number(process.argv[2] ?? 3)

const p = await openUploadPage()
try {
  const results: UploadRun[] = []
  for (let i = 0; i < runs; i++) {
    await p.page.evaluate(
      (size) => (globalThis as unknown as { uploadPage: { prepare(n: number): Promise<void> } }).uploadPage.prepare(size),
      SIZE,
    )
    const run = await p.page.evaluate(
      ([origin, token, size, key]) =>
        (globalThis as unknown as { uploadPage: { upload(...a: unknown[]): Promise<UploadRun> } }).uploadPage.upload(
          origin,
          token,
          size,
          key,
        ),
      [p.h.origin, p.token, SIZE, `bench-${i}`] as const,
    )
    const stored = p.h.server.store.files.get(run.fileId)
    if (stored?.extra.sha256 !== run.digest) throw new Error('the uploaded file differs from the source')
    p.h.server.store.files.delete(run.fileId)
    results.push(run)
    const mbps = SIZE / 1e6 / (run.ms / 1000)
    console.log(
      `run ${i + 1}: ${run.ms.toFixed(0)} ms, ${mbps.toFixed(1)} MB/s, longest task ${run.longestTaskMs.toFixed(0)} ms` +
        ` (browser long-task entries; 0 = none over 50 ms), longest timer gap ${run.longestGapMs.toFixed(0)} ms`,
    )
  }
  const best = Math.min(...results.map((r) => r.ms))
  const worstTask = Math.max(...results.map((r) => r.longestTaskMs))
  console.log(`best ${(SIZE / 1e6 / (best / 1000)).toFixed(1)} MB/s; longest task over all runs ${worstTask.toFixed(0)} ms`)
} finally {
  await p.close()
}
