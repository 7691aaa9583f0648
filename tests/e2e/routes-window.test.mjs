// Every route of the page opened in the real desktop window, in Arabic and in English: each draws its
// screen's marker, and pressing the button that leads on reaches the route it should. The signed-out
// routes come first, before the window has a session; then the demo account, made an administrator,
// walks every signed-in route (its shops, school, classes and channels give each route something to
// show). The window's console is watched through WebKit's inspector the whole time: an uncaught
// script error in any route fails the test.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { importTs, root, waitFor, windowTest } from './harness.mjs';

/**
 * One lasting connection to the window's page through WebKit's inspector: evaluates expressions and
 * keeps every console message of level "error" (its source tells an uncaught exception, "javascript",
 * from a console.error call). A load may put the page in a new target; the console is enabled in
 * each, and the engine replays what was logged before.
 */
class WindowPage {
  static async connect(address) {
    const socket = await waitFor(async () => {
      try {
        const html = await (await fetch(`http://${address}/`)).text();
        for (const row of html.split('<tr>').slice(1)) {
          const url = /class="targeturl">([^<]*)</.exec(row)?.[1] ?? '';
          const ws = /ws=' \+ window\.location\.host \+ '([^']+)'/.exec(row)?.[1];
          if (ws && url.startsWith('webshell://localhost/')) return ws;
        }
      } catch {
        // the inspector is not listening yet
      }
      return null;
    }, 'an inspectable page', 90000);
    const page = new WindowPage(`ws://${address}${socket}`);
    await page.opened;
    await waitFor(() => page.target !== null, 'the page target', 90000);
    return page;
  }

  constructor(url) {
    this.ws = new WebSocket(url);
    this.nextId = 1;
    this.pending = new Map();
    this.target = null;
    this.errors = [];
    this.opened = new Promise((resolve, reject) => {
      this.ws.addEventListener('open', resolve);
      this.ws.addEventListener('error', () => reject(new Error('cannot connect to the inspector')));
    });
    this.ws.addEventListener('message', (event) => {
      const message = JSON.parse(event.data);
      if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
        this.target = message.params.targetInfo.targetId;
        void this.send('Console.enable', {});
      } else if (message.method === 'Target.targetDestroyed' && message.params.targetId === this.target) {
        this.target = null;
        for (const resolve of this.pending.values()) resolve({ error: { message: 'the page target went away' } });
        this.pending.clear();
      } else if (message.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(message.params.message);
        if (inner.method === 'Console.messageAdded') {
          const m = inner.params.message;
          if (m.level === 'error') this.errors.push({ source: m.source, text: m.text, url: m.url ?? '', line: m.line ?? 0 });
        } else if (inner.id !== undefined) {
          this.pending.get(inner.id)?.(inner);
          this.pending.delete(inner.id);
        }
      }
    });
  }

  send(method, params) {
    if (this.target === null) return Promise.resolve({ error: { message: 'no page target' } });
    return new Promise((resolve) => {
      const id = this.nextId++;
      this.pending.set(id, resolve);
      const message = JSON.stringify({ id, method, params });
      this.ws.send(JSON.stringify({ id: this.nextId++, method: 'Target.sendMessageToTarget', params: { targetId: this.target, message } }));
    });
  }

  /** The JSON value of a synchronous expression; throws when it threw or the page was between loads. */
  async eval(expression) {
    const answer = await this.send('Runtime.evaluate', { expression, returnByValue: true });
    if (answer.error) throw new Error(answer.error.message);
    const { result, wasThrown } = answer.result;
    if (wasThrown) throw new Error(`the script threw: ${result.description ?? JSON.stringify(result.value)}`);
    return result.value ?? null;
  }

  /** Like eval, but a page between loads answers null. */
  async peek(expression) {
    try {
      return await this.eval(expression);
    } catch (err) {
      if (/target|between loads/.test(String(err.message))) return null;
      throw err;
    }
  }

  /** The uncaught script errors seen so far. */
  uncaught() {
    return this.errors.filter((e) => e.source === 'javascript');
  }

  close() {
    this.ws.close();
  }
}

let server;
let demo;
let desktop;
let page;
const ids = {};

const call = (method, p, body, token) => server.call(method, p, body, token);

// An element by its test id; "name-*" is any id that begins with "name-".
const q = (testId) =>
  testId.endsWith('*')
    ? `document.querySelector('[data-testid^=${JSON.stringify(testId.slice(0, -1))}]')`
    : `document.querySelector('[data-testid=${JSON.stringify(testId)}]')`;
const here = () => page.peek('decodeURIComponent(location.pathname)');

/** Waits until the page shows `path` and one of the markers (a screen that loads its code first shows neither). */
async function shows(path, markers, what) {
  const any = markers.map((m) => `${q(m)} !== null`).join(' || ');
  await waitFor(async () => (await here()) === path && (await page.peek(`(${any}) && ${q('loading')} === null`)) === true, what, 90000);
  assert.equal(await page.eval(`${q('screen-load-failed')} === null`), true, `${what}: the screen's code did not load`);
}

/** Loads `path` afresh in the window, as a link or a typed address would. */
async function load(path) {
  await page.eval(`location.assign(${JSON.stringify(path)}); 1`);
  await waitFor(async () => (await page.peek('document.readyState')) === 'complete' && (await here()) !== null, `${path} loaded`, 90000);
}

/** Presses a button of the page (the last one with this test id: the open screen's, not the list pane's). */
async function press(testId) {
  await waitFor(
    () => page.peek(`(() => { const all = document.querySelectorAll('[data-testid=${JSON.stringify(testId)}]'); const el = all[all.length - 1]; el?.click(); return !!el })()`),
    `the button ${testId}`,
    90000,
  );
}

/**
 * Every signed-in route: the path to load, the markers its screen draws (any one of them), and the
 * button that leads on with the route it leads to (and the marker to see there). A route with `then`
 * presses one more button there: [button, path, marker].
 */
function signedInRoutes() {
  const r = (path, markers, button, next, nextMarker, then) => ({ path, markers, button, next, nextMarker, then });
  const { me, group, channel, direct, shop, school, cls, joinToken } = ids;
  return [
    r('/', [`chat-row-${group}`], 'open-settings', '/settings', 'admin'),
    r('/settings', ['admin'], 'admin', '/admin', 'screen-admin'),
    r('/bots', ['bots-screen'], 'back', '/settings', 'admin'),
    r('/admin', ['screen-admin'], 'back', '/settings', 'admin'),
    r('/transparency', ['screen-transparency'], 'back', '/settings', 'admin'),
    r('/limits', ['screen-limits'], 'back', '/settings', 'admin'),
    r('/link', ['link-paste'], 'link-paste-go', '/link', 'link-paste'),
    r('/new', ['join-by-link'], 'back', '/', `chat-row-${group}`),
    r('/find-friends', ['ff-phone-only', 'invite-panel'], 'back', '/settings', 'admin'),
    r('/spaces', ['to-directory'], 'to-directory', '/directory', 'pro-*'),
    r('/directory', ['pro-*'], 'back', '/spaces', 'to-directory'),
    r('/channels', ['channel-list'], 'back', '/spaces', 'to-directory'),
    r(`/org/${shop}`, ['shop-tools'], 'shop-tools', `/business/${shop}`, 'business-tools'),
    r(`/business/${shop}`, ['business-tools'], 'back', `/org/${shop}`, 'shop-tools'),
    r('/school-setup', ['school-setup'], 'back', '/spaces', 'to-directory'),
    r(`/class/${school}/${cls}`, ['class-screen'], 'back', `/org/${school}`, 'org'),
    r(`/chat/${group}`, ['chat-menu'], 'chat-menu', `/chat/${group}`, 'menu-members', ['menu-members', `/members/${group}`, 'add-members']),
    r(`/members/${group}`, ['add-members'], 'back', `/chat/${group}`, 'chat-menu'),
    r(`/verify/${channel}`, ['channel-verify'], 'back', `/chat/${channel}`, 'chat-menu'),
    r(`/safety/${direct}`, ['safety-not-ready', 'back'], 'back', `/chat/${direct}`, 'chat-menu'),
    r(`/call/${group}`, ['call-screen', 'call-failed'], 'call-back', `/chat/${group}`, 'chat-menu'),
    r(`/story/${me}`, ['story-body'], 'story-close', '/', `chat-row-${group}`),
    r('/story-new', ['story-text'], 'back', '/', `chat-row-${group}`),
    r('/story-privacy', ['privacy-save'], 'back', '/settings', 'admin'),
    r('/import-whatsapp', ['wa-pick', 'wa-unavailable'], 'back', '/settings', 'admin'),
    // An invite link hands its token to the new-chat screen, which previews it.
    r(`/j/${joinToken}`, ['invite-preview'], 'back', '/', `chat-row-${group}`),
    // A token of no form is dropped: the list, whose button opens the new-chat screen.
    r('/o/not-a-token', [`chat-row-${group}`], 'open-new', '/new', 'join-by-link'),
    r('/no/such/route', ['screen-not-found'], 'not-found-back', '/', `chat-row-${group}`),
  ];
}

/** The page's route files (app/src/app), each as a pattern of the paths it answers; the layout is none. */
function routePatterns(dir = path.join(root, 'app/src/app'), rel = '') {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.isDirectory()) return routePatterns(path.join(dir, e.name), `${rel}/${e.name}`);
    const name = e.name.replace(/\.tsx?$/, '');
    if (name === '_layout') return [];
    const route = `${rel}/${name === 'index' ? '' : name}`;
    const pattern = name === '+not-found' ? '^/no/such/route$' : `^${route.replace(/\[[^\]]+\]/g, '[^/]+')}$`;
    return [{ route, pattern: new RegExp(pattern) }];
  });
}

