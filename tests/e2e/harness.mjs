// Runs the real desktop executable for end-to-end tests: a private home, WebKit's own remote inspector
// to evaluate script in the page, window geometry through xdotool, screenshots through ImageMagick.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import net from 'node:net';
import { waitFor } from '../support/wait.mjs';

const run = promisify(execFile);
export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const executable = process.env.VESKET_DESKTOP ?? path.join(root, 'build/desktop/vesket-desktop');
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

export class Desktop {
  static async start(home, extraEnv = {}, program = executable) {
    const port = await freePort();
    const child = spawn(program, [], {
      env: { ...process.env, ...home.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, ...extraEnv },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const desktop = new Desktop(child, port);
    child.stdout.on('data', (d) => (desktop.output += d));
    child.stderr.on('data', (d) => (desktop.output += d));
    child.on('exit', (code, signal) => (desktop.exit = { code, signal }));
    return desktop;
  }

  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.output = '';
    this.exit = null;
  }

  // Evaluates an expression in the page of window "main" and answers its JSON value (promises awaited).
  async eval(expression) {
    const { stdout } = await run(process.execPath, ['--experimental-websocket', inspectorEval, `127.0.0.1:${this.port}`, expression], {
      timeout: 150000,
    });
    return JSON.parse(stdout);
  }

  async windowId() {
    return waitFor(async () => {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(this.child.pid), '--name', '^Vesket$']);
      return stdout.trim().split('\n')[0];
    }, 'the main window');
  }

  async geometry() {
    const id = await this.windowId();
    const { stdout } = await run('xwininfo', ['-id', id]);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
    return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  }

  async stop() {
    if (this.exit) return this.exit;
    const exited = new Promise((r) => this.child.once('exit', (code, signal) => r({ code, signal })));
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    const result = await exited;
    clearTimeout(timer);
    return result;
  }
}

export async function xdotool(...args) {
  return run('xdotool', args);
}

// The share of pixels in a window's screenshot that differ from the given colour (0 to 1).
export async function shareNotColour(windowId, file, hex) {
  await run('import', ['-window', windowId, file]);
  const { stdout } = await run('convert', [file, '-fill', 'black', '-fuzz', '2%', '+opaque', hex, '-fill', 'white', '-opaque', hex,
    '-colorspace', 'gray', '-format', '%[fx:1-mean]', 'info:']);
  return Number(stdout);
}
