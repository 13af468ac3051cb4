// The frame's onboarding state: setup steps, the guided tour, the practice reading and the news
// card, with their progress stored in the preferences and two local-storage keys.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../bridge/commands';
import {
  highestNewsId,
  newsToShow,
  practiceLang,
  profileMicrophone,
  setupDone,
  SETUP_STEPS,
  type SetupStep,
} from '../../lib/onboarding';
import { catalogOf } from '../../lib/models';
import { devicesOf, speechReady, type InputDevice } from '../../lib/reading';
import { scriptOf } from '../../lib/scripts';
import { parsePracticeScript, STORAGE_KEYS } from '../../lib/stored';
import { trimText } from '../../lib/text';
import type { Prefs, Profile } from '../../lib/types';
import { readKey, removeKey, writeKey } from '../../state/storage';
import type { HelpDialog, PageId } from '../../state/useFrame';
import { NEWS } from '../help/data';

export interface PracticeChecks {
  // null while unknown; false when none was found.
  mic: InputDevice | false | null;
  voice: boolean | null;
}

export interface OnboardingFrame {
  page: PageId;
  settingsTab: string | null;
  helpDialog: HelpDialog | null;
  reading: boolean;
  active: Profile | null;
  go: (p: PageId) => void;
  setSettingsTab: (tab: string | null) => void;
  setHelpDialog: (d: HelpDialog | null) => void;
  readScript: (id: number | null, now: boolean) => void;
  scriptsChanged: () => void;
  showError: (reason: unknown) => void;
  // Another first-run overlay is up (or about to be): the tour does not start over it.
  noticeShowing?: boolean;
}

export interface OnboardingTexts {
  practiceTitle: string;
  practiceScript: string;
}

