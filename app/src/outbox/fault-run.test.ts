// A fault run: 300 messages to 3 chats through the outbox and the plain sender while the test server
// fails, delays, hangs and drops answers of message posts at random (seeded). Afterwards every message
// is on the server at most once, every message the outbox let go is there exactly once, each chat
// holds them in the order they were written, and whatever stays in the outbox is marked failed.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness, type Harness } from "../../../testserver/src/testing.ts";
import { Api } from "../api/api";
import type { Message } from "../api/contract";
import { MemoryStorage, localJsonStore } from "../lib/local-store";
import type { OutboxItem } from "./items";
import { Outbox } from "./outbox";
import { plainSender, sendOutboxItem } from "./send";

let h: Harness;
before(async () => {
  h = await startHarness();
});
after(() => h.close());

const MESSAGES = 300;
const POSTS = "/chats/*/messages";

test("300 messages to 3 chats through failures, delays, hangs and lost answers", async () => {
  const me = await h.user("Ana");
  const api = new Api(me.token, { baseUrl: h.origin, fetch: h.fetch });
  const chats: string[] = [];
  for (const name of ["Bo", "Cy", "Di"]) chats.push((await api.direct((await h.user(name)).userId)).id);

  await h.control("POST", "net/seed", { seed: 20261214 });
  await h.control("POST", "net/rules", {
    rules: [
      { method: "POST", path: POSTS, action: "fail", status: 500, chance: 0.1 },
      { method: "POST", path: POSTS, action: "fail", status: 429, chance: 0.05 },
      { method: "POST", path: POSTS, action: "fail", status: 403, chance: 0.01 },
      { method: "POST", path: POSTS, action: "drop", chance: 0.1 },
      { method: "POST", path: POSTS, action: "hang", chance: 0.03 },
      { method: "POST", path: POSTS, action: "delay", ms: 900, chance: 0.02 },
      { method: "POST", path: POSTS, action: "delay", ms: 30, chance: 0.1 },
    ],
  });

  // A virtual clock: back-off waits pass at once, requests still take their real time.
  let clock = 1_000_000;
  const storage = new MemoryStorage();
  const sent: Message[] = [];
  const send = plainSender({ api, uploadFile: () => Promise.reject(new Error("no files here")), timeoutMs: 600 });
  const outbox = new Outbox<Message>({
    store: localJsonStore<OutboxItem[]>("zelk.outbox.u", () => storage),
    now: () => clock,
    sender: (item) =>
      sendOutboxItem(item, {
        chatIsMls: (id) => (chats.includes(id) ? false : undefined),
        mlsEngine: () => null,
        uploadSealed: () => Promise.reject(new Error("end_to_end_media_phone_only")),
        sendPlain: send,
      }),
    onSent: (_item, message) => sent.push(message),
  });
  await outbox.init();

  const written = new Map<string, string[]>(chats.map((c) => [c, []]));
  for (let i = 0; i < MESSAGES; i++) {
    const chatId = chats[i % 3]!;
    const clientId = `run-${String(i).padStart(3, "0")}`;
    written.get(chatId)!.push(clientId);
    void outbox.add({ clientId, chatId, body: `message ${i}`, mls: false });
  }

  for (let round = 0; round < 5000; round++) {
    await outbox.flush();
    const due = outbox.nextDue();
    if (due === null) break;
    clock = Math.max(clock, due);
  }
  const rules = (await h.control("GET", "net/rules")) as { action: string; status?: number; fired: number }[];
  for (const r of rules) assert.ok(r.fired > 0, `the ${r.action} ${r.status ?? ""} rule fired`);
  await h.control("DELETE", "net/rules");

  const left = outbox.list();
  for (const item of left) assert.ok(item.failed, `${item.clientId} is left without a reason`);
  const failedIds = new Set(left.map((i) => i.clientId));

  for (const chatId of chats) {
    const onServer: string[] = [];
    for (let before: number | null = null; ; ) {
      const page: Message[] = await api.messages(chatId, before);
      onServer.unshift(...page.map((m) => m.clientId));
      if (page.length === 0 || page[0]!.seq === 1) break;
      before = page[0]!.seq;
    }
    assert.equal(new Set(onServer).size, onServer.length, "no message is on the server twice");
    const wanted = written.get(chatId)!;
    const expected = wanted.filter((id) => !failedIds.has(id) || onServer.includes(id));
    assert.deepEqual(onServer, expected, "each chat holds its messages once, in the order written");
  }
  assert.equal(sent.length + failedIds.size >= MESSAGES, true);
  assert.equal(new Set(sent.map((m) => m.clientId)).size, sent.length, "each message was reported sent once");
  assert.ok(sent.length >= MESSAGES * 0.9, `most messages went out (${sent.length})`);
});
