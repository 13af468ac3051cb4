import { describe, expect, it } from 'vitest';
import { DEFAULT_PREFS } from '../../src/lib/defaults';
import { finishedPrefs } from '../../src/lib/onboarding';
import { changeAsked, readAnswered, readFailed, type PrefsCopy, type PrefsStep } from '../../src/lib/prefsCopy';
import type { Prefs } from '../../src/lib/types';

// What the store holds for the user: everything a whole record built on the defaults would lose.
const stored: Prefs = {
  ...DEFAULT_PREFS,
  theme: 'dark',
  keepInTray: false,
  welcomeSeen: 1,
  tourSeen: true,
  setupHidden: true,
  setupMic: true,
  setupProtection: true,
  newsSeen: 61,
};

// Runs the entry's steps in order, collecting what went out with prefs_set and the re-reads asked.
function run(steps: ((copy: PrefsCopy | null) => PrefsStep)[]) {
  let copy: PrefsCopy | null = null;
  const sent: Prefs[] = [];
  let rereads = 0;
  for (const step of steps) {
    const out = step(copy);
    copy = out.copy;
    if (out.send) sent.push(out.send);
    if (out.reread) rereads += 1;
  }
  return { copy, sent, rereads };
}

describe('the preferences copy after a failed read', () => {
  const failed = (c: PrefsCopy | null) => readFailed(c, 'local', 'local', DEFAULT_PREFS);
  const change = (patch: Partial<Prefs>) => (c: PrefsCopy | null) =>
    changeAsked(c, 'local', 'local', { ...c!.prefs, ...patch });

  it.each<[string, Partial<Prefs>[]]>([
    ['a language change', [{ locale: 'en' }]],
    ['a theme change', [{ theme: 'light' }]],
    ['two changes', [{ locale: 'en' }, { theme: 'light' }]],
  ])('keeps %s on the page and sends nothing built on the defaults', (_, patches) => {
    const { copy, sent, rereads } = run([failed, ...patches.map(change)]);
    expect(sent).toEqual([]);
    expect(rereads).toBe(patches.length);
    expect(copy?.prefs).toEqual({ ...DEFAULT_PREFS, ...Object.assign({}, ...patches) });
  });

  it('carries the changes onto the record read again and stores that', () => {
    const { copy, sent } = run([
      failed,
      change({ locale: 'en' }),
      change({ theme: 'light' }),
      (c) => readAnswered(c, 'local', 'local', stored),
    ]);
    const merged = { ...stored, locale: 'en', theme: 'light' };
    expect(sent).toEqual([merged]);
    expect(copy).toEqual({ owner: 'local', prefs: merged, read: true, changes: {} });
  });

  it('stores the finished welcome over the record read again, keeping its other keys', () => {
    const outcome = {
      withIntro: false,
      privacyReached: true,
      introReached: false,
      edited: null,
      privacy: null,
      heard: false,
      profileId: 11,
    };
    const { sent } = run([
      failed,
      (c) => changeAsked(c, 'local', 'local', finishedPrefs(c!.prefs, outcome, 'skipped')),
      (c) => readAnswered(c, 'local', 'local', { ...stored, welcomeSeen: 0 }),
    ]);
    expect(sent).toEqual([{ ...stored, welcomeSeen: 1, activeProfile: 11 }]);
  });

  it('keeps the changes when the read again fails too, and the later success takes them', () => {
    const { sent, copy } = run([
      failed,
      change({ locale: 'en' }),
      failed,
      (c) => readAnswered(c, 'local', 'local', stored),
    ]);
    expect(sent).toEqual([{ ...stored, locale: 'en' }]);
    expect(copy?.read).toBe(true);
  });

  it('sends a change made on a record that was read as it is', () => {
    const { sent } = run([(c) => readAnswered(c, 'local', 'local', stored), change({ locale: 'en' })]);
    expect(sent).toEqual([{ ...stored, locale: 'en' }]);
  });
});

describe('the preferences copy across a change of owner', () => {
  const A = 'account:a@example.com';
  const B = 'account:b@example.com';
  const readA = (c: PrefsCopy | null) => readAnswered(c, A, A, stored);
  const ofB: Prefs = { ...DEFAULT_PREFS, locale: 'es', newsSeen: 3 };

  it('stores nothing from a screen still given the last owner once the owner changed', () => {
    const { sent, copy } = run([
      readA,
      (c) => changeAsked(c, A, B, { ...stored, theme: 'light' }),
      (c) => readAnswered(c, B, B, ofB),
    ]);
    expect(sent).toEqual([]);
    expect(copy).toEqual({ owner: B, prefs: ofB, read: true, changes: {} });
  });

  it('stores a change made before the owner changed for the owner it was read for only', () => {
    const { sent, copy } = run([
      readA,
      (c) => changeAsked(c, A, A, { ...stored, theme: 'light' }),
      (c) => readAnswered(c, B, B, ofB),
    ]);
    expect(sent).toEqual([{ ...stored, theme: 'light' }]);
    expect(copy?.prefs).toEqual(ofB);
  });

  it('never lets a read answered for the last owner replace the next one, nor carries changes across', () => {
    const { sent, copy } = run([
      (c) => readFailed(c, A, A, DEFAULT_PREFS),
      (c) => changeAsked(c, A, A, { ...c!.prefs, locale: 'en' }),
      (c) => readAnswered(c, B, B, ofB),
      (c) => readAnswered(c, A, B, stored), // the read again asked for A answers late
      (c) => readFailed(c, B, B, DEFAULT_PREFS),
    ]);
    expect(sent).toEqual([]);
    expect(copy).toEqual({ owner: B, prefs: ofB, read: true, changes: {} });
  });

  it('starts the next owner on the fallback when its first read fails, with nothing of the last', () => {
    const { copy } = run([
      (c) => readFailed(c, A, A, DEFAULT_PREFS),
      (c) => changeAsked(c, A, A, { ...c!.prefs, locale: 'en' }),
      (c) => readFailed(c, B, B, DEFAULT_PREFS),
      (c) => readAnswered(c, B, B, ofB),
    ]);
    expect(copy).toEqual({ owner: B, prefs: ofB, read: true, changes: {} });
  });
});
