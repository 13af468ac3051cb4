import { beforeEach, describe, expect, it } from 'vitest';
import { registerFlush } from '../../src/state/usePageHide';

let calls: string[] = [];
let listeners: Map<string, Set<(e: { payload: unknown }) => void>>;

beforeEach(() => {
  calls = [];
  listeners = new Map();
  (globalThis as { window?: unknown }).window = {
    __VQ__: {
      invoke: (name: string) => {
        calls.push(name);
        return Promise.resolve(null);
      },
      listen: (event: string, cb: (e: { payload: unknown }) => void) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(cb);
        return Promise.resolve(() => listeners.get(event)!.delete(cb));
      },
    },
  };
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('flush before quitting', () => {
  it('answers page_flushed only after every pending save is done', async () => {
    let finishSave: () => void = () => undefined;
    const save = () =>
      new Promise<void>((resolve) => {
        finishSave = () => {
          calls.push('script_update');
          resolve();
        };
      });
    const unregister = registerFlush(save);
    const unregisterProfile = registerFlush(() => calls.push('profile_update'));
    await settle();
    for (const cb of listeners.get('flush-pending') ?? []) cb({ payload: null });
    await settle();
    expect(calls).toEqual(['profile_update']);
    finishSave();
    await settle();
    expect(calls).toEqual(['profile_update', 'script_update', 'page_flushed']);
    unregister();
    unregisterProfile();
  });
});
