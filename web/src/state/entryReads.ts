// The main window's first reads go out as soon as the script runs, not after the first paint: the
// preferences, the start-up status, the account, and the catalog of the language used last time.
// The entry takes each early answer once; every later read asks again.
import { api } from '../bridge/commands';
import { preloadMessages } from '../catalogs';
import { STORAGE_KEYS } from '../lib/stored';
import type { AccountStatus, Prefs, StartupProblem } from '../lib/types';
import { readKey } from './storage';

interface EarlyReads {
  prefs: Promise<Prefs>;
  problem: Promise<StartupProblem | null>;
  account: Promise<AccountStatus>;
}

let early: Partial<EarlyReads> = {};

export function startEntryReads(): void {
  early = { prefs: api.prefsGet(), problem: api.startupStatus(), account: api.accountStatus() };
  // A failure is handled where the answer is taken; until then it is no unhandled rejection.
  for (const p of Object.values(early)) p.catch(() => undefined);
  const last = readKey(STORAGE_KEYS.locale);
  preloadMessages(last === 'en' ? 'en' : 'es');
}

export function takeEarly<K extends keyof EarlyReads>(key: K): EarlyReads[K] | undefined {
  const p = early[key];
  delete early[key];
  return p;
}
