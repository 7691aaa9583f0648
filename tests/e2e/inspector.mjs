// One lasting connection to WebKit's remote inspector of a running program (started with
// WEBKIT_INSPECTOR_HTTP_SERVER=host:port), for measurements that poll the page often: unlike
// libs/webshell/tools/inspector-eval.mjs, which starts a process per expression, polling through it
// costs next to nothing, so it does not slow down what it measures.
import { waitFor } from '../support/wait.mjs';

export class Inspector {
  // Connects to the first inspectable page whose address starts with `prefix`, waiting up to `ms`.
  static async connect(address, { prefix = 'webshell://localhost/', ms = 20000 } = {}) {
    const page = async () => {
      const html = await (await fetch(`http://${address}/`)).text();
      for (const row of html.split('<tr>').slice(1)) {
        const url = /class="targeturl">([^<]*)</.exec(row)?.[1] ?? '';
        const socket = /ws=' \+ window\.location\.host \+ '([^']+)'/.exec(row)?.[1];
        if (socket && url.startsWith(prefix)) return await new Inspector(`ws://${address}${socket}`).ready;
      }
      return null;
    };
    return waitFor(page, `an inspectable page at ${address} whose address starts with ${prefix}`, ms);
  }

  constructor(url) {
    this.ws = new WebSocket(url);
    this.nextId = 1;
    this.pending = new Map();
    this.target = null;
    this.ready = new Promise((resolve, reject) => {
      this.ws.addEventListener('error', () => reject(new Error('cannot connect to the inspector')));
      this.ws.addEventListener('message', (event) => {
        const message = JSON.parse(event.data);
        if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
          this.target = message.params.targetInfo.targetId;
          resolve(this);
        } else if (message.method === 'Target.dispatchMessageFromTarget') {
          const inner = JSON.parse(message.params.message);
          this.pending.get(inner.id)?.(inner);
          this.pending.delete(inner.id);
        }
      });
    });
  }

  send(method, params) {
    return new Promise((resolve) => {
      const id = this.nextId++;
      this.pending.set(id, resolve);
      const message = JSON.stringify({ id, method, params });
      this.ws.send(JSON.stringify({ id: this.nextId++, method: 'Target.sendMessageToTarget', params: { targetId: this.target, message } }));
    });
  }

  // The JSON value of an expression evaluated in the page (not awaited: keep expressions synchronous).
  async eval(expression) {
    const answer = await this.send('Runtime.evaluate', { expression, returnByValue: true });
    if (answer.error) throw new Error(answer.error.message);
    const { result, wasThrown } = answer.result;
    if (wasThrown) throw new Error(`the script threw: ${result.description ?? JSON.stringify(result.value)}`);
    return result.value ?? null;
  }

  close() {
    this.ws.close();
  }
}