export function useOnboarding(
  prefs: Prefs,
  storePrefs: (p: Prefs) => void,
  locale: string,
  frame: OnboardingFrame,
  texts: OnboardingTexts,
) {
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;
  const frameRef = useRef(frame);
  frameRef.current = frame;
  const textsRef = useRef(texts);
  textsRef.current = texts;
  const update = useCallback((patch: Partial<Prefs>) => storePrefs({ ...prefsRef.current, ...patch }), [storePrefs]);

  // ---- Setup checklist: recomputed when the section, the settings section or the reading flag change.
  const [sessions, setSessions] = useState(0);
  const [voiceReady, setVoiceReady] = useState(false);
  const lang = practiceLang(locale);
  useEffect(() => {
    let live = true;
    api.modelList().then(
      (m) => live && setVoiceReady(speechReady(catalogOf(m) ?? [], lang)),
      () => undefined,
    );
    api.statsGet().then(
      (s) => live && setSessions(typeof s?.sessions === 'number' ? s.sessions : 0),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [frame.page, frame.settingsTab, frame.reading, lang]);
  const done = setupDone({
    setupMic: prefs.setupMic,
    setupProtection: prefs.setupProtection,
    sessions,
    speechReady: voiceReady,
    calibrated: !!frame.active?.data.calibration,
  });
  const complete = SETUP_STEPS.every((s) => done[s]);

  // ---- Guided tour: starts by itself once per frame while it was never seen.
  const [tourOpen, setTourOpen] = useState(false);
  const [tourEndOpen, setTourEndOpen] = useState(false);
  const [tourAutoStarted, setTourAutoStarted] = useState(false);
  const startTour = useCallback(() => {
    setTourEndOpen(false);
    frameRef.current.go('home');
    setTourOpen(true);
  }, []);
  const hasProfile = frame.active !== null;
  // Nor under the settings dialog: a modal dialog stays in front of the tour and keeps the keyboard.
  const settingsOpen = frame.settingsTab !== null;
  useEffect(() => {
    if (tourAutoStarted || prefs.tourSeen || !hasProfile || frame.noticeShowing || settingsOpen) return;
    setTourAutoStarted(true);
    startTour();
  }, [hasProfile, prefs.tourSeen, tourAutoStarted, startTour, frame.noticeShowing, settingsOpen]);
  const closeTour = useCallback(
    (finished: boolean) => {
      setTourOpen(false);
      update({ tourSeen: true });
      if (finished) setTourEndOpen(true);
    },
    [update],
  );

  // ---- Practice reading.
  const [practice, setPractice] = useState<'none' | 'intro' | 'end'>('none');
  const [practiceSignal, setPracticeSignal] = useState(0);
  const [checks, setChecks] = useState<PracticeChecks>({ mic: null, voice: null });
  const openPractice = useCallback(() => {
    if (frameRef.current.reading) return;
    frameRef.current.setHelpDialog(null);
    setChecks({ mic: null, voice: null });
    setPractice('intro');
    const deviceId = frameRef.current.active?.data.deviceId ?? null;
    api.audioDevices().then(
      (d) => setChecks((c) => ({ ...c, mic: profileMicrophone(devicesOf(d), deviceId) ?? false })),
      () => setChecks((c) => ({ ...c, mic: false })),
    );
    api.modelList().then(
      (m) => setChecks((c) => ({ ...c, voice: speechReady(catalogOf(m) ?? [], lang) })),
      () => setChecks((c) => ({ ...c, voice: false })),
    );
  }, [lang]);

  const startPractice = useCallback(async () => {
    setPractice('none');
    const { practiceTitle, practiceScript } = textsRef.current;
    const f = frameRef.current;
    try {
      let id: number | null = null;
      const stored = parsePracticeScript(readKey(STORAGE_KEYS.practiceScript));
      if (stored !== null) {
        const found = await api
          .scriptGet(stored)
          .then(scriptOf)
          .catch(() => null);
        if (found && trimText(found.body) === trimText(practiceScript)) {
          if (found.recognitionLang !== lang) await api.scriptSetLang(stored, lang, found.version);
          id = stored;
        }
      }
      if (id === null) {
        const created = await api.scriptCreate(practiceTitle, practiceScript);
        const fresh = scriptOf(await api.scriptGet(created));
        await api.scriptSetLang(created, lang, fresh.version);
        writeKey(STORAGE_KEYS.practiceScript, String(created));
        id = created;
      }
      f.scriptsChanged();
      f.readScript(id, false);
      setPracticeSignal((n) => n + 1);
    } catch (e) {
      f.showError(e);
    }
  }, [lang]);

  const readingSaved = useCallback((wasPractice: boolean) => {
    if (wasPractice) setPractice('end');
  }, []);

  // ---- News: a new user never sees the news of the version they installed. Checked once the
  // frame's start (which seeds the profiles and writes the first-run mark) has loaded them.
  const firstRunChecked = useRef(false);
  useEffect(() => {
    if (firstRunChecked.current || !hasProfile) return;
    firstRunChecked.current = true;
    if (readKey(STORAGE_KEYS.firstRun) !== '1') return;
    removeKey(STORAGE_KEYS.firstRun);
    const top = highestNewsId(NEWS);
    if (prefsRef.current.newsSeen < top) update({ newsSeen: top });
  }, [hasProfile, update]);
  const entry = newsToShow(NEWS, prefs.newsSeen);
  const news =
    entry &&
    prefs.tourSeen &&
    !frame.reading &&
    practice === 'none' &&
    !tourOpen &&
    !tourEndOpen &&
    frame.helpDialog === null &&
    frame.settingsTab === null &&
    !tourAutoStarted
      ? entry
      : null;
  const markNewsSeen = useCallback(() => {
    if (entry) update({ newsSeen: entry.id });
  }, [entry, update]);

  // ---- Checklist choices.
  const chooseStep = useCallback(
    (s: SetupStep) => {
      const f = frameRef.current;
      if (s === 'mic') f.go('reading');
      else if (s === 'voice') f.setSettingsTab('models');
      else if (s === 'calibration') f.go('calibration');
      else if (s === 'protection') {
        f.setSettingsTab('protection');
        if (!prefsRef.current.setupProtection) update({ setupProtection: true });
      } else openPractice();
    },
    [openPractice, update],
  );

  return {
    done,
    complete,
    showChecklist: !prefs.setupHidden && !complete,
    hideChecklist: () => update({ setupHidden: true }),
    showChecklistAgain: () => update({ setupHidden: false }),
    chooseStep,
    tourOpen,
    tourEndOpen,
    startTour,
    closeTour,
    dismissTourEnd: () => setTourEndOpen(false),
    practice: frame.reading && practice === 'end' ? 'none' : practice,
    practiceSignal,
    checks,
    openPractice,
    startPractice,
    closePractice: () => setPractice('none'),
    readingSaved,
    news,
    markNewsSeen,
  };
}