/** A route's path for a file name: its ids by what they stand for. */
const named = (path) =>
  Object.entries(ids).reduce((p, [name, id]) => p.replaceAll(id, name), path).replaceAll('/', '-').replace(/^-/, '') || 'index';

/** Where a route's path lands: the invite routes go on to the new-chat screen or the list. */
const landing = (path) => (path.startsWith('/j/') ? '/new' : path.startsWith('/o/') ? '/' : path);

test('every route in the window draws its screen and its button leads on, in Arabic and in English', async (t) => {
  const started = await windowTest(t, { server: { seedDemo: true, demoPhone: false }, session: { watcher: false } });
  server = started.server;
  const windowSession = started.session;
  demo = server.demo;
  // Ids of what the demo account has, for the routes with a parameter.
  const store = server.store;
  ids.me = demo.userId;
  const mine = demo.chats.filter((c) => !store.chats.get(c.id).orgId);
  ids.direct = mine.find((c) => c.kind === 'direct').id;
  const { spacesOf } = await importTs('testserver/src/spaces-state.ts');
  const cls = [...spacesOf(store).classes.values()].find((c) => store.social.orgs.get(c.orgId)?.members.get(demo.userId) === 'owner');
  Object.assign(ids, { school: cls.orgId, cls: cls.id });
  ids.shop = (await call('POST', '/__control/shops', { name: 'Route Shop', ownerId: demo.userId, catalogue: [{ name: 'Tea', priceIqd: 1500 }] })).orgId;

  // Every route file has its row here (or is a signed-out route walked below).
  const walked = [...signedInRoutes().map((r) => r.path), '/login', '/link-device'];
  assert.deepEqual(
    routePatterns().filter(({ pattern }) => !walked.some((p) => pattern.test(p))).map(({ route }) => route),
    [],
    'route files this test does not visit',
  );

  // The page is watched through an inspector connection of its own, the only one (the engine allows one).
  desktop = await windowSession.start({}, { waitForPage: false });
  page = await WindowPage.connect(`127.0.0.1:${desktop.port}`);
  t.after(() => page.close());

  // Signed out: a start on the sign-in route opens device linking at once; its back button shows the
  // sign-in by phone, whose button leads to linking again.
  for (const lang of ['ar', 'en']) {
    await page.eval(`localStorage.setItem('zelk.lang', ${JSON.stringify(lang)}); 1`);
    await load('/login');
    await shows('/link-device', ['link-device-screen'], `the linking screen in ${lang}`);
    await desktop.keepScreenshot(`route-link-device-${lang}`);
    await press('back');
    await shows('/login', ['login-screen'], `the sign-in screen in ${lang}`);
    await desktop.keepScreenshot(`route-login-${lang}`);
    await press('link-with-phone');
    await shows('/link-device', ['link-device-screen'], `linking from the sign-in screen in ${lang}`);
    assert.deepEqual(page.uncaught(), [], `signed out in ${lang}: uncaught script errors`);
  }

  // The demo account, an administrator here, with a channel of its own that has a handle.
  const session = await call('POST', '/__control/users', { phone: demo.phone });
  await call('POST', '/__control/account', { userId: demo.userId, platformRole: 'admin' });
  ids.channel = (await call('POST', '/chats/channel', { title: 'Route Walk', handle: 'route_walk' }, session.token)).id;
  // An invite link of someone else's group, for the invite route.
  const other = await call('POST', '/__control/users', { name: 'Hala' });
  const theirs = await call('POST', '/chats/group', { title: 'Hala group', memberIds: [] }, other.token);
  // A group the account founded, whose members screen offers to add more.
  ids.group = (await call('POST', '/chats/group', { title: 'Route group', memberIds: [other.userId] }, session.token)).id;
  await call('POST', '/stories', { text: 'صباح الخير', background: 0 }, session.token);
  ids.joinToken = /\/j\/([^/?#]+)$/.exec((await call('POST', `/chats/${theirs.id}/invites`, {}, other.token)).link)[1];
  const token = JSON.stringify(session.token);
  await page.eval(
    `window.__WEBSHELL_IPC__.invoke("keychain_set", {key: "zelk.token", value: ${token}}).then(() => (window.__stored = "ok"), (e) => (window.__stored = String(e))); 1`,
  );
  assert.equal(await waitFor(() => page.peek('window.__stored ?? null'), 'the token stored', 60000), 'ok');
  await page.eval(`localStorage.setItem('zelk.user', ${JSON.stringify(demo.userId)}); 1`);

  for (const lang of ['ar', 'en']) {
    await page.eval(`localStorage.setItem('zelk.lang', ${JSON.stringify(lang)}); 1`);
    for (const route of signedInRoutes()) {
      const what = `${route.path} in ${lang}`;
      await load(route.path);
      await shows(landing(route.path), route.markers, what);
      assert.deepEqual(await page.eval('[document.documentElement.lang, document.documentElement.dir]'), [lang, lang === 'ar' ? 'rtl' : 'ltr'], what);
      await desktop.keepScreenshot(`route-${named(route.path)}-${lang}`);
      await press(route.button);
      await shows(route.next, [route.nextMarker], `${what}: ${route.button} leads to ${route.next}`);
      if (route.then) {
        const [button, next, marker] = route.then;
        await press(button);
        await shows(next, [marker], `${what}: ${button} leads to ${next}`);
      }
      assert.deepEqual(page.uncaught(), [], `${what}: uncaught script errors`);
    }
  }
  assert.deepEqual(page.uncaught(), [], 'uncaught script errors');
});
