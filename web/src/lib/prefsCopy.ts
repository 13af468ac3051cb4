// The main window's copy of the preferences and when it may be written back. The page stores whole
// records, so a record goes out only over the one that was read for the same owner: a copy read for
// one owner is never stored for another, and what the screens change on the fallback record of a
// failed read stays on the page until a read succeeds, then is carried onto the record it returned.
// Pure; state/useEntry.ts holds the copy and talks to the native side.
import type { Prefs } from './types';

export interface PrefsCopy {
  owner: string;
  prefs: Prefs;
  // False for the fallback record of a failed read: nothing built on it goes out as it is.
  read: boolean;
  // What the screens changed on the fallback record, for the next record read.
  changes: Partial<Prefs>;
}

export interface PrefsStep {
  copy: PrefsCopy | null;
  send: Prefs | null; // the record for prefs_set
  reread: boolean; // read the owner's record again
}

const keep = (copy: PrefsCopy | null): PrefsStep => ({ copy, send: null, reread: false });

function changedKeys(from: Prefs, to: Prefs): Partial<Prefs> {
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(to) as (keyof Prefs)[]) if (from[k] !== to[k]) out[k] = to[k];
  return out as Partial<Prefs>;
}

// A read asked for `asked` answered; `current` is whose preferences the page holds now.
export function readAnswered(copy: PrefsCopy | null, asked: string, current: string, answer: Prefs): PrefsStep {
  if (asked !== current) return keep(copy);
  const pending = copy && copy.owner === asked && !copy.read ? copy.changes : {};
  if (Object.keys(pending).length === 0) return keep({ owner: asked, prefs: answer, read: true, changes: {} });
  const merged = { ...answer, ...pending };
  return { copy: { owner: asked, prefs: merged, read: true, changes: {} }, send: merged, reread: false };
}

// A read asked for `asked` failed: a first read falls back to `fallback`; a read again keeps the copy
// and its changes.
export function readFailed(copy: PrefsCopy | null, asked: string, current: string, fallback: Prefs): PrefsStep {
  if (asked !== current || copy?.owner === asked) return keep(copy);
  return keep({ owner: asked, prefs: { ...fallback }, read: false, changes: {} });
}

// A screen given the copy of `owner` hands over `next`.
export function changeAsked(copy: PrefsCopy | null, owner: string, current: string, next: Prefs): PrefsStep {
  if (!copy || owner !== current || copy.owner !== owner) return keep(copy);
  if (copy.read) return { copy: { ...copy, prefs: next }, send: next, reread: false };
  const changes = { ...copy.changes, ...changedKeys(copy.prefs, next) };
  return { copy: { owner, prefs: next, read: false, changes }, send: null, reread: true };
}
