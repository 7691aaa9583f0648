// The one wait of the tests (the app's, the test server's and the end-to-end ones): asks a probe again
// and again until its answer will do, then hands that answer back. Plain JavaScript, so that node runs
// it without a TypeScript loader too; wait.d.mts gives its types.

const FIRST_PAUSE_MS = 5;
const LONGEST_PAUSE_MS = 50;

function shown(value) {
  if (value instanceof Error) return value.message;
  try {
    const text = JSON.stringify(value);
    return text === undefined ? String(value) : text.length > 500 ? `${text.slice(0, 500)}…` : text;
  } catch {
    return String(value);
  }
}

/**
 * Asks `probe` until its answer is truthy (or, with `until`, until `until(answer)` holds) and returns
 * that answer. A probe that throws has not answered yet. After `timeoutMs` (60 s) it fails naming `what`
 * and the last answer or error. It asks at once, then after pauses that grow from 5 ms to 50 ms and are
 * never shorter than the probe itself took: a quick change is seen quickly, and a costly probe (a
 * process, a page round trip) runs at most half the time on a loaded machine.
 */
export async function waitFor(probe, what, options = {}) {
  const { timeoutMs = 60_000, until } = typeof options === 'number' ? { timeoutMs: options } : options;
  const deadline = Date.now() + timeoutMs;
  let pause = FIRST_PAUSE_MS;
  let last;
  for (;;) {
    const asked = Date.now();
    try {
      last = await probe();
      if (until ? until(last) : last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what} (last: ${shown(last)})`, { cause: last });
    }
    await new Promise((resolve) => setTimeout(resolve, Math.max(pause, Date.now() - asked)));
    pause = Math.min(pause * 2, LONGEST_PAUSE_MS);
  }
}
