// The shell's side of the bridge inside the page, injected at document start
// into the shell's isolated script world of the top frame only. Page scripts
// cannot reach this world or its message handler; they reach it only through
// the DOM events of bridge.js, and only in the top frame at the app origin.
(function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'webshell:' || location.host !== 'localhost') return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.webshell;
  if (!channel) return;

  function toPage(type, detail) {
    document.dispatchEvent(new CustomEvent(type, { detail: detail }));
  }

  // The call's text goes to the shell as it came; the shell reads it once. Only a call the channel fails
  // has its text read here, for the id its rejection carries (a text that is not a call gets no answer).
  document.addEventListener('webshell:call', function (e) {
    var text = e.detail;
    if (typeof text !== 'string') return;
    channel.postMessage(text).then(function (reply) {
      toPage('webshell:reply', reply);
    }, function (error) {
      var id;
      try { id = JSON.parse(text).id; } catch (notJson) { return; }
      toPage('webshell:reply', JSON.stringify({ id: id, ok: false, value: String(error && error.message || error) }));
    });
  });

  // Called by the shell with the event's JSON text.
  window.__webshellEmit = function (detail) { toPage('webshell:event', detail); };
})();
