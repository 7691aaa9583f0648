#!/usr/bin/env node
// Evaluates a script in a page of a running program through WebKit's own
// remote inspector, for end-to-end tests. Start the program with
//   WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>
// then run
//   node --experimental-websocket inspector-eval.mjs 127.0.0.1:<port> '<expression>' [url-prefix]
// It prints the expression's value as JSON on standard output (promises are
// awaited) and exits 0; on failure it prints the reason on standard error and
// exits 1. The page is the first inspectable target whose URL starts with
// url-prefix (default "webshell://localhost/").
const [address, expression, prefix = 'webshell://localhost/'] = process.argv.slice(2);
if (!address || expression === undefined) {
  console.error('usage: inspector-eval.mjs host:port expression [url-prefix]');
  process.exit(2);
}

function fail(message) {
  console.error(message);
  process.exit(1);
}

const deadline = Date.now() + 20000;
setTimeout(() => fail('timed out'), 20000).unref();

// The target list is an HTML page; each target has a socket path and a URL.
async function findTarget() {
  while (Date.now() < deadline) {
    try {
      const html = await (await fetch(`http://${address}/`)).text();
      const rows = html.split('<tr>').slice(1);
      for (const row of rows) {
        const url = /class="targeturl">([^<]*)</.exec(row)?.[1] ?? '';
        const socket = /ws=' \+ window\.location\.host \+ '([^']+)'/.exec(row)?.[1];
        if (socket && url.startsWith(prefix)) return socket;
      }
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  fail(`no inspectable page at ${address} whose address starts with ${prefix}`);
}

const socketPath = await findTarget();
const ws = new WebSocket(`ws://${address}${socketPath}`);
let nextId = 1;
const pending = new Map();
let pageTarget;
let targetReady;
const targetKnown = new Promise((r) => (targetReady = r));

function send(message) {
  const id = nextId++;
  ws.send(JSON.stringify({ id, ...message }));
  return id;
}

// Commands for the page go inside Target.sendMessageToTarget; their answers
// come back as Target.dispatchMessageFromTarget events.
function sendToPage(method, params) {
  return new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    send({
      method: 'Target.sendMessageToTarget',
      params: { targetId: pageTarget, message: JSON.stringify({ id, method, params }) },
    });
  });
}

ws.addEventListener('message', (event) => {
  const message = JSON.parse(event.data);
  if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
    pageTarget = message.params.targetInfo.targetId;
    targetReady();
  } else if (message.method === 'Target.dispatchMessageFromTarget') {
    const inner = JSON.parse(message.params.message);
    const resolve = pending.get(inner.id);
    if (resolve) {
      pending.delete(inner.id);
      resolve(inner);
    }
  }
});
ws.addEventListener('error', () => fail('cannot connect to the inspector'));
await new Promise((r) => ws.addEventListener('open', r));
await targetKnown;

// The engine's evaluate does not wait for promises: evaluate to a remote
// object, await it when it is a promise, then fetch objects by value.
let answer = await sendToPage('Runtime.evaluate', { expression, returnByValue: false });
if (answer.error) fail(answer.error.message);
let { result, wasThrown } = answer.result;
if (!wasThrown && result.objectId && result.className === 'Promise') {
  answer = await sendToPage('Runtime.awaitPromise', { promiseObjectId: result.objectId, returnByValue: true });
  if (answer.error) fail(answer.error.message);
  ({ result, wasThrown } = answer.result);
} else if (!wasThrown && result.objectId) {
  answer = await sendToPage('Runtime.callFunctionOn', {
    objectId: result.objectId,
    functionDeclaration: 'function () { return this; }',
    returnByValue: true,
  });
  if (answer.error) fail(answer.error.message);
  ({ result, wasThrown } = answer.result);
}
if (wasThrown) fail(`the script threw: ${result.description ?? JSON.stringify(result.value)}`);
process.stdout.write(JSON.stringify(result.value === undefined ? null : result.value) + '\n');
ws.close();
process.exit(0);
