// The main window's entry state: preferences, account, start-up problem, privacy status, language,
// theme and the welcome flags, read as the entry rules say. Main thread of the page only.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { api, onDataLocked } from '../bridge/commands';
import { on } from '../bridge/events';
import { loadMessages, OFFERED_LOCALES } from '../catalogs';
import type { MessageSet } from '../lib/catalog';
import { DEFAULT_PREFS } from '../lib/defaults';
import { resolveLocale, resolveTheme, secondaryWantedLocale, storedTheme } from '../lib/locale';
import { changeAsked, readAnswered, readFailed, type PrefsCopy, type PrefsStep } from '../lib/prefsCopy';
import { chooseStage, parseIntro, type Intro, type Stage } from '../lib/stage';
import { STORAGE_KEYS } from '../lib/stored';
import type { AccountStatus, Locale, Prefs, PrivacyStatus, StartupProblem, Theme, ThemePref } from '../lib/types';
import { takeEarly } from './entryReads';
import { readKey, writeKey } from './storage';

export type WindowKind = 'main' | 'reader' | 'about';

export function windowKind(search: string): WindowKind {
  const view = new URLSearchParams(search).get('view');
  return view === 'reader' || view === 'about' ? view : 'main';
}

const SYSTEM_DARK_QUERY = '(prefers-color-scheme: dark)';

export function systemPrefersDark(): boolean {
  return window.matchMedia?.(SYSTEM_DARK_QUERY).matches ?? false;
}

export function useSystemDark(): boolean {
  const query = useMemo(() => window.matchMedia?.(SYSTEM_DARK_QUERY), []);
  const [dark, setDark] = useState(() => query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const f = (e: MediaQueryListEvent) => setDark(e.matches);
    query.addEventListener('change', f);
    return () => query.removeEventListener('change', f);
  }, [query]);
  return dark;
}

// Loads the catalogs of the resolved locale and sets the document language once they are in.
export function useMessages(
  locale: Locale | null,
  onLoaded?: (l: Locale) => void,
): { locale: Locale; messages: MessageSet } | null {
  const [state, setState] = useState<{ locale: Locale; messages: MessageSet } | null>(null);
  const loadedCb = useRef(onLoaded);
  loadedCb.current = onLoaded;
  // Reads start in layout effects: the request goes out before the browser paints, not after.
  useLayoutEffect(() => {
    if (!locale) return;
    let live = true;
    loadMessages(locale).then(
      (messages) => {
        if (!live) return;
        document.documentElement.lang = locale;
        setState({ locale, messages });
        loadedCb.current?.(locale);
      },
      (e: unknown) => console.error('catalog not loaded', e),
    );
    return () => {
      live = false;
    };
  }, [locale]);
  return state;
}

export function applyTheme(theme: Theme, motion: string): void {
  document.documentElement.dataset['theme'] = theme;
  document.documentElement.dataset['motion'] = motion;
}

export interface MainEntry {
  ready: boolean;
  prefs: Prefs;
  account: AccountStatus | null;
  usable: boolean;
  problem: StartupProblem | null;
  privacy: PrivacyStatus | null;
  stage: Stage;
  theme: Theme;
  i18n: { locale: Locale; messages: MessageSet } | null;
  storePrefs: (next: Prefs) => void;
  setPrivacy: (p: PrivacyStatus) => void;
  finishIntro: () => void;
  replayWelcome: () => void;
  finishWelcome: () => void;
  // The welcome includes the introduction slides when they were never shown, and on a replay.
  welcomeWithIntro: boolean;
}

// Whose preferences the page holds: the "local" record while nobody is signed in, else the
// signed-in account's.
function prefsOwner(usable: boolean, account: AccountStatus | null): string {
  return usable ? `account:${account?.email ?? ''}` : 'local';
}

