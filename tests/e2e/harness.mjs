// What the end-to-end tests share: the real desktop program in a private home, its page reached through
// WebKit's own remote inspector, the window through xdotool, screenshots through ImageMagick; and for
// the window tests (*-window.test.mjs) the local test server on the one port compiled into the page of
// vesket-desktop-e2e, a private session bus with a keyring, a tray watcher and a notification server,
// and the steps every such test takes (start the window, sign in, click, type, read the tray).
//
// scripts/test runs each window test as a ctest of its native stage (e2e_<name>_window, one at a
// time: they share the port; each on a virtual display of its own). One alone, after scripts/build:
//   ctest --test-dir build -R e2e_chats_window --output-on-failure
// or straight from its file, on a virtual display of its own (the settings below as the build made them):
//   npm --prefix tests/e2e run window -- chats-window.test.mjs
// A failure names the file (the ctest) and the test case (node's test runner).
//
//   VESKET_DESKTOP       the plain program (default build/desktop/vesket-desktop)
//   VESKET_DESKTOP_E2E   the program around the page exported for the test server
//                        (default build/desktop/vesket-desktop-e2e, which scripts/build makes)
//   VESKET_E2E_API_PORT  the port that page talks to (default 47613, the one scripts/build exports for)
//   VESKET_E2E_APP_DIST  that page's export, for tests that also open it in a browser
//                        (default the build tree's page-e2e beside the program's folder)
//   VESKET_CORE_HOST     a second device's host (default the one beside VESKET_DESKTOP_E2E)
//   SCREENSHOT_DIR       where screenshots of the window are kept (else the session's temporary home)
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { createDecipheriv, createHash } from 'node:crypto';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { fileURLToPath, pathToFileURL } from 'node:url';
import net from 'node:net';
import { waitFor } from '../support/wait.mjs';

export { waitFor };
const run = promisify(execFile);
export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const executable = process.env.VESKET_DESKTOP ?? path.join(root, 'build/desktop/vesket-desktop');
export const windowProgram = process.env.VESKET_DESKTOP_E2E ?? path.join(root, 'build/desktop/vesket-desktop-e2e');
export const apiPort = Number(process.env.VESKET_E2E_API_PORT ?? 47613);
export const e2ePage = process.env.VESKET_E2E_APP_DIST || path.join(path.dirname(path.dirname(windowProgram)), 'page-e2e');
export const shots = process.env.SCREENSHOT_DIR || null;
// A second device's host comes from the same build as the window's program (read by the app's test
// support when it loads).
process.env.VESKET_CORE_HOST ??= path.join(path.dirname(windowProgram), 'vesket-core-host');
const inspectorEval = path.join(root, 'libs/webshell/tools/inspector-eval.mjs');

export function freshHome() {
  const dir = mkdtempSync(path.join(tmpdir(), 'vesket-e2e-'));
  const env = {
    HOME: dir,
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
  };
  for (const d of Object.values(env)) mkdirSync(d, { recursive: true });
  return { dir, env };
}

async function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `probe` answers `expected` (compared as JSON); after the time runs out, fails showing the
// last answer.
export async function settles(probe, expected, what, ms = 60000) {
  let last;
  await waitFor(async () => JSON.stringify((last = await probe())) === JSON.stringify(expected), what, ms).catch(() => {});
  assert.deepEqual(last, expected, what);
}

/** Runs a program and answers its standard output; fails with its error output when it fails. */
async function output(command, args, options = {}) {
  const { stdout } = await run(command, args, { timeout: 60000, maxBuffer: 64 << 20, ...options });
  return stdout;
}

// ---- texts of the page ----------------------------------------------------------------------------

/** A text of the page's string table (a one-line entry of app/src/shared/texts/FILE), as written there. */
export function textOf(file, key) {
  const table = readFileSync(path.join(root, 'app/src/shared/texts', file), 'utf8');
  const match = new RegExp(`^\\s*${key}:\\s*['"](.*)['"],$`, 'm').exec(table);
  assert.ok(match, `no one-line text ${key} in ${file}`);
  return match[1];
}

// ---- TypeScript of the app and the test server -----------------------------------------------------

let tsxRegistered = null;

/** Imports a TypeScript module of the repository (ROOT-relative path) through the app's tsx. */
export async function importTs(relative) {
  tsxRegistered ??= (async () => {
    // tsx's module entry: the CommonJS one cannot register the loader from here.
    const tsxPackage = createRequire(path.join(root, 'app/package.json')).resolve('tsx/package.json');
    const tsxApi = JSON.parse(readFileSync(tsxPackage, 'utf8')).exports['./esm/api'].import.default;
    const { register } = await import(pathToFileURL(path.join(path.dirname(tsxPackage), tsxApi)).href);
    // The app's tsconfig maps its `@/` imports to app/src.
    register({ tsconfig: path.join(root, 'app/tsconfig.json') });
  })();
  await tsxRegistered;
  return import(pathToFileURL(path.join(root, relative)).href);
}

// ---- the page through the inspector ---------------------------------------------------------------

