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
//
// With "-" for the expression it stays connected and evaluates many: each line
// of standard input is an expression as a JSON string, and each answer is one
// line, {"value": ...} or {"error": "..."}, in order. A test that polls the
// page this way pays for starting node and connecting once, not per question.
// It ends when its input ends.
import { createInterface } from 'node:readline';

const [address, expression, prefix = 'webshell://localhost/'] = process.argv.slice(2);
if (!address || expression === undefined) {
  console.error('usage: inspector-eval.mjs host:port expression|- [url-prefix]');
  process.exit(2);
}

function fail(message) {
  console.error(message);
  process.exit(1);
}

class EvalError extends Error {}

// How long one question may take, connecting included: generous, as a loaded machine may take many
// seconds to start the page's inspector. Only a failing question waits this long.
const BUDGET_MS = Number(process.env.INSPECTOR_EVAL_BUDGET_MS) || 90000;

const within = (ms, promise) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new EvalError('timed out')), ms).unref())]);

// The target list is an HTML page; each target has a socket path and a URL.
async function findTarget(deadline) {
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
  throw new EvalError(`no inspectable page at ${address} whose address starts with ${prefix}`);
}

// One connection to the page's inspector. Commands for the page go inside
// Target.sendMessageToTarget; their answers come back as
// Target.dispatchMessageFromTarget events.
async function connect(deadline) {
  const socketPath = await findTarget(deadline);
  const ws = new WebSocket(`ws://${address}${socketPath}`);
  let nextId = 1;
  const pending = new Map();
  let pageTarget;
  let targetReady;
  let targetKnown = new Promise((r) => (targetReady = r));
  const connection = { closed: false };

  ws.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
      pageTarget = message.params.targetInfo.targetId;
      targetReady();
    } else if (message.method === 'Target.targetDestroyed' && message.params.targetId === pageTarget) {
      // A navigation may put the page in a new target: wait for it.
      pageTarget = undefined;
      targetKnown = new Promise((r) => (targetReady = r));
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(message.params.message);
      const resolve = pending.get(inner.id);
      if (resolve) {
        pending.delete(inner.id);
        resolve(inner);
      }
    }
  });
  const gone = (why) => {
    connection.closed = true;
    for (const resolve of pending.values()) resolve({ error: { message: why } });
    pending.clear();
  };
  ws.addEventListener('close', () => gone('the inspector closed the connection'));
  await new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve);
    ws.addEventListener('error', () => reject(new EvalError('cannot connect to the inspector')));
  });

  async function sendToPage(method, params) {
    await targetKnown;
    if (connection.closed) return { error: { message: 'the inspector closed the connection' } };
    return new Promise((resolve) => {
      const id = nextId++;
      pending.set(id, resolve);
      ws.send(JSON.stringify({
        id: nextId++,
        method: 'Target.sendMessageToTarget',
        params: { targetId: pageTarget, message: JSON.stringify({ id, method, params }) },
      }));
    });
  }

  // The engine's evaluate does not wait for promises: evaluate to a remote
  // object, await it when it is a promise, then fetch objects by value.
  connection.evaluate = async (text) => {
    let answer = await sendToPage('Runtime.evaluate', { expression: text, returnByValue: false });
    if (answer.error) throw new EvalError(answer.error.message);
    let { result, wasThrown } = answer.result;
    if (!wasThrown && result.objectId && result.className === 'Promise') {
      answer = await sendToPage('Runtime.awaitPromise', { promiseObjectId: result.objectId, returnByValue: true });
      if (answer.error) throw new EvalError(answer.error.message);
      ({ result, wasThrown } = answer.result);
    } else if (!wasThrown && result.objectId) {
      answer = await sendToPage('Runtime.callFunctionOn', {
        objectId: result.objectId,
        functionDeclaration: 'function () { return this; }',
        returnByValue: true,
      });
      if (answer.error) throw new EvalError(answer.error.message);
      ({ result, wasThrown } = answer.result);
    }
    if (wasThrown) throw new EvalError(`the script threw: ${result.description ?? JSON.stringify(result.value)}`);
    return result.value === undefined ? null : result.value;
  };
  connection.close = () => ws.close();
  await within(Math.max(0, deadline - Date.now()), targetKnown);
  return connection;
}

if (expression !== '-') {
  setTimeout(() => fail('timed out'), BUDGET_MS).unref();
  try {
    const connection = await connect(Date.now() + BUDGET_MS);
    const value = await connection.evaluate(expression);
    process.stdout.write(JSON.stringify(value) + '\n');
    connection.close();
    process.exit(0);
  } catch (e) {
    fail(e instanceof Error ? e.message : String(e));
  }
} else {
  // Each question gets the budget, connecting again included when the connection was lost.
  let connection = null;
  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    let answer;
    try {
      const text = JSON.parse(line);
      if (typeof text !== 'string') throw new EvalError('each line must be an expression as a JSON string');
      const deadline = Date.now() + BUDGET_MS;
      if (connection === null || connection.closed) connection = await connect(deadline);
      answer = { value: await within(Math.max(0, deadline - Date.now()), connection.evaluate(text)) };
    } catch (e) {
      answer = { error: e instanceof Error ? e.message : String(e) };
      // A question left unanswered may mean a lost page: the next one connects afresh.
      if (!(e instanceof EvalError) || answer.error === 'timed out') {
        connection?.close();
        connection = null;
      }
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
  }
  connection?.close();
  process.exit(0);
}
