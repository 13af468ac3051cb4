// The native bridge (window.__VQ__) as the page's modules see it, for the unit tests: it records
// every command and listener, fresh for every case of the file that uses it.
import { afterEach, beforeEach } from 'vitest';

export interface BridgeCall {
  name: string;
  args: Record<string, unknown>;
}
type Listener = (e: { payload: unknown }) => void;

export let calls: BridgeCall[] = [];
export let listeners: Map<string, Set<Listener>> = new Map();
let answer: (name: string) => Promise<unknown> = () => Promise.resolve(null);

// How every command is answered from now on (null until told otherwise).
export function answerWith(next: (name: string) => Promise<unknown>): void {
  answer = next;
}

export function useFakeBridge(): void {
  beforeEach(() => {
    calls = [];
    listeners = new Map();
    answer = () => Promise.resolve(null);
    (globalThis as { window?: unknown }).window = {
      __VQ__: {
        invoke: (name: string, args: Record<string, unknown>) => {
          calls.push({ name, args });
          return answer(name);
        },
        listen: (event: string, cb: Listener) => {
          if (!listeners.has(event)) listeners.set(event, new Set());
          listeners.get(event)!.add(cb);
          return Promise.resolve(() => listeners.get(event)!.delete(cb));
        },
      },
    };
  });
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });
}