/** One inspector connection kept open (libs/webshell/tools/inspector-eval.mjs with "-"): many questions without starting node for each. */
class Evaluator {
  constructor(inspectorPort) {
    this.proc = spawn(process.execPath, ['--experimental-websocket', inspectorEval, `127.0.0.1:${inspectorPort}`, '-'], {
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    this.waiting = [];
    this.proc.stdin.on('error', () => {});
    createInterface({ input: this.proc.stdout }).on('line', (line) => this.waiting.shift()?.resolve(JSON.parse(line)));
    this.proc.on('exit', () => {
      for (const w of this.waiting.splice(0)) w.reject(new Error('the evaluator ended'));
    });
  }

  eval(expression) {
    return new Promise((resolve, reject) => {
      if (this.proc.exitCode !== null || this.proc.signalCode !== null) return reject(new Error('the evaluator ended'));
      this.waiting.push({ resolve, reject });
      this.proc.stdin.write(`${JSON.stringify(expression)}\n`);
    }).then((answer) => {
      if ('error' in answer) throw new Error(`page script failed: ${answer.error}`);
      return answer.value;
    });
  }

  close() {
    this.proc.stdin.end();
    this.proc.kill();
  }
}

/** The page's expression for the element of a test id. */
export const q = (testId) => `document.querySelector('[data-testid=${JSON.stringify(testId)}]')`;

// One entry of the page's durable store (IndexedDB "vesket-durable", store "entries"), or null.
const durableGet = (key) => `new Promise((resolve, reject) => {
  const open = indexedDB.open('vesket-durable', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('entries');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const get = open.result.transaction('entries', 'readonly').objectStore('entries').get(${JSON.stringify(key)});
    get.onsuccess = () => { open.result.close(); resolve(typeof get.result === 'string' ? get.result : null); };
    get.onerror = () => reject(get.error);
  };
})`;

/**
 * The page's stored entry KEY of USER_ID, opened; null when there is none. The page stores a user's
 * texts sealed ("zs1." + base64url of IV, ciphertext and tag; AES-GCM) under the user's data key, which
 * the keychain holds: in local storage, but the outbox ("zelk.outbox." + USER_ID) in its durable store.
 * An entry stored in the clear fails.
 */
export async function storedText(desktop, userId, key) {
  const stored = await desktop.eval(key === `zelk.outbox.${userId}` ? durableGet(key) : `localStorage.getItem(${JSON.stringify(key)})`);
  if (stored === null) return null;
  assert.ok(stored.startsWith('zs1.'), `${key} is stored in the clear: ${JSON.stringify(stored.slice(0, 80))}`);
  const name = `zelk.data.${createHash('sha256').update(userId).digest('hex').slice(0, 32)}`;
  const { ok: dataKey } = await desktop.invoke('keychain_get', { key: name });
  assert.ok(typeof dataKey === 'string', `no data key ${name} in the keychain`);
  const secret = Buffer.from(dataKey, 'base64url');
  const raw = Buffer.from(stored.slice(4), 'base64url');
  const decipher = createDecipheriv(`aes-${secret.length * 8}-gcm`, secret, raw.subarray(0, 12));
  decipher.setAAD(Buffer.from(`vesket storage v1\0${userId}\0${key}`));
  decipher.setAuthTag(raw.subarray(raw.length - 16));
  return Buffer.concat([decipher.update(raw.subarray(12, raw.length - 16)), decipher.final()]).toString('utf8');
}

// ---- the program ----------------------------------------------------------------------------------

/** The process and every process below it (the web engine's processes), from /proc. */
export function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), ppid);
    } catch {
      // gone meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

export class Desktop {
  /** Starts PROGRAM in HOME ({dir, env}) with its inspector on a free port. */
  static async start(home, extraEnv = {}, program = executable) {
    const port = await freePort();
    const child = spawn(program, [], {
      env: { ...process.env, ...home.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, ...extraEnv },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const desktop = new Desktop(child, port, home);
    child.stdout.on('data', (d) => (desktop.output += d));
    child.stderr.on('data', (d) => (desktop.output += d));
    createInterface({ input: child.stderr }).on('line', (line) => desktop.errorLines.push(line));
    child.on('exit', (code, signal) => (desktop.exit = { code, signal }));
    return desktop;
  }

  constructor(child, port, home = null) {
    this.child = child;
    this.port = port;
    this.home = home;
    this.output = '';
    /** The program's error output, line by line (its notices among them). */
    this.errorLines = [];
    this.exit = null;
    this.evaluator = null;
    /** The main window's id, once known (Session.start finds it). */
    this.main = null;
    child.on('exit', () => this.closeEvaluator());
  }

  get pid() {
    return this.child.pid;
  }

  /**
   * Evaluates an expression in the page of window "main" and answers its JSON value (promises awaited);
   * throws when the script failed. The connection stays open for the next question: the engine lets the
   * page have one inspector connection at a time, so a test that connects another closes this one first
   * (closeEvaluator).
   */
  eval(expression) {
    this.evaluator ??= new Evaluator(this.port);
    return this.evaluator.eval(expression);
  }

  closeEvaluator() {
    this.evaluator?.close();
    this.evaluator = null;
  }

  /** Calls a shell command from the page: {ok: value} or {err: what it was rejected with}. `argsScript` is a page expression. */
  invokeScript(command, argsScript) {
    return this.eval(`window.__WEBSHELL_IPC__.invoke(${JSON.stringify(command)}, ${argsScript}).then(v => ({ok: v}), e => ({err: e}))`);
  }

  invoke(command, args) {
    return this.invokeScript(command, JSON.stringify(args));
  }

  /** The window titled "Vesket" (the shell's own title, before the page's labels). */
  async windowId() {
    return waitFor(async () => {
      const stdout = await output('xdotool', ['search', '--onlyvisible', '--pid', String(this.child.pid), '--name', '^Vesket$']);
      return stdout.trim().split('\n')[0];
    }, 'the main window');
  }

  async geometry() {
    const id = await this.windowId();
    const stdout = await output('xwininfo', ['-id', id]);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
    return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  }

  /** The program's visible windows (of another process of the program when PID is given). */
  async visibleWindows(pid = this.child.pid) {
    const stdout = await output('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).catch(() => '');
    return stdout.split(/\s+/).filter(Boolean);
  }

  /** The newest visible window (GTK's hidden client-leader window has the program's name), or the last named one while none shows; null when none. */
  async window() {
    let ids = await this.visibleWindows();
    if (ids.length === 0) {
      const stdout = await output('xdotool', ['search', '--pid', String(this.child.pid), '--name', '.']).catch(() => '');
      ids = stdout.split(/\s+/).filter(Boolean);
    }
    return ids.at(-1) ?? null;
  }

  async windowTitle() {
    const window = await this.window();
    return window === null ? null : (await output('xdotool', ['getwindowname', window]).catch(() => '')).trim();
  }

  /** The windows of the program other than the main one, shown now. */
  async otherWindows() {
    return (await this.visibleWindows()).filter((w) => w !== this.main);
  }

  /** Saves the program's newest window as NAME.png (under SCREENSHOT_DIR when set, else in the home) and answers the path. */
  async screenshot(name) {
    const window = await waitFor(() => this.window(), 'the main window');
    const dir = shots ?? this.home?.dir ?? tmpdir();
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `${name}.png`);
    await run('import', ['-window', window, file]);
    return file;
  }

  /** A screenshot kept only where SCREENSHOT_DIR asks for them. */
  async keepScreenshot(name) {
    if (!shots) return;
    console.log(`screenshot: ${await this.screenshot(name)}`);
  }

  // -- the page -------------------------------------------------------------------------------------

  has(testId) {
    return this.eval(`${q(testId)} !== null`);
  }

  text(testId) {
    return this.eval(`${q(testId)}?.textContent ?? null`);
  }

  path() {
    return this.eval('location.pathname');
  }

  /** Where the middle of the element of a page expression is, in the window's coordinates; null while there is none. */
  centre(element) {
    return this.eval(`(() => { const e = ${element}; if (!e) return null; const r = e.getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] })()`);
  }

  /**
   * A real click in the middle of the element of a page expression (`q(testId)` for a test id), once it
   * is there and has stopped moving (lists and bars still arriving push it around). BUTTON 3 is a right
   * click.
   */
  async click(element, button = 1) {
    const spots = [];
    while (spots.length < 2 || JSON.stringify(spots.at(-1)) !== JSON.stringify(spots.at(-2))) {
      spots.push(await waitFor(() => this.centre(element), `the element ${element}`, 90000));
    }
    const [x, y] = spots.at(-1);
    const main = this.main ?? (await waitFor(() => this.window(), 'the main window'));
    // Raised and focused where a window manager does that (without one, the pointer gives the focus).
    await run('xdotool', ['windowactivate', '--sync', main], { timeout: 30000 }).catch(() => {});
    await run('xdotool', ['mousemove', '--window', main, String(x), String(y), 'click', String(button)]);
  }

  clickId(testId, button = 1) {
    return this.click(q(testId), button);
  }

  /** Types into a field with the keyboard, replacing what it held. */
  async typeInto(testId, text) {
    await this.clickId(testId);
    await waitFor(() => this.eval(`document.activeElement?.getAttribute('data-testid') === ${JSON.stringify(testId)}`), `the focus in ${testId}`);
    await xdotool('key', 'ctrl+a', 'BackSpace');
    await xdotool('type', '--delay', '30', text);
    await waitFor(async () => (await this.eval(`${q(testId)}.value`)) === text, `what was typed in ${testId}`);
  }

  /**
   * Signs the page in as USER ({userId, token}): the session token in the keychain, the user (and the
   * language, unless null) in local storage, then PATH loaded (else the page reloaded).
   */
  async signIn(user, { lang = 'ar', path: where = null } = {}) {
    assert.deepEqual(await this.invoke('keychain_set', { key: 'zelk.token', value: user.token }), { ok: null });
    const language = lang === null ? '' : `localStorage.setItem('zelk.lang', ${JSON.stringify(lang)}); `;
    const load = where === null ? 'location.reload()' : `location.assign(${JSON.stringify(where)})`;
    await this.eval(`localStorage.setItem('zelk.user', ${JSON.stringify(user.userId)}); ${language}${load}; 1`);
  }

  /**
   * Writes into the composer and sends with a real Enter key. Latin text is typed with real key
   * presses; other scripts are put in as an input method would (the virtual display's keymap has no
   * Arabic keys, and remapping keys on the fly loses characters).
   */
  async writeAndSend(text) {
    const input = q('composer-input');
    await waitFor(() => this.eval(`(() => { const el = ${input}; el?.focus(); return document.activeElement === el })()`), 'the composer focused');
    if (/^[\x20-\x7e]*$/.test(text)) {
      await xdotool('type', '--delay', '20', text);
    } else {
      await this.eval(`(() => { const el = ${input};
        Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, ${JSON.stringify(text)});
        el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: ${JSON.stringify(text)} })); return 1 })()`);
    }
    await waitFor(() => this.eval(`${input}.value === ${JSON.stringify(text)}`), `the composer holding ${text}`);
    await xdotool('key', 'Return');
    await waitFor(() => this.eval(`${input}.value === ''`), 'the composer cleared');
  }

  /**
   * The notices the program's windows showed, from its log: "notice {json}" when a window shows a
   * notice (the texts as its bar holds them), "notice gone {json}" when the bar goes. Each is
   * [window, title, body, error] or ['gone', window].
   */
  noticeLog() {
    return this.errorLines.flatMap((line) => {
      if (line.startsWith('notice gone ')) return [['gone', JSON.parse(line.slice('notice gone '.length)).window]];
      if (!line.startsWith('notice ')) return [];
      const n = JSON.parse(line.slice('notice '.length));
      return [[n.window, n.title, n.body, n.error]];
    });
  }

  /** The notices shown in the main window so far, as [title, body]. */
  notices() {
    return this.noticeLog()
      .filter((n) => n[0] === 'main')
      .map((n) => [n[1], n[2]]);
  }

  /** The program's window titled TITLE (a dialog of its own), once it shows. */
  dialog(title, what = `the dialog "${title}"`) {
    return waitFor(async () => {
      const stdout = await output('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(this.child.pid), '--name', `^${title}$`]).catch(() => '');
      return stdout.split(/\s+/).filter(Boolean)[0] ?? null;
    }, what);
  }

  /** Ends the program (SIGTERM, SIGKILL after 10 s) and answers how it ended. */
  async stop() {
    this.closeEvaluator();
    if (this.exit) return this.exit;
    const exited = new Promise((r) => this.child.once('exit', (code, signal) => r({ code, signal })));
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    const result = await exited;
    clearTimeout(timer);
    return result;
  }

  /** SIGKILL of the program and its web processes at once, as an OOM or cgroup kill does. */
  async kill() {
    const tree = processTree(this.child.pid);
    for (const pid of tree) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    this.closeEvaluator();
    await waitFor(() => this.exit !== null, 'the program killed');
  }

  /** Waits for the program to end by itself; answers its exit code. */
  async exited(ms = 120000) {
    await waitFor(() => this.exit !== null, 'the program to end', ms);
    return this.exit.code;
  }
}

export async function xdotool(...args) {
  return run('xdotool', args);
}

/** Presses keys in WINDOW (raised and focused first, where a window manager does that). */
export async function keys(window, ...names) {
  // A window manager that does not raise it: a modal dialog has the focus anyway.
  await run('xdotool', ['windowactivate', '--sync', window], { timeout: 30000 }).catch(() => {});
  await run('xdotool', ['key', '--clearmodifiers', ...names]);
}

/** Replaces the text of the focused field of WINDOW (a dialog's name field) with TEXT, typed. */
export async function typeName(window, text) {
  await keys(window, 'ctrl+a', 'BackSpace');
  await xdotool('type', '--delay', '30', text);
}

/** A text between direction isolates, as the shell shows a path. */
export const isolated = (text) => `\u2068${text}\u2069`;

/** "Normal", "Iconic" (minimised) or "" (withdrawn: hidden) from a window's WM_STATE. */
export async function wmState(window) {
  const text = await output('xprop', ['-id', String(window), 'WM_STATE']).catch(() => '');
  return ['Normal', 'Iconic'].find((state) => text.includes(`window state: ${state}`)) ?? '';
}

/**
 * Asks WINDOW to close the way a window manager's close button does: a WM_DELETE_WINDOW client
 * message, sent over the X11 protocol spoken here directly (no tool of the system sends one).
 */
export async function requestClose(window) {
  const display = /:(\d+)/.exec(process.env.DISPLAY ?? '')?.[1];
  assert.ok(display !== undefined, `no X display in DISPLAY (${process.env.DISPLAY})`);
  const listed = await output('xauth', ['list', process.env.DISPLAY]).catch(() => '');
  const cookie = listed.split('\n').find((line) => line.includes('MIT-MAGIC-COOKIE-1'));
  const authName = Buffer.from(cookie ? 'MIT-MAGIC-COOKIE-1' : '');
  const authData = cookie ? Buffer.from(cookie.trim().split(/\s+/)[2], 'hex') : Buffer.alloc(0);
  const pad = (n) => (4 - (n % 4)) % 4;

  const socket = net.connect(`/tmp/.X11-unix/X${display}`);
  let received = Buffer.alloc(0);
  let wanted = null;
  socket.on('data', (data) => {
    received = Buffer.concat([received, data]);
    wanted?.();
  });
  const failed = new Promise((_, reject) => socket.once('error', reject));
  const read = (n) =>
    Promise.race([
      failed,
      new Promise((resolve) => {
        wanted = () => {
          if (received.length < n) return;
          const chunk = received.subarray(0, n);
          received = received.subarray(n);
          wanted = null;
          resolve(chunk);
        };
        wanted();
      }),
    ]);
  try {
    await Promise.race([failed, new Promise((r) => socket.once('connect', r))]);
    const setup = Buffer.alloc(12 + authName.length + pad(authName.length) + authData.length + pad(authData.length));
    setup.write('l', 0); // little-endian
    setup.writeUInt16LE(11, 2);
    setup.writeUInt16LE(authName.length, 6);
    setup.writeUInt16LE(authData.length, 8);
    authName.copy(setup, 12);
    authData.copy(setup, 12 + authName.length + pad(authName.length));
    socket.write(setup);
    const head = await read(8);
    await read(head.readUInt16LE(6) * 4);
    assert.equal(head[0], 1, 'the X server refused the connection');

    const atom = async (name) => {
      const text = Buffer.from(name);
      const request = Buffer.alloc(8 + text.length + pad(text.length));
      request[0] = 16; // InternAtom
      request.writeUInt16LE(request.length / 4, 2);
      request.writeUInt16LE(text.length, 4);
      text.copy(request, 8);
      socket.write(request);
      const reply = await read(32);
      assert.equal(reply[0], 1, `no atom ${name}`);
      return reply.readUInt32LE(8);
    };
    const protocols = await atom('WM_PROTOCOLS');
    const deleteWindow = await atom('WM_DELETE_WINDOW');
    const send = Buffer.alloc(44);
    send[0] = 25; // SendEvent, not propagated, no event mask: to the window's owner
    send.writeUInt16LE(11, 2);
    send.writeUInt32LE(Number(window), 4);
    send[12] = 33; // ClientMessage
    send[13] = 32;
    send.writeUInt32LE(Number(window), 16);
    send.writeUInt32LE(protocols, 20);
    send.writeUInt32LE(deleteWindow, 24); // then CurrentTime (0)
    socket.write(send);
    // A request with an answer after it: once answered, the server has sent the message on.
    const sync = Buffer.alloc(4);
    sync[0] = 43; // GetInputFocus
    sync.writeUInt16LE(1, 2);
    socket.write(sync);
    const answer = await read(32);
    assert.equal(answer[0], 1, `the X server refused the close message (error ${answer[1]})`);
  } finally {
    socket.destroy();
  }
}

export async function windowName(window) {
  return (await output('xdotool', ['getwindowname', window]).catch(() => '')).trim();
}

// The share of pixels in a window's screenshot that differ from the given colour (0 to 1).
export async function shareNotColour(windowId, file, hex) {
  await run('import', ['-window', windowId, file]);
  return shareOfFile(file, hex);
}

/** The share of a picture's pixels that differ from a colour (2% fuzz). */
export async function shareOfFile(file, hex) {
  const { stdout } = await run('convert', [file, '-fill', 'black', '-fuzz', '2%', '+opaque', hex, '-fill', 'white', '-opaque', hex,
    '-colorspace', 'gray', '-format', '%[fx:1-mean]', 'info:']);
  return Number(stdout);
}

// ---- the test server ------------------------------------------------------------------------------

function portInUse(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// How long a test waits for the port while another program holds it.
const PORT_WAIT_MS = 300000;

/**
 * The local test server over HTTPS on the page's port. In this process (its store at hand) unless
 * `ownProcess`: then `npm start` of testserver/ in a process group of its own, which a test can stop
 * and continue. `seedDemo` adds the demo account (`demo`), and with `demoPhone` (the default then) its
 * phone on a vesket-core-host; `extraOrigins` are pages it answers besides the desktop's.
 */
export async function startTestServer({ seedDemo = false, demoPhone = seedDemo, extraOrigins = [], ownProcess = false } = {}) {
  assert.ok(existsSync(windowProgram), `no desktop program for the test server at ${windowProgram}: scripts/build makes it, or set VESKET_DESKTOP_E2E`);
  // Another run's window test may hold the port for a while: wait for it, within limits.
  for (;;) {
    await waitFor(async () => !(await portInUse(apiPort)), `port ${apiPort} free for the test server`, PORT_WAIT_MS);
    const server = ownProcess ? await ServerProcess.start({ seedDemo, extraOrigins }) : await InProcessServer.start({ seedDemo, demoPhone, extraOrigins });
    if (server) return server;
  }
}

class TestServer {
  /** An HTTPS call as a client would make it; answers the JSON answer (null for none) and fails on an error status. */
  async call(method, p, body, token) {
    const headers = { 'content-type': 'application/json' };
    if (token) headers.authorization = `Bearer ${token}`;
    const res = await this.fetch(this.origin + p, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    assert.ok(res.ok, `${method} ${p}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  /** A user with a session: {userId, token, phone}. */
  user(name) {
    return this.call('POST', '/__control/users', { name });
  }

  control(method, p, body) {
    return this.call(method, `/__control/${p}`, body);
  }

  /** The requests the server has answered, oldest first. */
  log() {
    return this.call('GET', '/__control/log');
  }

  /** Stores DATA as OWNER's file (kind "file") through the multipart upload, as a peer's app would; answers the file id. */
  async upload(owner, name, mime, data) {
    const boundary = Math.random().toString(16).slice(2) + Date.now().toString(16);
    const body = Buffer.concat([
      Buffer.from(
        `--${boundary}\r\nContent-Disposition: form-data; name="kind"\r\n\r\nfile\r\n` +
          `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${name}"\r\nContent-Type: ${mime}\r\n\r\n`,
      ),
      Buffer.from(data),
      Buffer.from(`\r\n--${boundary}--\r\n`),
    ]);
    const res = await this.fetch(`${this.origin}/files`, {
      method: 'POST',
      headers: { 'content-type': `multipart/form-data; boundary=${boundary}`, authorization: `Bearer ${owner.token}` },
      body,
    });
    const text = await res.text();
    assert.ok(res.ok, `upload of ${name}: ${res.status} ${text}`);
    return JSON.parse(text).fileId;
  }
}

class InProcessServer extends TestServer {
  static async start({ seedDemo, demoPhone, extraOrigins }) {
    const { startHarness } = await importTs('testserver/src/testing.ts');
    let h;
    try {
      h = await startHarness({ port: apiPort, extraOrigins });
    } catch (err) {
      if (err?.code === 'EADDRINUSE') return null;
      throw err;
    }
    const server = new InProcessServer(h);
    if (seedDemo) {
      const { seedDemo: seed } = await importTs('testserver/src/seed.ts');
      server.demo = seed(h.server.store);
      if (demoPhone) {
        const { runDemoPhone } = await importTs('testserver/src/demo-phone.ts');
        const { requireCoreHost } = await importTs('app/test/support/core-host.ts');
        server.phone = runDemoPhone(h.server, server.demo, requireCoreHost(), (line) => console.log(line));
      }
    }
    return server;
  }

  constructor(h) {
    super();
    /** The test server's harness (testserver/src/testing.ts): its store, fetch and control. */
    this.h = h;
    this.origin = h.origin;
    this.certPath = h.server.certPath;
    this.fetch = h.fetch;
    this.demo = null;
    this.phone = null;
  }

  get store() {
    return this.h.server.store;
  }

  async close() {
    await this.phone?.close();
    await this.h.close();
  }
}

class ServerProcess extends TestServer {
  static async start({ seedDemo, extraOrigins }) {
    const certDir = mkdtempSync(path.join(tmpdir(), 'vesket-e2e-cert-'));
    const origin = `https://127.0.0.1:${apiPort}`;
    const child = spawn('npm', ['--prefix', path.join(root, 'testserver'), 'start', '--silent'], {
      env: { ...process.env, PORT: String(apiPort), CERT_DIR: certDir, EXTRA_ORIGINS: extraOrigins.join(','), SEED_DEMO: seedDemo ? '1' : '' },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    let errors = '';
    child.stderr.on('data', (d) => (errors += d));
    // The server keeps printing (sign-in codes among other things): all of it is read, so that a full
    // pipe never stops it.
    const up = await new Promise((resolve) => {
      createInterface({ input: child.stdout }).on('line', (line) => line.trim() === origin && resolve(true));
      child.once('exit', () => resolve(false));
    });
    if (!up) {
      rmSync(certDir, { recursive: true, force: true });
      if (await portInUse(apiPort)) return null;
      throw new Error(`the test server did not start on port ${apiPort}:\n${errors.slice(-2000)}`);
    }
    const { Agent } = createRequire(path.join(root, 'testserver/package.json'))('undici');
    const agent = new Agent({ connect: { ca: readFileSync(path.join(certDir, 'cert.pem')), timeout: 60000 }, keepAliveTimeout: 2000, keepAliveMaxTimeout: 2000 });
    return new ServerProcess(child, origin, certDir, agent, () => errors);
  }

  constructor(child, origin, certDir, agent, errors) {
    super();
    this.child = child;
    this.origin = origin;
    this.certDir = certDir;
    this.certPath = path.join(certDir, 'cert.pem');
    this.agent = agent;
    this.errors = errors;
    this.fetch = (input, init) => fetch(input, { ...init, dispatcher: agent });
  }

  /** Stops every process of the server (SIGSTOP): its sockets stay open, and nothing answers on them. */
  pause() {
    process.kill(-this.child.pid, 'SIGSTOP');
  }

  resume() {
    process.kill(-this.child.pid, 'SIGCONT');
  }

  async close() {
    const exited = new Promise((r) => (this.child.exitCode !== null ? r() : this.child.once('exit', r)));
    try {
      process.kill(-this.child.pid, 'SIGCONT');
      process.kill(-this.child.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    await exited;
    await this.agent.close();
    if (this.errors().trim()) process.stderr.write(`test server errors:\n${this.errors()}`);
    rmSync(this.certDir, { recursive: true, force: true });
  }
}

// ---- a desktop session: bus, keyring, tray watcher, notifications -----------------------------------

// A session bus like the standard one, but one on which no service is started on demand: only what a
// test starts answers.
const NO_ACTIVATION_BUS = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

const WATCHER = ['org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher'];
const NOTIFICATIONS = ['org.freedesktop.Notifications', '/org/freedesktop/Notifications'];

/** The plain value of busctl's JSON of a D-Bus value (variants opened). */
function plain(value) {
  if (Array.isArray(value)) return value.map(plain);
  if (value && typeof value === 'object') {
    if ('type' in value && 'data' in value && Object.keys(value).length === 2) return plain(value.data);
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, plain(v)]));
  }
  return value;
}

/**
 * A desktop session for the program: a private session bus, a home, and as asked an unlocked keyring
 * of its own (`keyring`; without it the bus starts no service on demand, so none answers until the test
 * starts one), a tray watcher (`watcher`, with a host that shows the items unless `host` is false) and
 * a notification server (`notifications`). Its program trusts SERVER's certificate and keeps its
 * session token in the keyring.
 */
export class Session {
  // The rows of the tray item's menu: show, new chat, a separator, quit.
  static SHOW = 0;
  static NEW_CHAT = 1;
  static QUIT = 3;

  static async open(server, { keyring = true, watcher = true, host = true, notifications = false } = {}) {
    const s = new Session();
    try {
      await s.init(server, { keyring, watcher, host, notifications });
    } catch (err) {
      await s.close();
      throw err;
    }
    return s;
  }

  constructor() {
    this.dir = mkdtempSync(path.join(tmpdir(), 'vesket-session-'));
    this.procs = [];
    this.watcherLines = [];
    this.desktop = null;
    this.item = null;
    this.watching = false;
  }

  async init(server, { keyring, watcher, host, notifications }) {
    const config = ['--session'];
    if (!keyring) {
      writeFileSync(path.join(this.dir, 'bus.conf'), NO_ACTIVATION_BUS);
      config[0] = `--config-file=${path.join(this.dir, 'bus.conf')}`;
    }
    const bus = this.spawn('dbus-daemon', [...config, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    this.address = await new Promise((resolve, reject) => {
      createInterface({ input: bus.stdout }).once('line', (line) => resolve(line.trim()));
      bus.once('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
    });
    this.env = {
      DBUS_SESSION_BUS_ADDRESS: this.address,
      HOME: this.dir,
      XDG_DATA_HOME: path.join(this.dir, 'data'),
      XDG_CONFIG_HOME: path.join(this.dir, 'config'),
      XDG_CACHE_HOME: path.join(this.dir, 'cache'),
      XDG_RUNTIME_DIR: path.join(this.dir, 'run'),
      NO_AT_BRIDGE: '1',
    };
    for (const d of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) mkdirSync(this.env[d], { recursive: true });
    mkdirSync(this.env.XDG_RUNTIME_DIR, { mode: 0o700 });
    if (watcher) await this.startWatcher(host);
    if (notifications) {
      this.spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon'], { stdio: 'ignore' });
      await waitFor(() => this.hasOwner(NOTIFICATIONS[0]), 'the notification server');
    }
    if (keyring) await this.startKeyring();
    /** What the program's environment adds to the session's. */
    this.programEnv = { WEBSHELL_CREDENTIAL_STORE: 'secret-service', VESKET_TRUST_CERT: server.certPath };
  }

  /** Starts a process in the session's environment; the session ends it when it closes. */
  spawn(command, args, options = {}) {
    const child = spawn(command, args, { ...options, env: { ...process.env, ...this.env, ...options.env } });
    child.on('error', () => {});
    this.procs.push(child);
    return child;
  }

  /** The tray watcher: it logs each item that registers and each time the item asks whether a host shows it. */
  async startWatcher(host) {
    const mock = this.spawn('/usr/bin/python3', ['-m', 'dbusmock', ...WATCHER], { stdio: ['ignore', 'pipe', 'ignore'] });
    createInterface({ input: mock.stdout }).on('line', (line) => this.watcherLines.push(line));
    await waitFor(() => this.hasOwner(WATCHER[0]), 'the tray watcher');
    this.watching = true;
    const [name, objectPath, iface] = WATCHER;
    await this.busctl('call', name, objectPath, 'org.freedesktop.DBus.Mock', 'AddMethod', 'sssss', iface, 'RegisterStatusNotifierItem', 's', '', '');
    await this.busctl('call', name, objectPath, 'org.freedesktop.DBus.Mock', 'AddMethod', 'sssss', iface, 'RegisterStatusNotifierHost', 's', '', '');
    await this.busctl('call', name, objectPath, 'org.freedesktop.DBus.Mock', 'AddProperties', 'sa{sv}', iface, '3',
      'IsStatusNotifierHostRegistered', 'b', String(host), 'RegisteredStatusNotifierItems', 'as', '0', 'ProtocolVersion', 'i', '0');
  }

  /** An unlocked keyring on the session's bus, kept in the session's home. */
  async startKeyring() {
    const keyring = this.spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { stdio: ['pipe', 'ignore', 'ignore'] });
    keyring.stdin.end('vesket-test');
    await waitFor(() => this.hasOwner('org.freedesktop.secrets'), 'the keyring');
  }

  /** busctl on the session's bus; answers the plain value of its JSON answer (null for none). */
  async busctl(...args) {
    const stdout = await output('busctl', [`--address=${this.address}`, '--json=short', '--timeout=60', '--', ...args]);
    return stdout.trim() ? plain(JSON.parse(stdout)) : null;
  }

  async hasOwner(name) {
    return (await this.busctl('call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'NameHasOwner', 's', name))[0];
  }

  /**
   * Starts the program in the session (EXTRA_ENV added) and waits for its page to load: with a
   * watcher, also for its tray item to register and ask whether a host shows it (it waits for that
   * answer before it handles anything else, so from then on it knows whether closing may hide the
   * window). Answers the program; `session.desktop` is the latest. With `waitForPage` false it does
   * not ask the page (a test that watches the page through an inspector connection of its own).
   */
  async start(extraEnv = {}, { waitForPage = true } = {}) {
    const seen = this.watcherLines.length;
    const desktop = await Desktop.start({ dir: this.dir, env: this.env }, { ...this.programEnv, ...extraEnv }, windowProgram);
    this.desktop = desktop;
    this.procs.push(desktop.child);
    if (this.watching) {
      const registered = await waitFor(() => {
        const lines = this.watcherLines.slice(seen);
        const at = lines.findIndex((l) => / RegisterStatusNotifierItem "/.test(l));
        if (at < 0) return null;
        const asked = lines.slice(at + 1).some((l) => l.includes(' Get /StatusNotifierWatcher org.kde.StatusNotifierWatcher.IsStatusNotifierHostRegistered'));
        return asked ? lines[at] : null;
      }, 'the tray item to register and ask for a host', 120000);
      this.item = /RegisterStatusNotifierItem "([^"]+)"/.exec(registered)[1];
    }
    if (waitForPage) await waitFor(() => desktop.eval('document.readyState === "complete"'), 'the page', 120000);
    desktop.main = await waitFor(() => desktop.window(), 'the main window');
    return desktop;
  }

  // -- the tray item --------------------------------------------------------------------------------

  async itemProperty(name) {
    return this.busctl('get-property', this.item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', name);
  }

  /** [[dbusmenu id, label or '-' for a separator]] of the item's menu. */
  async menu() {
    const [, layout] = await this.busctl('call', this.item, '/MenuBar', 'com.canonical.dbusmenu', 'GetLayout', 'iias', '0', '-1', '0');
    return layout[2].map(([id, props]) => [id, props.type === 'separator' ? '-' : props.label]);
  }

  async menuTexts() {
    return (await this.menu()).map(([, t]) => t);
  }

  /** Clicks a row of the item's menu: show, new chat, a separator, quit. */
  async clickMenu(row) {
    const [id] = (await this.menu())[row];
    await this.busctl('call', this.item, '/MenuBar', 'com.canonical.dbusmenu', 'Event', 'isvu', String(id), 'clicked', 's', '', '0');
  }

  /** A left click on the tray icon. */
  activateItem() {
    return this.busctl('call', this.item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate', 'ii', '0', '0');
  }

  /** The tooltip's title (its direction isolates removed). */
  async tooltip() {
    return (await this.itemProperty('ToolTip'))[2].replaceAll('\u2068', '').replaceAll('\u2069', '');
  }

  // -- notifications --------------------------------------------------------------------------------

  /** The arguments of each Notify call the notification server had, oldest first (summary at 3, body at 4). */
  async notifyCalls() {
    const [calls] = await this.busctl('call', ...NOTIFICATIONS, 'org.freedesktop.DBus.Mock', 'GetCalls');
    return calls.filter(([, method]) => method === 'Notify').map(([, , args]) => args);
  }

  // -- the session's folders ------------------------------------------------------------------------

  /** Makes the session's Downloads folder, named as the desktop's user folders name it; answers its path. */
  downloadsFolder() {
    const downloads = path.join(this.dir, 'Downloads');
    mkdirSync(downloads);
    writeFileSync(path.join(this.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
    return downloads;
  }

  async close() {
    await this.desktop?.stop();
    for (const child of this.procs.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/**
 * What a window test starts from: the test server (SERVER options of startTestServer) and a session
 * for the program (SESSION options of Session.open). After the test T they end, and before them
 * whatever the test handed to `defer`, last handed first.
 */
export async function windowTest(t, { server: serverOptions = {}, session: sessionOptions = {} } = {}) {
  const cleanups = [];
  const defer = (fn) => cleanups.push(fn);
  t.after(async () => {
    for (const fn of cleanups.reverse()) await fn();
  });
  const server = await startTestServer(serverOptions);
  defer(() => server.close());
  const session = await Session.open(server, sessionOptions);
  defer(() => session.close());
  return { server, session, defer };
}
