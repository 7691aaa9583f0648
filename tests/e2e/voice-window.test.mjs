// A voice note from the real desktop window: the composer's voice button records from the microphone
// (the engine's fake one), the note is sent, and its bubble plays. The shell lets the page have the
// microphone alone, on a chat's screen, right after the user's press; a script's own request is
// refused before the press.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { q, waitFor, windowTest } from './harness.mjs';

// What the page gets when it asks for the microphone by itself now (a grant is let go at once).
const ASK = `navigator.mediaDevices.getUserMedia({ audio: true }).then(
  (stream) => { stream.getTracks().forEach((t) => t.stop()); return 'granted' }, (e) => e.name)`;

test('a voice note is recorded, sent and played; the microphone is the chat’s only after a press', async (t) => {
  const { server, session } = await windowTest(t);
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const group = await server.call('POST', '/chats/group', { title: 'Team', memberIds: [sara.userId] }, me.token);

  const desktop = await session.start({ WEBSHELL_MOCK_CAPTURE_DEVICES: '1' });
  await desktop.signIn(me, { lang: 'ar', path: `/chat/${group.id}` });
  await waitFor(() => desktop.has('voice'), 'the voice button', 90000);
  const supported = await desktop.eval("typeof MediaRecorder !== 'undefined' && !!navigator.mediaDevices");
  if (!supported) {
    t.skip('this engine cannot record');
    return;
  }
  // No press, no microphone; and the refusal does not stay with the page.
  assert.equal(await desktop.eval(ASK), 'NotAllowedError');

  await desktop.clickId('voice');
  await waitFor(() => desktop.has('recording-bar'), 'the recording bar', 30000);
  await desktop.screenshot('window-voice-recording-ar');
  // Two seconds on the clock: the note is long enough to keep, and to be seen playing.
  await waitFor(() => desktop.eval(`/0:0[2-9]/.test(${q('recording-bar')}.textContent)`), 'two seconds recorded', 30000);
  await desktop.clickId('record-send');

  const voiceMessages = async () => {
    const list = await server.call('GET', `/chats/${group.id}/messages`, undefined, me.token);
    return list.filter((m) => m.attachment?.kind === 'voice');
  };
  const [sent] = await waitFor(async () => {
    const found = await voiceMessages();
    return found.length > 0 ? found : null;
  }, 'the voice note on the server', 60000);
  assert.ok(sent.attachment.durationMs >= 1000, JSON.stringify(sent.attachment));
  assert.equal(sent.attachment.mime.split(';')[0], sent.attachment.name.endsWith('.wav') ? 'audio/wav' : 'audio/webm');

  // Its bubble plays: the play button turns to pause while the note plays.
  const tile = `${q('voice-tile')}`;
  await waitFor(() => desktop.eval(`${tile} !== null`), 'the voice bubble', 60000);
  await desktop.click(`${tile}.querySelector('[role=button]')`);
  await waitFor(() => desktop.eval(`${tile}.textContent.includes('❚❚')`), 'the note playing', 30000);
  await desktop.screenshot('window-voice-sent-ar');
});
