// A stand-in for the desktop shell's page-side interface, injected before the page runs. Answers
// come from window.__FAKE__ (set by the test) and every call is recorded in window.__calls.
function installFakeBridge(config) {
  const answers = config.answers || {};
  const failures = config.failures || {};
  const listeners = new Map();
  window.__calls = [];
  window.__windowOps = [];
  window.__readies = 0;
  window.__emit = (event, payload) => {
    for (const cb of [...(listeners.get(event) || [])]) cb({ payload });
  };
  window.__setAnswer = (name, value) => {
    answers[name] = value;
    delete failures[name];
  };
  window.__setFailure = (name, text) => {
    failures[name] = text;
  };
  // {__hold: true}: the call waits until the test settles it with __settle(index, value, failure).
  window.__held = [];
  window.__settle = (index, value, failure) => {
    const h = window.__held[index];
    if (failure !== undefined) h.reject(failure);
    else h.resolve(clone(value));
  };
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const hasLoneSurrogate = (v) =>
    typeof v === 'string'
      ? /\p{Cs}/u.test(v)
      : v !== null && typeof v === 'object' && Object.values(v).some(hasLoneSurrogate);
  window.__VQ__ = {
    invoke(name, args) {
      window.__calls.push({ name, args: clone(args) });
      // The shell's JSON reader refuses a lone surrogate escape, as the shell answers it.
      if (hasLoneSurrogate(args)) return Promise.reject('malformed call: the arguments are not valid JSON text');
      if (name in failures) return Promise.reject(failures[name]);
      // window.__handlers[name](args), set by the test: an answer that depends on the call.
      if (window.__handlers && name in window.__handlers)
        return Promise.resolve().then(() => window.__handlers[name](clone(args)));
      if (name === 'prefs_set') answers.prefs_get = clone(args.prefs);
      const a = answers[name];
      if (a && a.__hold) {
        return new Promise((resolve, reject) => window.__held.push({ name, args: clone(args), resolve, reject }));
      }
      // {__byArg, values, missing}: the answer named by one argument, or a failure when none is.
      if (a && a.__byArg) {
        const v = a.values[String(args[a.__byArg])];
        return v === undefined ? Promise.reject(a.missing) : Promise.resolve(clone(v));
      }
      return Promise.resolve(clone(Array.isArray(a) && a.__sequence ? a.shift() : a));
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return Promise.resolve(() => listeners.get(event).delete(cb));
    },
    window: {
      minimize: () => void window.__windowOps.push('minimize'),
      toggleMaximize: () => void window.__windowOps.push('toggleMaximize'),
      close: () => void window.__windowOps.push('close'),
      isMaximized: () => Promise.resolve(false),
      startDragging: () => void window.__windowOps.push('startDragging'),
      show: () => void window.__windowOps.push('show'),
      // Counted apart: every page reports its first view, which the window operations would drown.
      ready: () => void (window.__readies += 1),
    },
    version: () => Promise.resolve('0.1.19'),
  };
}
