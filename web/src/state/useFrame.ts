// The main frame's shared state: profiles with the autosaved edit of the active one, the script
// summaries for the home page, navigation, the shortcuts and the tray menu.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { api } from '../bridge/commands';
import { ListenerScope } from '../bridge/events';
import { standByProfile } from '../lib/defaults';
import { reasonText } from '../lib/failures';
import { readTarget } from '../lib/activity';
import { keepFreeShortcuts, registerShortcuts, type Registration, type ShortcutProblem } from '../lib/settings';
import {
  activeProfile,
  mergeEdit,
  rebaseEdit,
  replaceData,
  trayModel,
  type PendingEdit,
  type ProfilePatch,
} from '../lib/profiles';
import { STORAGE_KEYS } from '../lib/stored';
import type { Prefs, Profile, ProfileData, ScriptSummary, Shortcuts, TrayLabels } from '../lib/types';
import { readKey, writeKey } from './storage';
import { usePageHide } from './usePageHide';
import { useTrayHost } from './useTrayHost';

export type PageId = 'home' | 'scripts' | 'reading' | 'profiles' | 'calibration' | 'feedback';
export type HelpDialog = 'guide' | 'whatsNew' | 'licenses';
export type FeedbackCategory = 'problem' | 'idea' | 'missing_feature';

export const PROFILE_SAVE_MS = 500;

export interface FrameTexts {
  seedNames: string[];
  sampleTitle: string;
  sampleBody: string;
  error: (reason: string) => string;
  tray: TrayLabels;
}

