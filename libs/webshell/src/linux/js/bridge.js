// Page side of the shell's bridge, injected at document start into the main
// world of the top frame of the app's own origin. It defines the marker
// object the page detects (window.__WEBSHELL_IPC__) and talks to the relay in
// the shell's isolated world through DOM events whose details are JSON text:
//   webshell:call   page → relay   {"id", "cmd", "args", "bytes"}
//   webshell:reply  relay → page   {"id", "ok", "value"}
//   webshell:event  relay → page   {"event", "ids", "payload"}
// Answers and payloads are parsed as JSON, never evaluated.
(function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'webshell:' || location.host !== 'localhost') return;

  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var CustomEventCtor = window.CustomEvent;
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var addListener = EventTarget.prototype.addEventListener;
  var pending = new Map();
  var handlers = new Map(); // event id -> {event, handler}
  var nextCall = 1;

  function send(cmd, args, onAnswer) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var body;
      if (bytes) {
        var view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                               : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        body = Array.from(view);
      } else {
        body = args === undefined || args === null ? {} : args;
      }
      var text;
      try {
        text = stringify({ id: id, cmd: String(cmd), args: body, bytes: bytes });
      } catch (error) {
        reject(error);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject, onAnswer: onAnswer });
      dispatch.call(doc, new CustomEventCtor('webshell:call', { detail: text }));
    });
  }

  addListener.call(doc, 'webshell:reply', function (e) {
    if (typeof e.detail !== 'string') return;
    var msg;
    try { msg = parse(e.detail); } catch (error) { return; }
    var call = pending.get(msg.id);
    if (!call) return;
    pending.delete(msg.id);
    if (msg.ok && call.onAnswer) call.onAnswer(msg.value);
    (msg.ok ? call.resolve : call.reject)(msg.value);
  });

  addListener.call(doc, 'webshell:event', function (e) {
    if (typeof e.detail !== 'string') return;
    var msg;
    try { msg = parse(e.detail); } catch (error) { return; }
    var ids = msg.ids || [];
    for (var i = 0; i < ids.length; i++) {
      var entry = handlers.get(ids[i]);
      if (!entry || entry.event !== msg.event) continue;
      try {
        entry.handler(msg.payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    }
  });

  var ipc = {
    invoke: function (cmd, args) { return send(cmd, args); },
    listen: function (event, handler) {
      if (typeof handler !== 'function') return Promise.reject(new TypeError('handler must be a function'));
      return send('plugin:event|listen', { event: event }, function (id) {
        handlers.set(id, { event: event, handler: handler });
      });
    },
    unlisten: function (event, eventId) {
      handlers.delete(eventId);
      return send('plugin:event|unlisten', { event: event, eventId: eventId });
    }
  };
  Object.freeze(ipc);
  Object.defineProperty(window, '__WEBSHELL_IPC__', { value: ipc, writable: false, configurable: false, enumerable: false });
})();
