// Scenarios of the shell's functional tests. The case is chosen by the query
// (?case=name); each reports its findings with invoke("done", {...}).
(function () {
  'use strict';
  var ipc = window.__WEBSHELL_IPC__;
  var params = new URLSearchParams(location.search);
  var scenario = params.get('case') || 'invoke';

  function settle(promise) {
    return promise.then(function (v) { return { ok: true, value: v }; },
                        function (e) { return { ok: false, value: e instanceof Error ? 'Error: ' + e.message : e }; });
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function done(result) { return ipc.invoke('done', { result: result }); }

  var scenarios = {};

  scenarios.invoke = async function () {
    var tricky = { text: '</script><script>window.pwned=1</script>"\'\\ \u2028\u2029 مرحبا 日本語 😀', n: 1.5, list: [null, true] };
    var results = {
      marker: typeof ipc === 'object' && Object.isFrozen(ipc),
      echo: await settle(ipc.invoke('echo', tricky)),
      worker: await settle(ipc.invoke('worker', { value: 42 })),
      fail: await settle(ipc.invoke('fail', {})),
      missing: await settle(ipc.invoke('nope')),
      bytes: await settle(ipc.invoke('bytes', new Uint8Array([1, 2, 255]))),
      badEvent: await settle(ipc.invoke('plugin:event|listen', { event: 'a b' })),
      pwned: window.pwned === 1
    };
    var back = results.echo.value || {};
    results.echoExact = back.text === tricky.text && back.n === tricky.n &&
                        JSON.stringify(back.list) === JSON.stringify(tricky.list);
    // Many calls at once, answered in completion order, each exactly once.
    var many = [];
    for (var i = 0; i < 50; i++) many.push(ipc.invoke('worker', { value: i }));
    var values = await Promise.all(many);
    results.many = values.every(function (v, i) { return v === i; });
    await done(results);
  };

  scenarios.events = async function () {
    var got = [];
    var other = [];
    var id = await ipc.listen('test:ping', function (payload) { got.push(payload); });
    await ipc.listen('test:other', function (payload) { other.push(payload); });
    await ipc.invoke('emit-now', {});          // the shell emits three pings and one other
    await sleep(300);
    var before = got.slice();
    await ipc.unlisten('test:ping', id);
    await ipc.invoke('emit-now', {});
    await sleep(300);
    await done({ id: id, before: before, after: got, other: other });
  };

  scenarios.csp = async function () {
    var results = {};
    try { eval('1 + 1'); results.eval = 'ran'; } catch (e) { results.eval = e.name; }
    try { new Function('return 1')(); results.fn = 'ran'; } catch (e) { results.fn = e.name; }
    // The smallest valid module: magic and version.
    var wasm = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);
    results.wasm = (await settle(WebAssembly.instantiate(wasm))).ok ? 'ran' : 'refused';
    var s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.head.appendChild(s);
    var st = document.createElement('style');
    st.textContent = '#styled { color: rgb(1, 2, 3); }';
    document.head.appendChild(st);
    await sleep(50);
    results.inline = window.inlineRan === true;
    results.style = getComputedStyle(document.getElementById('styled')).color;
    results.origin = location.origin;
    results.href = location.href;
    await done(results);
  };

  scenarios.frame = async function () {
    var messages = [];
    window.addEventListener('message', function (e) { messages.push(e.data); });
    // A sandboxed frame has an opaque origin of its own: cross-origin to the page.
    var f = document.createElement('iframe');
    f.setAttribute('sandbox', 'allow-scripts');
    f.srcdoc = '<!doctype html><script src="webshell://localhost/frame.js"></' + 'script>';
    document.body.appendChild(f);
    for (var i = 0; i < 100 && messages.length === 0; i++) await sleep(50);
    await sleep(500);  // time for any forged call to arrive
    await done({ messages: messages, stillWorks: (await settle(ipc.invoke('echo', { ok: 1 }))).ok });
  };

  scenarios.navigate = async function () {
    var port = params.get('port');
    await ipc.invoke('mark', { step: 'before' });
    // Scripts on their own, at once and from a timer: nothing loads, nothing goes to the browser.
    var away = params.get('target') === 'local' ? 'http://127.0.0.1:' + port + '/frame.html?top=1'
                                                : 'https://example.invalid/by-script';
    location.href = away;
    window.open('https://example.invalid/opened-by-script');
    await new Promise(function (r) { setTimeout(function () { location.href = away + '#timer'; r(); }, 0); });
    // A click, made for real by the test: one address goes to the browser, however many the page asks for.
    var cover = document.createElement('div');
    cover.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;background:#fff';
    cover.addEventListener('click', function () {
      ipc.invoke('seen', {});
      cover.remove();
      window.open('https://example.invalid/clicked');
      window.open('https://example.invalid/second');
      location.href = 'https://example.invalid/third';
    });
    document.body.appendChild(cover);
    await ipc.invoke('click', { expect: 'clicked' });
    // The next click opens the next address: a link opening a new window.
    var a = document.createElement('a');
    a.href = 'https://example.invalid/last';
    a.target = '_blank';
    a.textContent = 'last';
    a.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;display:block;background:#fff';
    a.addEventListener('click', function () { ipc.invoke('seen', {}); setTimeout(function () { a.remove(); }, 0); });
    document.body.appendChild(a);
    await ipc.invoke('click', { expect: 'last' });
    await done({ href: location.href, stillWorks: (await settle(ipc.invoke('echo', { ok: 1 }))).ok });
  };

  // Documents and downloads: those a script starts on its own ask for nothing; one a click starts
  // asks where to save it. The shell reports every dialog it shows ("dialogs" of the test).
  scenarios.downloads = async function () {
    function download(href, name) {
      var a = document.createElement('a');
      a.href = href;
      a.download = name;
      document.body.appendChild(a);
      a.click();
      a.remove();
    }
    var text = function (t) { return URL.createObjectURL(new Blob([t], { type: 'text/plain' })); };
    window.open('data:text/plain,by-script', '_blank');
    window.open(text('opened by script'), '_blank');
    download(text('by script'), 'script-blob.txt');
    download('data:text/plain,by-script', 'script-data.txt');
    await new Promise(function (r) { setTimeout(function () { download(text('by a timer'), 'timer.txt'); r(); }, 0); });
    var cover = document.createElement('div');
    cover.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;background:#fff';
    cover.addEventListener('click', function () {
      ipc.invoke('seen', {});
      cover.remove();
      download(text('clicked'), 'clicked.txt');
    });
    document.body.appendChild(cover);
    await ipc.invoke('click', {});
    await ipc.invoke('dialog', { name: 'clicked.txt' });
    await done({});
  };

  // Right clicks: what menus the shell shows, asked after the page has seen each click.
  scenarios.contextmenu = async function () {
    var field = document.createElement('input');
    field.value = 'hello';
    field.style.cssText = 'position:fixed;left:20px;top:20px;width:300px;height:40px';
    var link = document.createElement('a');
    link.href = 'https://example.invalid/';
    link.textContent = 'a link';
    link.style.cssText = 'position:fixed;left:20px;top:120px;font-size:40px';
    document.body.append(field, link);
    var shown = [];
    document.addEventListener('contextmenu', function () {
      // The engine hands its menu to the shell before this task ends: asked afterwards, the shell knows.
      setTimeout(function () { ipc.invoke('menus', {}).then(function (m) { shown.push(m); }); }, 0);
    });
    async function rightClick(x, y) {
      var before = shown.length;
      await ipc.invoke('rightclick', { x: x, y: y });
      while (shown.length === before) await sleep(20);
      return shown[shown.length - 1];
    }
    await done({
      page: await rightClick(600, 500),
      link: await rightClick(40, 140),
      field: await rightClick(100, 40),
    });
  };

  scenarios.reload = async function () {
    if (params.get('second')) {
      await sleep(800);  // the first page's slow answer arrives meanwhile
      await done({ reloaded: true, answer: await ipc.invoke('echo', { after: 1 }) });
      return;
    }
    ipc.invoke('slow', {});  // answered after this page is gone
    await ipc.invoke('mark', {});
    location.replace('index.html?case=reload&second=1');
  };

  scenarios.serve = async function () {
    async function probe(path) {
      var r = await fetch(path);
      var text = await r.text();
      return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
               page: text.indexOf('test page') >= 0 };
    }
    await done({
      root: await probe('/'),
      route: await probe('/chat/42'),
      script: await probe('/test.js'),
      missing: await probe('/missing.js'),
      escape: await probe('/%2e%2e/secret.txt')
    });
  };

  // Asks for the microphone and camera on the routes of the query's "ask" (same-document moves, as
  // the page's router makes them), in that order, and reports what each request gave.
  scenarios.capture = async function () {
    var media = navigator.mediaDevices;
    if (!media || typeof media.getUserMedia !== 'function') {
      await done({ supported: false });
      return;
    }
    var results = { supported: true, asked: [] };
    var paths = (params.get('ask') || '').split(',');
    for (var i = 0; i < paths.length; i++) {
      history.pushState(null, '', paths[i] + location.search);
      try {
        var stream = await media.getUserMedia({ audio: true, video: true });
        var kinds = stream.getTracks().map(function (t) { t.stop(); return t.kind; }).sort();
        results.asked.push('granted:' + kinds.join(','));
      } catch (e) {
        results.asked.push(e.name);
      }
    }
    if (typeof media.getDisplayMedia === 'function') {
      try {
        var screen = await media.getDisplayMedia({ video: true });
        screen.getTracks().forEach(function (t) { t.stop(); });
        results.screen = 'granted';
      } catch (e) {
        results.screen = e.name;
      }
    }
    await done(results);
  };

  // A voice note's microphone on a chat's route: asked without a press, after a real press (by the
  // test) as the voice button does, with the camera, then on another route while the first recording
  // runs, and on a chat again; each answer reported, and whether the recording still ran.
  scenarios.voice = async function () {
    var media = navigator.mediaDevices;
    if (!media || typeof media.getUserMedia !== 'function') {
      await done({ supported: false });
      return;
    }
    function ask(constraints, keep) {
      return media.getUserMedia(constraints).then(function (stream) {
        var kinds = stream.getTracks().map(function (t) { if (!keep) t.stop(); return t.kind; }).sort();
        if (keep) recording = stream;
        return 'granted:' + kinds.join(',');
      }, function (e) { return e.name; });
    }
    function pressThen(constraints, keep) {
      return new Promise(function (resolve) {
        var cover = document.createElement('div');
        cover.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;background:#fff';
        cover.addEventListener('click', function () {
          ipc.invoke('seen', {});
          cover.remove();
          resolve(ask(constraints, keep));
        });
        document.body.appendChild(cover);
        ipc.invoke('click', {});
      });
    }
    var recording = null;
    var r = { supported: true };
    history.pushState(null, '', '/chat/chat-1' + location.search);
    r.unpressed = await ask({ audio: true });
    r.pressed = await pressThen({ audio: true }, true);
    r.camera = await pressThen({ audio: true, video: true });
    // Another route while recording: the shell stops the microphone and the grant goes with it.
    history.pushState(null, '', '/settings' + location.search);
    var track = recording ? recording.getTracks()[0] : null;
    for (var i = 0; i < 600 && track && track.readyState !== 'ended'; i++) await sleep(50);
    r.recordingAfterLeaving = track ? track.readyState : 'none';
    r.otherRoute = await pressThen({ audio: true });
    history.pushState(null, '', '/chat/chat-2' + location.search);
    r.unpressedAgain = await ask({ audio: true });
    r.pressedAgain = await pressThen({ audio: true });
    await done(r);
  };

  scenarios.idle = async function () {
    await ipc.invoke('ready', {});
  };

  if (!ipc) return;  // not in the shell: nothing to do
  var run = scenarios[scenario];
  var ready = new Promise(function (r) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', r); else r();
  });
  if (run) ready.then(run).catch(function (e) { ipc.invoke('done', { error: String(e) }); });
})();
