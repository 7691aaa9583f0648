// Nothing the user sent is lost when the program dies: texts written in the real desktop window's
// composer into a plain chat and an end-to-end encrypted chat, while the whole process tree (the
// program and its web processes) is killed with SIGKILL and started again on the same home.
//
// 1. A kill 50 ms after the send, on each road, while the server holds the post unanswered: once the
//    composer has let go of the text, the restart sends it, exactly once.
// 2. A kill run: series of bursts of texts across both chats while the server fails, delays, hangs
//    and drops the message posts (plain and sealed), each series ended by a SIGKILL at a random moment;
//    then the faults are lifted and the window restarted once more. Every text the composer let go of
//    is on the server and on the other device exactly once; a text caught by the kill in the middle of
//    its send is there at most once. KILL_SERIES sets the number of series (3 by default).
//
// How to run it alone: the top of harness.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { importTs, processTree, q, Session, sleep, startTestServer, waitFor } from './harness.mjs';

const SERIES = Number(process.env.KILL_SERIES ?? 3);
const SEED = Number(process.env.KILL_SEED ?? 20260301);

const { EngineWorld } = await importTs('app/test/support/mls-engine.ts');
const { requireCoreHost } = await importTs('app/test/support/core-host.ts');
const { TestClient } = await importTs('testserver/src/test-client.ts');

let server;
let h;
let world;
let session;
let desktop;
let me;
let peer;
let tom;
let tomApi;
let mlsChat;
let plainChat;

/** A seeded generator (mulberry32), so that a run's kill moments replay. */
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(SEED);

const page = (script) => desktop.eval(script);

