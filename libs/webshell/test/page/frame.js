// A foreign page: it must find no way into the shell.
(function () {
  var found = {
    marker: typeof window.__WEBSHELL_IPC__,
    handlers: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.webshell)
  };
  try {
    parent.document.dispatchEvent(new CustomEvent('webshell:call', {
      detail: JSON.stringify({ id: 1, cmd: 'evil', args: {}, bytes: false })
    }));
    found.parentDocument = 'reached';
  } catch (e) {
    found.parentDocument = e.name;
  }
  try {
    window.__WEBSHELL_IPC__ && window.__WEBSHELL_IPC__.invoke('evil', {});
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.webshell &&
      window.webkit.messageHandlers.webshell.postMessage(JSON.stringify({ id: 1, cmd: 'evil', args: {} }));
  } catch (e) {}
  parent.postMessage(found, '*');
})();
