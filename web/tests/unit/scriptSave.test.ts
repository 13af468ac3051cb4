import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  overScriptLimit,
  SAVE_ANSWER_MS,
  SAVE_NO_ANSWER,
  SCRIPT_MAX_BYTES,
  ScriptSaver,
  type SaverDeps,
} from '../../src/lib/scriptSave';

interface Pending {
  args: [number, string, string, string | null];
  resolve: (v: { version: string; updatedAt: number }) => void;
  reject: (e: unknown) => void;
}

// A saver over commands whose answers the test gives one by one.
function setup(answerMs?: number) {
  const updates: Pending[] = [];
  const creates: [string, string][] = [];
  const events: string[] = [];
  const deps: SaverDeps = {
    update: (...args) => new Promise((resolve, reject) => updates.push({ args, resolve, reject })),
    create: async (title, body) => {
      creates.push([title, body]);
      return 99;
    },
    saved: () => events.push('saved'),
    status: (s) => events.push(`status:${s}`),
    conflict: () => events.push('conflict'),
    error: (e) => events.push(`error:${String(e)}`),
    copySuffix: '(my version)',
    answerMs,
  };
  const saver = new ScriptSaver(deps);
  saver.load({ id: 7, title: 'T', body: 'one', recognitionLang: null, version: 'v1' });
  return { saver, updates, creates, events };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('ScriptSaver', () => {
  it('runs saves one at a time, each based on the version the previous one returned', async () => {
    const { saver, updates, events } = setup();
    saver.edit({ body: 'two' });
    const first = saver.save();
    await tick();
    saver.edit({ body: 'three' });
    const second = saver.save();
    await tick();
    expect(updates).toHaveLength(1);
    expect(updates[0]!.args).toEqual([7, 'T', 'two', 'v1']);
    updates[0]!.resolve({ version: 'v2', updatedAt: 1 });
    expect(await first).toBe(true);
    await tick();
    expect(updates).toHaveLength(2);
    expect(updates[1]!.args).toEqual([7, 'T', 'three', 'v2']);
    updates[1]!.resolve({ version: 'v3', updatedAt: 2 });
    expect(await second).toBe(true);
    // New edits had arrived while the first save ran.
    expect(events).toEqual(['status:saving', 'saved', 'status:saved', 'saved']);
    expect(saver.dirty).toBe(false);
    expect(saver.copy?.version).toBe('v3');
  });

  it('stores nothing for a clean working copy', async () => {
    const { saver, updates } = setup();
    expect(await saver.save()).toBe(true);
    expect(updates).toHaveLength(0);
  });

  it('opens the conflict on changed_outside, refuses normal saves until a forced one succeeds', async () => {
    const { saver, updates, events } = setup();
    saver.edit({ body: 'mine' });
    const first = saver.save();
    await tick();
    updates[0]!.reject('changed_outside');
    expect(await first).toBe(false);
    expect(saver.dirty).toBe(true);
    expect(events).toEqual(['conflict']);
    expect(await saver.save()).toBe(false);
    expect(updates).toHaveLength(1);
    const forced = saver.save(true);
    await tick();
    expect(updates[1]!.args).toEqual([7, 'T', 'mine', null]);
    updates[1]!.resolve({ version: 'v9', updatedAt: 3 });
    expect(await forced).toBe(true);
    expect(saver.conflict).toBe(false);
  });

  it('keeps the text as a new script when the editor closes with a conflict and unsaved edits', async () => {
    const { saver, updates, creates } = setup();
    saver.edit({ title: 'x'.repeat(120), body: 'mine' });
    const first = saver.save();
    await tick();
    updates[0]!.reject('changed_outside');
    await first;
    expect(await saver.close()).toBe(true);
    expect(creates).toEqual([['x'.repeat(120), 'mine']]);
    expect(updates).toHaveLength(1);
  });

  it('keeps the text as a new script when the last save on closing meets a changed file', async () => {
    const { saver, updates, creates } = setup();
    saver.edit({ body: 'mine' });
    const closing = saver.close();
    await tick();
    updates[0]!.reject('changed_outside');
    await closing;
    expect(creates).toEqual([['T (my version)', 'mine']]);
  });

  it('shows any other failure and keeps the edits dirty for the next save', async () => {
    const { saver, updates, events } = setup();
    saver.edit({ body: 'mine' });
    const first = saver.save();
    await tick();
    updates[0]!.reject('documents_unavailable');
    expect(await first).toBe(false);
    expect(events).toEqual(['error:documents_unavailable']);
    expect(saver.dirty).toBe(true);
    const again = saver.save();
    await tick();
    expect(updates[1]!.args[3]).toBe('v1');
    updates[1]!.resolve({ version: 'v2', updatedAt: 1 });
    expect(await again).toBe(true);
  });

  describe('failed and unanswered saves', () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it('never waits behind a save that failed or did not answer', async () => {
      vi.useFakeTimers();
      const { saver, updates, events } = setup();
      saver.edit({ body: 'two' });
      const rejected = saver.save();
      await vi.advanceTimersByTimeAsync(0);
      updates[0]!.reject('malformed call: the arguments are not valid JSON text');
      expect(await rejected).toBe(false);
      expect(saver.dirty).toBe(true);

      // The next edit's save gets no answer at all.
      saver.edit({ body: 'three' });
      const silent = saver.save();
      const behind = saver.save();
      await vi.advanceTimersByTimeAsync(SAVE_ANSWER_MS - 1);
      expect(updates).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(await silent).toBe(false);
      // The save queued behind it stores the text again.
      await vi.advanceTimersByTimeAsync(0);
      expect(updates).toHaveLength(3);
      expect(updates[2]!.args).toEqual([7, 'T', 'three', 'v1']);
      updates[2]!.resolve({ version: 'v2', updatedAt: 1 });
      expect(await behind).toBe(true);
      expect(saver.dirty).toBe(false);
      expect(events).toEqual([
        'error:malformed call: the arguments are not valid JSON text',
        `error:${SAVE_NO_ANSWER}`,
        'status:saved',
        'saved',
      ]);
      // An answer that comes after the bound does not take the working copy back.
      updates[1]!.resolve({ version: 'late', updatedAt: 1 });
      await vi.advanceTimersByTimeAsync(0);
      expect(saver.copy?.version).toBe('v2');
    });

    it('takes the version of a late answer as the next base when nothing was stored since', async () => {
      const { saver, updates } = setup(5);
      saver.edit({ body: 'two' });
      expect(await saver.save()).toBe(false);
      updates[0]!.resolve({ version: 'v2', updatedAt: 1 });
      await tick();
      const next = saver.save();
      await tick();
      expect(updates[1]!.args).toEqual([7, 'T', 'two', 'v2']);
      updates[1]!.resolve({ version: 'v3', updatedAt: 2 });
      expect(await next).toBe(true);
    });
  });

  it.each([
    ['ASCII at the limit', 'a'.repeat(SCRIPT_MAX_BYTES), false],
    ['ASCII one byte over', 'a'.repeat(SCRIPT_MAX_BYTES + 1), true],
    [
      'three-byte characters at the limit',
      '€'.repeat(SCRIPT_MAX_BYTES / 5) + 'a'.repeat(SCRIPT_MAX_BYTES * 0.4),
      false,
    ],
    ['two-byte characters over', 'ñ'.repeat(SCRIPT_MAX_BYTES / 2 + 1), true],
    ['pairs count four bytes', '😀'.repeat(SCRIPT_MAX_BYTES / 4) + 'a', true],
    ['17 MB', 'x'.repeat(17_000_000), true],
  ])('measures the UTF-8 length: %s', (_, text, over) => {
    expect(overScriptLimit(text)).toBe(over);
  });

  it('refuses text over the limit before sending it and keeps it for the next save', async () => {
    const { saver, updates, events } = setup();
    const big = 'a'.repeat(SCRIPT_MAX_BYTES + 1);
    saver.edit({ body: big });
    expect(await saver.save()).toBe(false);
    expect(updates).toHaveLength(0);
    expect(events).toEqual(['error:script too large']);
    expect(saver.dirty).toBe(true);
    expect(saver.copy?.body).toBe(big);
    saver.edit({ body: big.slice(1) });
    const next = saver.save();
    await tick();
    expect(updates).toHaveLength(1);
    updates[0]!.resolve({ version: 'v2', updatedAt: 1 });
    expect(await next).toBe(true);
  });
});
