import { beforeEach, describe, expect, it } from 'vitest';
import { registerFlush } from '../../src/state/usePageHide';
import { answerWith, listeners, useFakeBridge } from './fakeBridge';

let calls: string[] = [];

useFakeBridge();
beforeEach(() => {
  calls = [];
  answerWith((name) => {
    calls.push(name);
    return Promise.resolve(null);
  });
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
