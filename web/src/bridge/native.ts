// The only access to the shell's page-side interface. The desktop shell injects `window.__VQ__`
// before the page runs; every other module goes through the functions below.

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
}

interface NativeBridge {
  invoke: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (e: NativeEvent) => void) => Promise<Unlisten>;
  window?: NativeWindow;
  version?: () => Promise<string> | string;
}

declare global {
  interface Window {
    __VQ__?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const b = typeof window === 'undefined' ? undefined : window.__VQ__;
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
  // The shell reports window resizes as an event of its own, outside the page's vocabulary.
  onResized: (handler: () => void) => listenRaw('window-resized', () => handler()),
};

export async function appVersion(): Promise<string> {
  const v = await bridge().version?.();
  return typeof v === 'string' ? v : '';
}

// Attribute that lets the shell move a frameless window by the marked element.
export const DRAG_REGION_ATTR = 'data-vq-drag-region';