/** SIGKILL of the program and its web processes at once, as an OOM or cgroup kill does. */
async function killAll() {
  const tree = processTree(desktop.child.pid);
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  desktop.closeEvaluator();
  await waitFor(() => desktop.exit !== null, 'the program killed');
  await waitFor(() => tree.every((pid) => !existsSync(`/proc/${pid}`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'))), 'the web processes killed');
  return tree.length;
}

/** Starts the window on the same home (the session comes back from the keychain) and opens the chat list. */
async function startWindow() {
  desktop = await session.start();
}

async function openChat(chatId) {
  await waitFor(() => page(`(() => { const row = ${q(`chat-row-${chatId}`)}; row?.click(); return row !== null })()`), 'the chat row', 90000);
  // Only the open chat's composer: a screen that was replaced may stay in the document for a moment.
  await waitFor(
    () => page(`location.pathname.endsWith(${JSON.stringify(chatId)}) && document.querySelectorAll('[data-testid="composer-input"]').length === 1`),
    'the chat open',
    90000,
  );
}

/**
 * Writes a text into the open chat's composer and presses Enter; answers the milliseconds until the
 * composer let go of the text (cleared), or -1 when it still holds it after 20 s.
 */
function writeAndSend(text) {
  return page(`(async () => {
    const el = ${q('composer-input')};
    const tick = (ms) => new Promise((r) => setTimeout(r, ms));
    el.focus();
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, ${JSON.stringify(text)});
    el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: ${JSON.stringify(text)} }));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const t0 = performance.now();
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true, cancelable: true }));
    while (el.value !== '') {
      if (performance.now() - t0 > 20000) return -1;
      await tick(1);
    }
    return performance.now() - t0;
  })()`);
}

/** The texts of a plain chat on the server, oldest first. */
const plainOnServer = () => h.server.store.chats.get(plainChat.id).messages.filter((m) => m.clientId && m.body).map((m) => m.body);

/** The window's texts in the encrypted chat as the other device reads them, oldest first. */
async function mlsOnPeer() {
  await peer.chats.sync(mlsChat.id);
  return (await peer.chats.history(mlsChat.id)).filter((e) => e.kind === 'text' && !e.mine).map((e) => e.text);
}

/** The window's messages in the encrypted chat on the server (their bodies are ciphertext). */
const mlsOnServer = () => h.server.store.chats.get(mlsChat.id).messages.filter((m) => m.kind === 'mls' && !m.clientId?.startsWith('sara-')).length;

const count = (list, text) => list.filter((t) => t === text).length;

before(async () => {
  requireCoreHost();
  server = await startTestServer();
  h = server.h;
  world = new EngineWorld(h);
  await world.open();
  session = await Session.open(server, { watcher: false });

  me = await h.user('Mina');
  const sara = await world.user('Sara');
  peer = await world.device('sara', sara);
  tom = await h.user('Tom');

  // The plain chat exists before the window signs in: a chat that appears while the window is
  // connected is taken up by its chat engine as an encrypted one.
  tomApi = new TestClient(tom.token, { baseUrl: h.origin, fetch: h.fetch });
  plainChat = await tomApi.direct(me.userId);

  await startWindow();
  await desktop.signIn(me, { lang: 'en' });
  await waitFor(() => {
    const d = [...h.server.store.mls.devices.values()].find((x) => x.userId === me.userId);
    return d && d.keyPackages.length > 0;
  }, "the window's MLS device", 90000);
  mlsChat = await peer.api.call('POST', '/chats/direct', { userId: me.userId });
  await world.topUp(peer);
  await peer.chats.sync(mlsChat.id);
  assert.equal(peer.chats.status(mlsChat.id), 'ready');
  await openChat(mlsChat.id);
  await waitFor(() => page(`${q('composer-input')} !== null && ${q('attach')} === null`), 'the composer of the encrypted chat', 90000);
});

after(async () => {
  await session?.close();
  await world?.close();
  await server?.close();
});

test('a text the composer let go of outlives a SIGKILL of the whole process tree 50 ms after the send, on both roads', async () => {
  for (const road of ['plain', 'mls']) {
    const chat = road === 'plain' ? plainChat : mlsChat;
    await openChat(chat.id);
    const text = `kept through the kill (${road})`;
    // The post never answers, so the text can only come back from what the window stored.
    await h.control('POST', 'net/rules', {
      rules: [`/chats/${chat.id}/messages`, `/sealed/chats/${chat.id}/messages`].map((p) => ({ method: 'POST', path: p, action: 'hang' })),
    });
    const sentAt = Date.now();
    const cleared = await writeAndSend(text);
    assert.ok(cleared >= 0, 'the composer let go of the text');
    await sleep(Math.max(0, 50 - (Date.now() - sentAt)));
    await killAll();
    console.log(`${road}: composer cleared after ${cleared.toFixed(1)} ms, killed ${Date.now() - sentAt} ms after the send`);
    await h.control('DELETE', 'net/rules');
    await startWindow();
    if (road === 'plain') {
      await waitFor(() => count(plainOnServer(), text) > 0, 'the text on the server after the restart', 90000);
      assert.equal(count(plainOnServer(), text), 1);
    } else {
      await waitFor(async () => count(await mlsOnPeer(), text) > 0, 'the text on the other device after the restart', 90000);
      assert.equal(count(await mlsOnPeer(), text), 1);
    }
  }
});

test(`a kill run: ${SERIES} series of bursts under faults, each ended by a SIGKILL at a random moment`, async () => {
  const FAULTS = ['/chats/*/messages', '/sealed/chats/*/messages'].flatMap((p) => [
    { method: 'POST', path: p, action: 'fail', status: 500, chance: 0.1 },
    { method: 'POST', path: p, action: 'fail', status: 503, chance: 0.05 },
    { method: 'POST', path: p, action: 'drop', chance: 0.1 },
    { method: 'POST', path: p, action: 'hang', chance: 0.04 },
    { method: 'POST', path: p, action: 'delay', ms: 700, chance: 0.1 },
  ]);
  const accepted = { plain: [], mls: [] };
  const caught = { plain: [], mls: [] };
  let kills = 0;
  let processes = 0;
  try {
    await h.control('POST', 'net/seed', { seed: SEED });
    await h.control('POST', 'net/rules', { rules: FAULTS });
    for (let series = 0; series < SERIES; series++) {
      if (desktop.exit) await startWindow();
      // The kill comes at a random moment within the series' bursts.
      const killAfter = 1500 + Math.floor(random() * 6000);
      const started = Date.now();
      let killing = null;
      let n = 0;
      while (!killing) {
        for (const road of ['plain', 'mls']) {
          if (killing) break;
          try {
            await openChat(road === 'plain' ? plainChat.id : mlsChat.id);
          } catch (err) {
            if (killing) break;
            throw err;
          }
          const burst = 2 + Math.floor(random() * 4);
          for (let i = 0; i < burst && !killing; i++) {
            const text = `s${series}-${road}-${n++}`;
            if (!killing && Date.now() - started >= killAfter) {
              killing = killAll();
            }
            // The kill lands while this text is on its way (or between texts).
            const timer = setTimeout(() => (killing ??= killAll()), Math.max(0, killAfter - (Date.now() - started)));
            let cleared = -1;
            try {
              cleared = await writeAndSend(text);
            } catch {
              caught[road].push(text);
              clearTimeout(timer);
              break;
            }
            clearTimeout(timer);
            if (cleared >= 0) accepted[road].push(text);
            else caught[road].push(text);
          }
        }
      }
      processes += await killing;
      kills++;
    }
  } finally {
    await h.control('DELETE', 'net/rules');
  }

  // Faults lifted: the restarted window sends what it still holds.
  await startWindow();
  const allPlain = [...accepted.plain, ...caught.plain];
  const allMls = [...accepted.mls, ...caught.mls];
  await waitFor(() => accepted.plain.every((t) => count(plainOnServer(), t) > 0), 'every accepted plain text on the server', 300000).catch((err) => {
    console.log(`missing: ${JSON.stringify(accepted.plain.filter((t) => count(plainOnServer(), t) === 0))}`);
    throw err;
  });
  await waitFor(async () => {
    const texts = await mlsOnPeer();
    return accepted.mls.every((t) => count(texts, t) > 0);
  }, 'every accepted encrypted text on the other device', 300000);
  // The outbox is empty once the window has sent what it held: nothing more can arrive after.
  await openChat(plainChat.id);
  const nothingQueued = `!document.querySelector('[data-testid="waiting"], [data-testid="failed"]')`;
  await waitFor(() => page(nothingQueued), 'nothing left queued in the plain chat', 300000);
  await openChat(mlsChat.id);
  await waitFor(() => page(nothingQueued), 'nothing left queued in the encrypted chat', 300000);

  const server = plainOnServer();
  const tomSees = [];
  for (let before = null; ; ) {
    const pageOf = await tomApi.messages(plainChat.id, before);
    tomSees.unshift(...pageOf.map((m) => m.body));
    if (pageOf.length === 0 || pageOf[0].seq === 1) break;
    before = pageOf[0].seq;
  }
  const peerSees = await mlsOnPeer();
  const lost = [...accepted.plain.filter((t) => count(server, t) === 0), ...accepted.mls.filter((t) => count(peerSees, t) === 0)];
  const doubled = [...allPlain.filter((t) => count(server, t) > 1 || count(tomSees, t) > 1), ...allMls.filter((t) => count(peerSees, t) > 1)];
  const figures = {
    series: kills,
    processesKilled: processes,
    acceptedPlain: accepted.plain.length,
    acceptedMls: accepted.mls.length,
    caughtByKill: caught.plain.length + caught.mls.length,
    onServerPlain: allPlain.filter((t) => count(server, t) === 1).length,
    seenByPlainPeer: allPlain.filter((t) => count(tomSees, t) === 1).length,
    onServerMls: mlsOnServer(),
    onOtherDeviceMls: allMls.filter((t) => count(peerSees, t) === 1).length,
    lost: lost.length,
    duplicated: doubled.length,
  };
  console.log(`kill run: ${JSON.stringify(figures)}`);
  assert.deepEqual(lost, [], 'no accepted text is lost');
  assert.deepEqual(doubled, [], 'no text arrives twice');
  assert.equal(mlsOnServer(), peerSees.length, "each of the window's encrypted messages on the server is a text the other device reads");
  assert.ok(accepted.plain.length + accepted.mls.length >= SERIES * 2, 'the run sent texts');
});