export function useMainEntry(): MainEntry {
  // The copy of the preferences, tagged with the owner it was read for: a copy read for one owner
  // is never shown to, nor stored for, another (lib/prefsCopy.ts). The ref is what callbacks that
  // outlive a render see; the state is what renders.
  const copyRef = useRef<PrefsCopy | null>(null);
  const [copy, setCopy] = useState<PrefsCopy | null>(null);
  const [account, setAccount] = useState<AccountStatus | null>(null);
  const [problem, setProblem] = useState<StartupProblem | null | undefined>(undefined);
  const [privacy, setPrivacyState] = useState<PrivacyStatus | null>(null);
  const [intro, setIntro] = useState<Intro>(() => parseIntro(readKey(STORAGE_KEYS.welcomeIntro)));
  const [replay, setReplay] = useState(false);
  const systemDark = useSystemDark();
  const usable = account?.phase === 'ready';
  const owner = prefsOwner(usable, account);
  const prefs = copy?.owner === owner ? copy.prefs : null;
  const ownerRef = useRef(owner);
  ownerRef.current = owner;
  const rereading = useRef<string | null>(null);

  const apply = useCallback((step: PrefsStep) => {
    copyRef.current = step.copy;
    setCopy(step.copy);
    if (step.send) api.prefsSet(step.send).catch(() => undefined);
    return step.reread;
  }, []);

  // After a failed read a change stays on the page; the owner's record is read again (one read at a
  // time) and takes the changes made meanwhile.
  const readAgain = useCallback(
    (asked: string) => {
      if (rereading.current === asked) return;
      rereading.current = asked;
      const done = (step: (copy: PrefsCopy | null) => PrefsStep) => {
        if (rereading.current === asked) rereading.current = null;
        apply(step(copyRef.current));
      };
      api.prefsGet().then(
        (p) => done((c) => readAnswered(c, asked, ownerRef.current, p)),
        () => done((c) => readFailed(c, asked, ownerRef.current, DEFAULT_PREFS)),
      );
    },
    [apply],
  );

  // Account: every event counts; the first call's answer only when no event came before it.
  useEffect(() => {
    let eventSeen = false;
    const remove = on('account-status', (a) => {
      eventSeen = true;
      setAccount(a);
    }).catch(() => null);
    (takeEarly('account') ?? api.accountStatus()).then(
      (a) => {
        if (!eventSeen) setAccount(a);
      },
      () => undefined,
    );
    return () => void remove.then((u) => u?.());
  }, []);

  useEffect(() => {
    (takeEarly('problem') ?? api.startupStatus()).then(setProblem, () => setProblem(null));
    return onDataLocked(() => setProblem('data_locked'));
  }, []);

  // Preferences: at start and whenever the account turns usable, stops being usable or is another.
  useLayoutEffect(() => {
    let live = true;
    (takeEarly('prefs') ?? api.prefsGet()).then(
      (p) => live && apply(readAnswered(copyRef.current, owner, ownerRef.current, p)),
      () => live && apply(readFailed(copyRef.current, owner, ownerRef.current, DEFAULT_PREFS)),
    );
    return () => {
      live = false;
    };
  }, [owner, apply]);

  // Privacy: re-read on every account change while usable; a failed read keeps the last value.
  useLayoutEffect(() => {
    if (!usable) {
      setPrivacyState(null);
      return;
    }
    let live = true;
    api.privacyStatus().then(
      (p) => live && setPrivacyState(p),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [usable, account]);

  // Language and theme keep to the last copy while the next owner's is read: no flash between them.
  const shown = copy?.prefs ?? null;
  const locale = shown ? resolveLocale(shown.locale, navigator.language, OFFERED_LOCALES) : null;
  const i18n = useMessages(locale, (l) => writeKey(STORAGE_KEYS.locale, l));

  // The account hears its own record's language, not the one shown meanwhile.
  const ownRead = prefs !== null;
  useEffect(() => {
    if (usable && ownRead && locale) api.accountSetLanguage(locale).catch(() => undefined);
  }, [usable, ownRead, locale]);

  const theme = resolveTheme(shown?.theme ?? 'system', systemDark);
  const motion = shown?.motion ?? 'system';
  useEffect(() => {
    applyTheme(theme, motion);
    writeKey(STORAGE_KEYS.theme, theme);
  }, [theme, motion]);

  // Bound to the owner of the copy the screens were given: a screen (or a late callback of one)
  // still holding another owner's copy stores nothing.
  const storePrefs = useCallback(
    (next: Prefs) => {
      if (apply(changeAsked(copyRef.current, owner, ownerRef.current, next))) readAgain(owner);
    },
    [owner, apply, readAgain],
  );

  const effectivePrefs = prefs ?? DEFAULT_PREFS;
  const stage = chooseStage({ usable, intro, privacy, replay, welcomeSeen: effectivePrefs.welcomeSeen });
  const ready = prefs !== null && i18n !== null && account !== null && problem !== undefined;

  return {
    ready,
    prefs: effectivePrefs,
    account,
    usable,
    problem: problem ?? null,
    privacy,
    stage,
    theme,
    i18n,
    storePrefs,
    setPrivacy: setPrivacyState,
    finishIntro: () => setIntro(parseIntro(readKey(STORAGE_KEYS.welcomeIntro)) ?? 'skipped'),
    replayWelcome: () => setReplay(true),
    welcomeWithIntro: intro === null || effectivePrefs.welcomeSeen >= 1,
    finishWelcome: () => {
      setReplay(false);
      setIntro(parseIntro(readKey(STORAGE_KEYS.welcomeIntro)) ?? 'skipped');
    },
  };
}

// The secondary windows: default preferences, the main window's stored language, and for the about
// window its own theme from one preferences read.
export function useSecondaryEntry(kind: 'reader' | 'about') {
  const systemDark = useSystemDark();
  const [wantedTheme, setWantedTheme] = useState<ThemePref>(() =>
    kind === 'about' ? storedTheme(readKey(STORAGE_KEYS.theme)) : DEFAULT_PREFS.theme,
  );
  useEffect(() => {
    if (kind !== 'about') return;
    api.prefsGet().then(
      (p) => setWantedTheme(p.theme),
      () => undefined,
    );
  }, [kind]);
  const [storedLocale, setStoredLocale] = useState(() => readKey(STORAGE_KEYS.locale));
  // A reader loaded ahead of its reading follows a language the main window has chosen since.
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === STORAGE_KEYS.locale || e.key === null) setStoredLocale(readKey(STORAGE_KEYS.locale));
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  const locale = resolveLocale(secondaryWantedLocale(storedLocale), navigator.language, OFFERED_LOCALES);
  const i18n = useMessages(locale);
  const theme = resolveTheme(wantedTheme, systemDark);
  useEffect(() => applyTheme(theme, DEFAULT_PREFS.motion), [theme]);
  return { i18n, prefs: DEFAULT_PREFS, theme };
}
