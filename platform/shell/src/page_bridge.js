(() => {
  if (window.__vqBridge) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vq;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let payload;
    try {
      payload = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      reject(String(e));
      return;
    }
    if (payload === undefined) payload = 'null';
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    try {
      post(JSON.stringify({ id, cmd: String(cmd), payload }));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
  const listen = (event, cb) => {
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, cb);
    return Promise.resolve(() => {
      const m = listeners.get(name);
      if (m) m.delete(id);
    });
  };
  Object.defineProperty(window, '__vqBridge', { value: Object.freeze({ invoke, listen }) });
  const reply = (id, ok, body) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(body);
      return;
    }
    let value;
    try {
      value = JSON.parse(body);
    } catch (e) {
      call.reject('reply is not JSON');
      return;
    }
    call.resolve(value);
  };
  const emit = (event, body) => {
    const m = listeners.get(event);
    if (!m) return;
    let payload;
    try {
      payload = JSON.parse(body);
    } catch (e) {
      return;
    }
    for (const [id, cb] of [...m]) {
      try {
        cb({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__vqBridgeInternal', { value: Object.freeze({ reply, emit }) });
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-vq-drag-region]');
    if (!region || e.target.closest('button, input, select, textarea, a, [data-vq-no-drag]')) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'plugin:window|toggle_maximize' : 'plugin:window|start_dragging').catch(() => {});
  }, true);
})();
