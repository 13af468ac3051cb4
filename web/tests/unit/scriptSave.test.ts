import { describe, expect, it } from 'vitest';
import { ScriptSaver, type SaverDeps } from '../../src/lib/scriptSave';

interface Pending {
  args: [number, string, string, string | null];
  resolve: (v: { version: string; updatedAt: number }) => void;
  reject: (e: unknown) => void;
}

// A saver over commands whose answers the test gives one by one.
function setup() {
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
});
