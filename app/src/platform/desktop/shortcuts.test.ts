import { test } from 'node:test'
import assert from 'node:assert/strict'
import { isMacPlatform, shortcutFor, type Shortcut, type ShortcutKeyEvent } from './shortcuts'

function press(key: string, code: string, mods: Partial<ShortcutKeyEvent> & { altGraph?: boolean } = {}): ShortcutKeyEvent {
  const { altGraph = false, ...rest } = mods
  return {
    key,
    code,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    getModifierState: (k) => k === 'AltGraph' && altGraph,
    ...rest,
  }
}

const ctrl = { ctrlKey: true }
const cmd = { metaKey: true }

test('shortcutFor: the desktop table on Linux/Windows and on macOS', () => {
  const cases: [string, ShortcutKeyEvent, boolean, Shortcut | null][] = [
    ['ctrl+n', press('n', 'KeyN', ctrl), false, { kind: 'newChat' }],
    ['ctrl+n by code on another layout', press('т', 'KeyN', ctrl), false, { kind: 'newChat' }],
    ['ctrl+n by key on a remapped layout', press('n', 'KeyB', ctrl), false, { kind: 'newChat' }],
    ['ctrl+comma', press(',', 'Comma', ctrl), false, { kind: 'settings' }],
    ['ctrl+1', press('1', 'Digit1', ctrl), false, { kind: 'openChat', index: 0 }],
    ['ctrl+9', press('9', 'Digit9', ctrl), false, { kind: 'openChat', index: 8 }],
    ['ctrl+digit by code (AZERTY)', press('&', 'Digit1', ctrl), false, { kind: 'openChat', index: 0 }],
    ['ctrl+5 on the number pad', press('5', 'Numpad5', ctrl), false, { kind: 'openChat', index: 4 }],
    ['ctrl+0 is nothing', press('0', 'Digit0', ctrl), false, null],
    ['ctrl+shift+n', press('N', 'KeyN', { ...ctrl, shiftKey: true }), false, null],
    ['ctrl+alt+n', press('n', 'KeyN', { ...ctrl, altKey: true }), false, null],
    ['altgraph+n', press('n', 'KeyN', { ...ctrl, altGraph: true }), false, null],
    ['ctrl+meta+n', press('n', 'KeyN', { ...ctrl, ...cmd }), false, null],
    ['meta+n off the Mac', press('n', 'KeyN', cmd), false, null],
    ['ctrl+other key', press('k', 'KeyK', ctrl), false, null],
    ['plain n', press('n', 'KeyN'), false, null],
    ['esc', press('Escape', 'Escape'), false, { kind: 'back' }],
    ['shift+esc', press('Escape', 'Escape', { shiftKey: true }), false, { kind: 'back' }],
    ['alt+esc', press('Escape', 'Escape', { altKey: true }), false, null],
    ['meta+esc', press('Escape', 'Escape', cmd), false, null],
    ['ctrl+esc', press('Escape', 'Escape', ctrl), false, null],
    ['mac: cmd+n', press('n', 'KeyN', cmd), true, { kind: 'newChat' }],
    ['mac: cmd+3', press('3', 'Digit3', cmd), true, { kind: 'openChat', index: 2 }],
    ['mac: ctrl+n', press('n', 'KeyN', ctrl), true, null],
    ['mac: cmd+ctrl+n', press('n', 'KeyN', { ...ctrl, ...cmd }), true, null],
    ['mac: esc', press('Escape', 'Escape'), true, { kind: 'back' }],
  ]
  for (const [name, event, mac, want] of cases) assert.deepEqual(shortcutFor(event, mac), want, name)
})

test('isMacPlatform', () => {
  assert.equal(isMacPlatform('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15'), true)
  assert.equal(isMacPlatform('Mozilla/5.0 (Macintosh; PPC)'), true)
  assert.equal(isMacPlatform('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15'), false)
  assert.equal(isMacPlatform('Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120'), false)
})
