// What the tests that drive the server through the page's API client start from: one server for the
// test file, people signed in with the test client, and the check that a call is refused.
import assert from 'node:assert/strict'
import { after, before } from 'node:test'
import { TestClient } from '../src/test-client.ts'
import { ApiError } from '../../app/src/platform/api/errors.ts'
import type { ServerOptions } from '../src/server.ts'
import { startHarness, type Harness } from '../src/testing.ts'

/**
 * A server started before the file's first test and closed after its last. The answer stands for it
 * from the first test on (using it earlier throws).
 */
export function harnessForFile(options: ServerOptions = {}): Harness {
  let started: Harness | null = null
  before(async () => {
    started = await startHarness(options)
  })
  after(() => started?.close())
  const live = (): Harness => {
    if (!started) throw new Error('the test server starts before the first test')
    return started
  }
  return {
    get server() {
      return live().server
    },
    get origin() {
      return live().origin
    },
    get fetch() {
      return live().fetch
    },
    get WebSocket() {
      return live().WebSocket
    },
    control: (method, path, body) => live().control(method, path, body),
    user: (name) => live().user(name),
    log: () => live().log(),
    clearLog: () => live().clearLog(),
    close: () => live().close(),
  }
}

export interface ApiPerson {
  id: string
  phone: string
  token: string
  api: TestClient
}

/** A new user with a session and the page's client; a platform role other than "user" is given to them. */
export async function apiPerson(h: Harness, name: string, platformRole = 'user'): Promise<ApiPerson> {
  const u = await h.user(name)
  if (platformRole !== 'user') await h.control('POST', 'account', { userId: u.userId, platformRole })
  return { id: u.userId, phone: u.phone, token: u.token, api: new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch }) }
}

/** Asserts that `run` fails with the server's refusal `status` and `code` (`name` says which case). */
export async function refused(run: Promise<unknown>, status: number, code: string, name = ''): Promise<void> {
  await assert.rejects(run, (err: unknown) => {
    assert.ok(err instanceof ApiError, String(err))
    assert.deepEqual([err.status, err.code], [status, code], name)
    return true
  })
}
