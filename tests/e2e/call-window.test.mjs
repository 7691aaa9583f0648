// A group call from the real desktop window: the conversation header's call button of a group chat
// opens the call screen, and the window shows what its webview can do. Calls need peer connections and
// a way to transform encoded frames (for the end-to-end frame encryption). Debian's WebKitGTK 4.1
// offers neither, even with WebRTC switched on in its settings, so the window shows the text that this
// webview cannot encrypt call media and asks the server for no call; with both it joins. Either way the
// shell lets the page have the microphone and camera (the engine's fake ones here) on the call's screen,
// and no longer once the page has gone back to the chat.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { q, root, textOf, waitFor, windowTest } from './harness.mjs';

/** The first sentence of a text of the page's string table that is written as a template. */
function firstSentence(file, key) {
  const table = readFileSync(path.join(root, 'app/src/shared/texts', file), 'utf8');
  return new RegExp(`^\\s*${key}: [\`'"]([^.\`'"]*)\\.`, 'm').exec(table)[1];
}

// The desktop's own text (the browser's one tells the user to use the app they are in), up to the
// product's name, which the page fills in.
const AR_UNSUPPORTED = firstSentence('ar.ts', 'callUnsupportedDesktop').split('{app}')[0].trim();
const AR_CALL_START = textOf('ar.ts', 'callStart');

// What the page gets when it asks for the microphone and camera now.
const CAPTURE = `navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(
  (stream) => { stream.getTracks().forEach((t) => t.stop()); return 'granted' }, (e) => e.name)`;

const FEATURES = `({
  peerConnection: typeof RTCPeerConnection !== 'undefined',
  scriptTransform: typeof RTCRtpScriptTransform !== 'undefined',
  encodedStreams: typeof RTCRtpSender !== 'undefined' && typeof RTCRtpSender.prototype.createEncodedStreams !== 'undefined',
})`;

test("a group's call button shows what the webview can do", async (t) => {
  const { server, session } = await windowTest(t);
  const requests = async (method, p) => (await server.log()).filter((r) => r.method === method && r.path.split('?')[0] === p);
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const group = await server.call('POST', '/chats/group', { title: 'Team', memberIds: [sara.userId] }, me.token);

  const desktop = await session.start({ WEBSHELL_MOCK_CAPTURE_DEVICES: '1' });
  await desktop.signIn(me, { lang: 'ar', path: `/chat/${group.id}` });
  const button = q('chat-call');
  await waitFor(() => desktop.eval(`${button} !== null`), "the group's call button", 90000);
  const features = await desktop.eval(FEATURES);
  await desktop.eval(`${button}.click(); 1`);

  const shown = (text) => desktop.eval(`document.body.innerText.includes(${JSON.stringify(text)})`);
  const chatPath = `/chat/${group.id}`;
  if (features.peerConnection && (features.scriptTransform || features.encodedStreams)) {
    // A webview that can encrypt call media joins the chat's call.
    await waitFor(async () => (await shown(AR_CALL_START)) || (await desktop.eval("location.pathname.startsWith('/call/')")), 'the call screen', 90000);
    await waitFor(async () => (await requests('POST', `/chats/${group.id}/call`)).length > 0, 'the join request', 90000);
    assert.equal(await desktop.eval(CAPTURE), 'granted');
    await desktop.eval('history.back(); 1');
    await waitFor(async () => (await desktop.path()) === chatPath, 'the chat again');
    assert.equal(await desktop.eval(CAPTURE), 'NotAllowedError');
    return;
  }

  await waitFor(() => shown(AR_UNSUPPORTED), 'the unsupported text', 90000);
  assert.equal(await desktop.has('call-failed'), true);
  assert.equal(await desktop.path(), `/call/${group.id}`);
  await desktop.screenshot('window-call-unsupported-ar');
  // The call's screen may have the devices (the engine remembers a refusal for the page, so that is
  // asked first); the chat may not.
  assert.equal(await desktop.eval(CAPTURE), 'granted');
  // Back to the chat, then the page starts again: its first reads reach the server after any join
  // request the call screen made.
  await desktop.eval(`${q('call-back')}.click(); 1`);
  await waitFor(async () => (await desktop.path()) === chatPath, 'the chat again');
  assert.equal(await desktop.eval(CAPTURE), 'NotAllowedError');
  const lists = (await requests('GET', '/chats')).length;
  await desktop.eval('location.reload(); 1');
  await waitFor(async () => (await requests('GET', '/chats')).length > lists, 'the chat list read again', 90000);
  assert.deepEqual(await requests('POST', `/chats/${group.id}/call`), []);
});
