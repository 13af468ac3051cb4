// Native commands called from inside the program's own page, through the same bridge the page
// uses, so the window's command permissions apply as they do to the page.

export class CommandError extends Error {
  constructor(name, text) {
    super(`${name} failed: ${text}`);
    this.text = text;
  }
}

const INVOKE = `const [name, args, done] = arguments;
const shell = window.__vqBridge;
const bridge = window.__VQ__ || (shell && { invoke: (n, a) => shell.invoke(n, a) });
if (!bridge) { done({ ok: false, error: 'native bridge missing' }); return; }
Promise.resolve()
  .then(() => bridge.invoke(name, args))
  .then(
    (value) => done({ ok: true, value: value === undefined ? null : value }),
    (e) => done({ ok: false, error: typeof e === 'string' ? e : String((e && e.message) || e) }),
  );`;

// Answers the command's JSON result, or throws CommandError with the native failure text.
export async function invoke(session, name, args = {}) {
  const reply = await session.executeAsync(INVOKE, [name, args]);
  if (!reply || reply.ok !== true) throw new CommandError(name, reply?.error ?? 'no reply');
  return reply.value;
}

// { value } or { error: the native failure text }, for calls that may fail either way.
export async function answer(session, name, args = {}) {
  try {
    return { value: await invoke(session, name, args) };
  } catch (e) {
    if (e instanceof CommandError) return { error: e.text };
    throw e;
  }
}
