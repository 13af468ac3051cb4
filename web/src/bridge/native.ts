// The only access to the shell's page-side interface. The desktop shell injects `window.__vqBridge`
// (invoke and listen) before the page runs; `window.__VQ__` is the full interface built over it, or
// one a test injects. Every other module goes through the functions below.

export interface NativeEvent {
  payload: unknown;
}
export type Unlisten = () => void;

interface NativeWindow {
  minimize?: () => Promise<unknown> | void;
  toggleMaximize?: () => Promise<unknown> | void;
  close?: () => Promise<unknown> | void;
  isMaximized?: () => Promise<boolean> | boolean;
  startDragging?: () => Promise<unknown> | void;
  show?: () => Promise<unknown> | void;
  ready?: () => Promise<unknown> | void;
}

interface NativeBridge {
  invoke: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (e: NativeEvent) => void) => Promise<Unlisten>;
  window?: NativeWindow;
  version?: () => Promise<string> | string;
}

interface ShellBridge {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (e: NativeEvent) => void) => Promise<Unlisten>;
}

declare global {
  interface Window {
    __VQ__?: NativeBridge;
    __vqBridge?: ShellBridge;
  }
}

// The window operations and version are shell commands of their own on the same channel.
function fromShell(shell: ShellBridge): NativeBridge {
  const op = (name: string) => () => shell.invoke(name, {});
  return {
    invoke: (name, args) => shell.invoke(name, args),
    listen: (event, handler) => shell.listen(event, handler),
    window: {
      minimize: op('plugin:window|minimize'),
      toggleMaximize: op('plugin:window|toggle_maximize'),
      close: op('plugin:window|close'),
      isMaximized: async () => (await shell.invoke('plugin:window|is_maximized', {})) === true,
      startDragging: op('plugin:window|start_dragging'),
      show: op('plugin:window|show'),
      ready: op('plugin:window|ready'),
    },
    version: async () => String(await shell.invoke('plugin:app|version', {})),
  };
}

function bridge(): NativeBridge {
  if (typeof window === 'undefined') throw new Error('native bridge missing');
  if (!window.__VQ__ && window.__vqBridge) window.__VQ__ = fromShell(window.__vqBridge);
  const b = window.__VQ__;
  if (!b) throw new Error('native bridge missing');
  return b;
}

export function invokeRaw(name: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return bridge().invoke(name, args);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

export function listenRaw(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  try {
    return bridge().listen(event, (e) => handler(e?.payload ?? null));
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

// A listener that removes itself after its first delivery.
export function listenOnce(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  let done = false;
  let remove: Unlisten | null = null;
  const p = listenRaw(event, (payload) => {
    if (done) return;
    done = true;
    remove?.();
    handler(payload);
  });
  return p.then((u) => {
    remove = u;
    if (done) u();
    return u;
  });
}

async function windowCall<T>(f: (w: NativeWindow) => Promise<T> | T | undefined, fallback: T): Promise<T> {
  const w = bridge().window;
  if (!w) return fallback;
  const r = await f(w);
  return r === undefined ? fallback : r;
}

export const nativeWindow = {
  minimize: () => windowCall((w) => w.minimize?.(), undefined),
  toggleMaximize: () => windowCall((w) => w.toggleMaximize?.(), undefined),
  close: () => windowCall((w) => w.close?.(), undefined),
  isMaximized: () => windowCall((w) => w.isMaximized?.(), false),
  startDragging: () => windowCall((w) => w.startDragging?.(), undefined),
  show: () => windowCall((w) => w.show?.(), undefined),
  // The view's first picture is in place: a window the shell keeps hidden until then is shown.
  ready: () => windowCall((w) => w.ready?.(), undefined),
  // A shell may report window resizes as an event of its own, outside the page's vocabulary; the
  // page's own resize event covers a shell that does not.
  onResized: (handler: () => void) => {
    const onResize = () => handler();
    window.addEventListener('resize', onResize);
    return listenRaw('window-resized', () => handler()).then(
      (u) => () => {
        window.removeEventListener('resize', onResize);
        u();
      },
      () => () => window.removeEventListener('resize', onResize),
    );
  },
};

export async function appVersion(): Promise<string> {
  const v = await bridge().version?.();
  return typeof v === 'string' ? v : '';
}

// Attribute that lets the shell move a frameless window by the marked element.
export const DRAG_REGION_ATTR = 'data-vq-drag-region';