export function useFrame(prefs: Prefs, storePrefs: (p: Prefs) => void, texts: FrameTexts) {
  const [page, setPage] = useState<PageId>('home');
  const [sidebarCollapsed, setSidebarCollapsed] = useState(() => readKey(STORAGE_KEYS.sidebarCollapsed) === '1');
  const [settingsTab, setSettingsTab] = useState<string | null>(null);
  const [helpDialog, setHelpDialog] = useState<HelpDialog | null>(null);
  const [reading, setReading] = useState(false);
  const [trayHintOpen, setTrayHintOpen] = useState(false);
  const [feedbackCategory, setFeedbackCategory] = useState<FeedbackCategory>('idea');
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [scripts, setScripts] = useState<ScriptSummary[]>([]);
  const [readScriptId, setReadScriptId] = useState<number | null>(null);
  const [scriptsFocus, setScriptsFocus] = useState<{ scriptId: number; readingId: number; fresh: boolean } | null>(
    null,
  );
  // Why the active profile's shortcuts are not registered (none while they are), and why the
  // editor's last change was not kept.
  const [shortcutProblem, setShortcutProblem] = useState<ShortcutProblem | null>(null);
  const [shortcutEditProblem, setShortcutEditProblem] = useState<ShortcutProblem | null>(null);
  const [pageError, setPageError] = useState('');
  const [startSignal, setStartSignal] = useState(0);
  const trayHost = useTrayHost();

  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;
  const profilesRef = useRef(profiles);
  profilesRef.current = profiles;
  const readRef = useRef({ scripts, readScriptId });
  readRef.current = { scripts, readScriptId };
  const textsRef = useRef(texts);
  textsRef.current = texts;
  const pending = useRef<PendingEdit | null>(null);
  // The last record the store accepted for each profile.
  const stored = useRef(new Map<number, ProfileData>());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const fail = useCallback((reason: unknown) => setPageError(textsRef.current.error(reasonText(reason))), []);

  const flushPending = useCallback(async () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const edit = pending.current;
    if (!edit) return;
    pending.current = null;
    try {
      await api.profileUpdate(edit.id, edit.data);
      stored.current.set(edit.id, edit.data);
    } catch (e) {
      // The list goes back to the stored record, with only what was edited since laid over it.
      const base = stored.current.get(edit.id);
      if (base) {
        // Edits may have arrived while the update was under way.
        const later = pending.current as PendingEdit | null;
        const kept = later?.id === edit.id ? { id: edit.id, data: rebaseEdit(base, edit.data, later.data) } : null;
        if (kept) pending.current = kept;
        setProfiles((list) => replaceData(list, edit.id, kept ? kept.data : base));
      }
      fail(e);
    }
  }, [fail]);

  const applyProfiles = useCallback(
    (list: Profile[]) => {
      stored.current = new Map(list.map((p) => [p.id, p.data]));
      setProfiles(list);
      const first = list[0];
      if (first && !list.some((p) => p.id === prefsRef.current.activeProfile)) {
        storePrefs({ ...prefsRef.current, activeProfile: first.id });
      }
    },
    [storePrefs],
  );

  const loadProfiles = useCallback(async () => {
    await flushPending();
    applyProfiles(await api.profilesList());
  }, [flushPending, applyProfiles]);

  const loadScripts = useCallback(async () => {
    setScripts(await api.scriptsList(''));
  }, []);

  // Start of the frame, once; asked before the frame's first paint rather than after it.
  const started = useRef(false);
  useLayoutEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      try {
        const t = textsRef.current;
        const created = await api.profilesSeed(t.seedNames);
        if (created === true) {
          writeKey(STORAGE_KEYS.firstRun, '1');
          const existing = await api.scriptsList('');
          if (existing.length === 0) await api.scriptCreate(t.sampleTitle, t.sampleBody);
        }
        await loadProfiles();
        await loadScripts();
      } catch (e) {
        fail(e);
      }
    })();
  }, [loadProfiles, loadScripts, fail]);

  const active = activeProfile(profiles, prefs.activeProfile);
  const effective = active ?? standByProfile();

  const editActive = useCallback(
    (patch: ProfilePatch) => {
      const target = activeProfile(profilesRef.current, prefsRef.current.activeProfile);
      if (!target) return;
      const merged = mergeEdit(pending.current, target, patch);
      pending.current = merged;
      setProfiles((list) => replaceData(list, merged.id, merged.data));
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => void flushPending(), PROFILE_SAVE_MS);
    },
    [flushPending],
  );

  const chooseProfile = useCallback(
    async (id: number) => {
      await flushPending();
      storePrefs({ ...prefsRef.current, activeProfile: id });
    },
    [flushPending, storePrefs],
  );

  // A pending edit is not lost when the page goes away or the frame unmounts.
  usePageHide(useCallback(() => flushPending(), [flushPending]));
  useEffect(() => () => void flushPending(), [flushPending]);

  // Registrations run one after the other: the refused combinations are found by trying several
  // records in turn, which another registration in between would spoil.
  const registering = useRef<Promise<unknown>>(Promise.resolve());
  const register = useCallback((record: Shortcuts): Promise<Registration> => {
    const run = registering.current.then(() => registerShortcuts(record, (s) => api.shortcutsApply(s)));
    registering.current = run.catch(() => undefined);
    return run;
  }, []);
  const noteRegistration = useCallback(
    (r: Registration) => setShortcutProblem(r.ok ? null : { failure: r.failure, refused: r.refused }),
    [],
  );

  // Shortcuts follow the active profile; the record is compared as JSON text, so an equal copy
  // does not apply them again.
  const shortcutsJson = JSON.stringify(effective.data.shortcuts);
  useEffect(() => {
    if (!active) return;
    void register(JSON.parse(shortcutsJson) as Shortcuts).then(noteRegistration);
  }, [active?.id, shortcutsJson]);

  // A change of the editor is kept, combination by combination, when it is itself valid and free;
  // the ones still refused stay named until all of them can be registered.
  const submitShortcuts = useCallback(
    async (next: Shortcuts) => {
      const target = activeProfile(profilesRef.current, prefsRef.current.activeProfile);
      setShortcutEditProblem(null);
      const r = await register(next);
      if (r.ok) {
        noteRegistration(r);
        if (target) editActive({ shortcuts: r.applied });
        return;
      }
      if (!target) return noteRegistration(r);
      const current = target.data.shortcuts;
      const kept = r.refused.length > 0 ? keepFreeShortcuts(current, next, r.refused) : current;
      const dropped = r.refused.filter((a) => next[a] !== current[a]);
      if (r.refused.length === 0 || dropped.length > 0)
        setShortcutEditProblem({ failure: r.failure, refused: dropped });
      if (JSON.stringify(kept) !== JSON.stringify(current)) editActive({ shortcuts: kept });
      else noteRegistration(await register(current));
    },
    [editActive, register, noteRegistration],
  );

  // Tray menu.
  const pairs = JSON.stringify(profiles.map((p) => [p.id, p.name]));
  const isProtected = effective.data.reader.hideFromCapture;
  const trayJson = JSON.stringify(
    trayModel(texts.tray, profiles, active, effective.data.shortcuts, isProtected, reading),
  );
  useEffect(() => {
    api.trayUpdate(JSON.parse(trayJson)).catch(() => undefined);
  }, [trayJson, pairs]);

  // The page's own entry chosen again while it is shown: the page goes back to its start (the
  // scripts page from the editor to the list).
  const pageRef = useRef(page);
  pageRef.current = page;
  const [againSignal, setAgainSignal] = useState(0);
  const go = useCallback(
    (p: PageId) => {
      setSettingsTab(null);
      setScriptsFocus(null);
      if (p === pageRef.current) setAgainSignal((n) => n + 1);
      setPage(p);
      if (p === 'home') loadScripts().catch(fail);
    },
    [loadScripts, fail],
  );

  const readScript = useCallback((id: number | null, now: boolean) => {
    if (id !== null) setReadScriptId(id);
    setPage('reading');
    if (now && id !== null) setStartSignal((n) => n + 1);
  }, []);

  // A reading saved from the reading page opens its script's readings.
  const readingSaved = useCallback((readingId: number, scriptId: number) => {
    setSettingsTab(null);
    setScriptsFocus({ scriptId, readingId, fresh: true });
    setPage('scripts');
  }, []);

  const scriptsChanged = useCallback(() => void loadScripts().catch(() => undefined), [loadScripts]);

  // Events of the tray and the about window.
  const handlers = useRef({ editActive, chooseProfile, isProtected });
  handlers.current = { editActive, chooseProfile, isProtected };
  useEffect(() => {
    const scope = new ListenerScope();
    scope.add('route', (route) => {
      if (route === 'whatsnew') setHelpDialog('whatsNew');
      else if (route === 'licenses') setHelpDialog('licenses');
      else setSettingsTab('account');
    });
    scope.add('tray-protection', () => {
      const h = handlers.current;
      const target = activeProfile(profilesRef.current, prefsRef.current.activeProfile);
      if (target)
        h.editActive({ reader: { ...target.data.reader, hideFromCapture: !target.data.reader.hideFromCapture } });
    });
    // The start shortcut and the tray's start read the chosen script or, with none chosen, what the
    // home page offers; the reading page stays where it is unless the start fails.
    scope.add('shortcut', (name) => {
      if (name !== 'start') return;
      const { scripts: list, readScriptId: chosen } = readRef.current;
      if (chosen === null) {
        const offered = readTarget(list, null);
        if (offered) setReadScriptId(offered.id);
      }
      setStartSignal((n) => n + 1);
    });
    scope.add('tray-profile', (id) => {
      if (profilesRef.current.some((p) => p.id === id)) void handlers.current.chooseProfile(id);
    });
    return () => scope.dispose();
  }, []);

  const toggleSidebar = () =>
    setSidebarCollapsed((c) => {
      writeKey(STORAGE_KEYS.sidebarCollapsed, c ? '0' : '1');
      return !c;
    });

  const hintSeen = () => {
    const v = readKey(STORAGE_KEYS.trayHintSeen);
    // A storage that cannot be read counts as seen, so closing never gets stuck on the hint.
    return v === '1' || (v === null && !storageReadable());
  };

  return useMemo(
    () => ({
      page,
      sidebarCollapsed,
      settingsTab,
      helpDialog,
      reading,
      trayHintOpen,
      feedbackCategory,
      profiles,
      scripts,
      readScriptId,
      scriptsFocus,
      shortcutProblem,
      shortcutEditProblem,
      pageError,
      startSignal,
      againSignal,
      trayHost,
      active,
      effective,
      go,
      readScript,
      selectScript: setReadScriptId,
      setReading,
      readingSaved,
      scriptsChanged,
      editActive,
      chooseProfile,
      submitShortcuts,
      flushPending,
      reloadProfiles: loadProfiles,
      toggleSidebar,
      setSettingsTab,
      setHelpDialog,
      setTrayHintOpen,
      setFeedbackCategory,
      hintSeen,
      showError: fail,
    }),
    [
      page,
      sidebarCollapsed,
      settingsTab,
      helpDialog,
      reading,
      trayHintOpen,
      feedbackCategory,
      profiles,
      scripts,
      readScriptId,
      scriptsFocus,
      shortcutProblem,
      shortcutEditProblem,
      pageError,
      startSignal,
      againSignal,
      trayHost,
      active,
      go,
      readScript,
      readingSaved,
      scriptsChanged,
      editActive,
      chooseProfile,
      submitShortcuts,
      flushPending,
      loadProfiles,
      fail,
    ],
  );
}

function storageReadable(): boolean {
  try {
    void window.localStorage.length;
    return true;
  } catch {
    return false;
  }
}
