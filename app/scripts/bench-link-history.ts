// Benchmark: the time from the phone's approval to the desktop signed in (token in the keychain) with
// a 5 MB history, over loopback: the new device on vesket-core-host's link commands, the approving
// flow in this process, the test server over HTTPS. Run:
//   VESKET_CORE_HOST=<build>/desktop/vesket-core-host node --import tsx scripts/bench-link-history.ts [runs]
import { startHarness } from '../../testserver/src/testing'
import { CoreHost, freshHome, startKeyring } from '../test/support/core-host'
import { memoryValues } from '../test/support/memory-values'
import { keychainStorage } from '@/platform/desktop/secure-storage'
import { approveLink, approvingE2E } from '@/features/link/approve'
import { parseLinkCode } from '@/features/link/link-code'
import { linkKeysOver } from '@/features/link/native-keys'
import { linkAsNewDevice, newDeviceE2E } from '@/features/link/new-device'
import { httpLinkServer } from '@/features/link/server'

const runs = Number(process.argv[2] ?? 5)
const HISTORY_BYTES = 5 * 1024 * 1024

const h = await startHarness()
const keyring = await startKeyring()
const home = freshHome()
const host = new CoreHost({ PATH: process.env.PATH, HOME: home.home, XDG_DATA_HOME: home.dataHome, ...keyring.env })
const keychain = keychainStorage(host.invoke)
const times: number[] = []
try {
  for (let i = 0; i < runs; i++) {
    const phone = await h.user()
    // 50 chats of about 100 KB of cached message pages each, plus the chat list
    const caches: Record<string, string> = { [`zelk.cache.chats.${phone.userId}`]: '[]' }
    const perChat = Math.floor(HISTORY_BYTES / 50)
    for (let c = 0; c < 50; c++) caches[`zelk.cache.msgs.${phone.userId}.chat-${c}`] = 'م'.repeat(perChat / 2)
    const server = (token: string | null) => httpLinkServer({ baseUrl: h.origin, sessionToken: () => token, fetch: h.fetch })
    const values = memoryValues()
    let approvedAt = 0
    const signedIn = linkAsNewDevice({
      server: server(null),
      e2e: newDeviceE2E(values),
      keys: linkKeysOver(host.invoke),
      name: 'bench',
      platform: 'windows',
      onCode: (url) => {
        approvedAt = performance.now()
        void approveLink({
          server: server(phone.token),
          e2e: approvingE2E(phone.userId, memoryValues(caches)),
          code: parseLinkCode(url)!,
          userId: phone.userId,
        })
      },
    }).then(async (result) => {
      if (result.history.result !== 'imported') throw new Error('history failed')
      await keychain.secureSet('zelk.token', result.token)
      return result
    })
    const result = await signedIn
    times.push(performance.now() - approvedAt)
    if (i === 0) console.log(`history: ${result.history.bytes} bytes, ${values.map.size} entries`)
  }
} finally {
  await host.close()
  home.remove()
  await keyring.stop()
  await h.close()
}
times.sort((a, b) => a - b)
console.log(
  `approval to signed in, ${runs} runs: median ${times[Math.floor(runs / 2)]!.toFixed(0)} ms, min ${times[0]!.toFixed(0)} ms, max ${times.at(-1)!.toFixed(0)} ms`,
)
