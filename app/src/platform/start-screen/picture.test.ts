import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readPicture, type StartPicture } from './picture'

const NOW = { build: '/_expo/static/js/web/index-1.js', lang: 'ar', w: 1100, h: 760 }
const GOOD: StartPicture = {
  v: 1,
  screen: 'chats',
  build: NOW.build,
  lang: 'ar',
  dir: 'rtl',
  w: 1100,
  h: 760,
  css: '.a{}',
  html: '<div></div>',
}

test('a kept picture is shown only on the build, language and window size it was taken in', () => {
  const cases: [string, string | null, Partial<typeof NOW>, boolean][] = [
    ['as taken', JSON.stringify(GOOD), {}, true],
    ['nothing kept', null, {}, false],
    ['not JSON', '{"v":1,', {}, false],
    ['another version', JSON.stringify({ ...GOOD, v: 2 }), {}, false],
    ['an unknown screen', JSON.stringify({ ...GOOD, screen: 'settings' }), {}, false],
    ['no markup', JSON.stringify({ ...GOOD, html: undefined }), {}, false],
    ['a direction that is not one', JSON.stringify({ ...GOOD, dir: 'auto' }), {}, false],
    ['another build of the page', JSON.stringify(GOOD), { build: '/_expo/static/js/web/index-2.js' }, false],
    ['a page that is not an export', JSON.stringify(GOOD), { build: null as unknown as string }, false],
    ['another language', JSON.stringify(GOOD), { lang: 'en' }, false],
    ['another width', JSON.stringify(GOOD), { w: 1000 }, false],
    ['another height', JSON.stringify(GOOD), { h: 700 }, false],
  ]
  for (const [name, text, change, shown] of cases) {
    assert.equal(readPicture(text, { ...NOW, ...change }) !== null, shown, name)
  }
})
