// Test code only: reading what a page stored sealed, with the data key from wherever the page keeps
// it (the keychain inside the desktop shell, the page's own storage in a plain browser).
import type { Page } from 'playwright-core'
import { dataKeyName, importDataKey, openText } from '@/shared/lib/sealed-storage'

/** The opened value of `key` of `userId`, given the data key's stored text; null when it does not open. */
export async function openStored(rawKey: unknown, userId: string, key: string, stored: string | null): Promise<string | null> {
  if (typeof rawKey !== 'string' || stored === null) return null
  const dataKey = await importDataKey(new Uint8Array(Buffer.from(rawKey, 'base64url')))
  return openText(dataKey, userId, key, stored)
}

/** The opened value of `key` in a browser page that keeps the data key in its own storage. */
export async function openedInPage(page: Page, userId: string, key: string): Promise<string | null> {
  const [rawKey, stored] = await page.evaluate(
    ([k, name]) => [localStorage.getItem(name!), localStorage.getItem(k!)],
    [key, dataKeyName(userId)],
  )
  return openStored(rawKey, userId, key, stored)
}
