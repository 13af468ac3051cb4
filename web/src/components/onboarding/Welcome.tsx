// The welcome after the first sign-in (and its replay from the help menu): optionally the five
// introduction slides, then privacy, the device's models, the microphone test and the summary.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocale, useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { ListenerScope } from '../../bridge/events';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { micFailure, reasonText, shownModelFailure } from '../../lib/failures';
import { catalogOf, planOf, type AiPlan, type CatalogEntry } from '../../lib/models';
import { devicesOf, speechReady, type InputDevice } from '../../lib/reading';
import {
  consentsToSave,
  deviceReady,
  finishedPrefs,
  HEARD_AFTER,
  initialConsents,
  introMark,
  MEET_SLIDES,
  micLevel,
  offeredDownloadPercent,
  offeredModels,
  practiceLang,
  SETUP_SLIDES,
  speakingRun,
  welcomeSkip,
  type Consents,
  type DeckSlide,
} from '../../lib/onboarding';
import { activeProfile } from '../../lib/profiles';
import { STORAGE_KEYS } from '../../lib/stored';
import type { Prefs, PrivacyStatus, Profile, Theme } from '../../lib/types';
import { readKey, writeKey } from '../../state/storage';
import { MeetSlide, type MeetId } from './MeetSlides';
import { SlideDeck, useDeck } from './SlideDeck';
import { DeviceSlide, DoneSlide, MicSlide, PrivacySlide, type DownloadState } from './SetupSlides';

export interface WelcomeProps {
  prefs: Prefs;
  theme: Theme;
  privacy: PrivacyStatus | null;
  withIntro: boolean;
  storePrefs: (p: Prefs) => void;
  setPrivacy: (p: PrivacyStatus) => void;
  onDone: () => void;
}

export function Welcome({
  prefs,
  theme,
  privacy,
  withIntro: withIntroProp,
  storePrefs,
  setPrivacy,
  onDone,
}: WelcomeProps) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const locale = useLocale();
  // Fixed for the life of the deck: finishing changes what the entry would say.
  const [withIntro] = useState(withIntroProp);
  const [edited, setEdited] = useState<Consents | null>(null);
  const [catalog, setCatalog] = useState<CatalogEntry[]>([]);
  const [plan, setPlan] = useState<AiPlan | null>(null);
  const [devices, setDevices] = useState<InputDevice[]>([]);
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [micId, setMicId] = useState<string | null>(null);
  const [downloaded, setDownloaded] = useState<Record<string, number>>({});
  const [download, setDownload] = useState<DownloadState>({ state: 'idle', error: '' });
  const [level, setLevel] = useState(0);
  const [heard, setHeard] = useState(false);
  const [micError, setMicError] = useState('');
  const [introReached, setIntroReached] = useState(false);
  const [privacyReached, setPrivacyReached] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;

  // Opening: the catalogue, the plan, the microphones, the profiles (seeded as the frame does).
  useEffect(() => {
    let live = true;
    api.modelList().then(
      (m) => live && setCatalog(catalogOf(m) ?? []),
      () => live && setDownload({ state: 'error', error: t('models.error.unknown') }),
    );
    api.aiPlan().then(
      (p) => live && setPlan(planOf(p)),
      () => live && setPlan(null),
    );
    api.audioDevices().then(
      (d) => live && setDevices(devicesOf(d)),
      () => undefined,
    );
    void (async () => {
      try {
        const created = await api.profilesSeed([
          t('profiles.names.meeting'),
          t('profiles.names.recording'),
          t('profiles.names.presentation'),
        ]);
        if (created === true) {
          writeKey(STORAGE_KEYS.firstRun, '1');
          if ((await api.scriptsList('')).length === 0)
            await api.scriptCreate(t('reading.sampleTitle'), t('reading.sample'));
        }
        const list = await api.profilesList();
        if (!live) return;
        setProfiles(list);
        setMicId(activeProfile(list, prefsRef.current.activeProfile)?.data.deviceId ?? null);
      } catch {
        // The frame seeds and loads again and shows what fails.
      }
    })();
    const scope = new ListenerScope();
    scope.add('model-progress', (p) => {
      if (typeof p?.id === 'string' && typeof p.downloaded === 'number')
        setDownloaded((d) => ({ ...d, [p.id]: p.downloaded }));
    });
    return () => {
      live = false;
      scope.dispose();
    };
  }, []);

  const profile = activeProfile(profiles, prefs.activeProfile);
  const lang = practiceLang(locale);
  const offered = useMemo(() => offeredModels(catalog, lang, plan), [catalog, lang, plan]);
  const started = download.state !== 'idle';
  const ready = deviceReady(catalog, lang, started, offered.length);

  const slides: (DeckSlide & { label: string })[] = [
    ...(withIntro ? MEET_SLIDES.map((id) => ({ id, group: 'meet' as const })) : []),
    ...SETUP_SLIDES.map((id) => ({ id, group: 'setup' as const, ready: id === 'device' ? ready : undefined })),
  ].map((s) => ({ ...s, label: t(`welcome.labels.${s.id}`) }));
  const deck = useDeck(slides);
  const current = slides[deck.index]?.id ?? 'privacy';

  useEffect(() => {
    if (withIntro && deck.index >= 2) setIntroReached(true);
    if (current === 'privacy') setPrivacyReached(true);
  }, [deck.index, current, withIntro]);

  // Downloads the offered models that are missing, one after the other.
  const startDownload = async () => {
    setDownload({ state: 'running', error: '' });
    for (const m of offered) {
      if (m.state === 'installed') continue;
      try {
        await api.modelDownload(m.id);
      } catch (e) {
        // A cancellation has no text of its own, but it ends the series all the same.
        const code = shownModelFailure(e);
        const later = t('welcome.device.later');
        setDownload({ state: 'error', error: code === null ? later : `${t(`models.error.${code}`)} ${later}` });
        // The models finished before the failure count as installed for the next try.
        api.modelList().then(
          (list) => setCatalog(catalogOf(list) ?? []),
          () => undefined,
        );
        return;
      }
    }
    try {
      setCatalog(catalogOf(await api.modelList()) ?? []);
    } catch {
      // The rows keep their last state.
    }
    setDownload({ state: 'done', error: '' });
  };

  // The microphone test runs while its slide is shown.
  const runRef = useRef(0);
  useEffect(() => {
    if (current !== 'mic') return;
    let live = true;
    runRef.current = 0;
    setMicError('');
    const scope = new ListenerScope();
    scope.add('audio-level', (p) => {
      setLevel(micLevel(p?.dbfs ?? null));
      runRef.current = speakingRun(runRef.current, p?.speaking === true);
      if (runRef.current >= HEARD_AFTER) setHeard(true);
    });
    api.audioStart(micId).catch((e: unknown) => {
      if (!live) return;
      const f = micFailure(e);
      setMicError(f.key ? t(f.key) : t('welcome.mic.error', { reason: reasonText(f.text) }));
    });
    return () => {
      live = false;
      scope.dispose();
      api.audioStop().catch(() => undefined);
      setLevel(0);
    };
  }, [current, micId]);

  const chooseMic = (id: string | null) => {
    setHeard(false);
    setMicId(id);
    if (profile) api.profileUpdate(profile.id, { ...profile.data, deviceId: id }).catch(() => undefined);
    if (profile)
      setProfiles((list) => list.map((p) => (p.id === profile.id ? { ...p, data: { ...p.data, deviceId: id } } : p)));
  };

  const consents = edited ?? initialConsents(privacy);

  const finish = useCallback(async () => {
    if (finishing) return;
    setFinishing(true);
    const outcome = {
      withIntro,
      privacyReached: privacyReached || current === 'privacy',
      introReached,
      edited,
      privacy,
      heard,
      profileId: profile?.id ?? null,
    };
    const save = consentsToSave(outcome);
    if (save) {
      try {
        const saved = await api.privacySave(save.usage, save.errors, save.surveys);
        if (saved && typeof saved === 'object') setPrivacy(saved);
      } catch {
        // The privacy gate asks again when the consents stay undecided.
      }
    }
    const before = readKey(STORAGE_KEYS.welcomeIntro);
    if (withIntro) writeKey(STORAGE_KEYS.welcomeIntro, introMark(before, introReached));
    storePrefs(finishedPrefs(prefsRef.current, outcome, before));
    onDone();
  }, [
    finishing,
    withIntro,
    privacyReached,
    current,
    introReached,
    edited,
    privacy,
    heard,
    profile,
    setPrivacy,
    storePrefs,
    onDone,
  ]);

  const skip = () => {
    const s = welcomeSkip(slides, deck.index);
    if (s.finish) void finish();
    else deck.go(s.target);
  };
  const inIntro = slides[deck.index]?.group === 'meet';
  const percent = offeredDownloadPercent(offered, downloaded);
  const status =
    download.state === 'running' || download.state === 'done' ? (
      <span className="qx-deck-progress">
        <span>
          {download.state === 'running' ? t('welcome.device.status', { percent }) : t('welcome.device.statusDone')}
        </span>
        <progress max={100} value={download.state === 'done' ? 100 : percent} aria-hidden="true" />
      </span>
    ) : undefined;

  let body;
  if (MEET_SLIDES.includes(current as MeetId)) {
    body = (
      <MeetSlide
        id={current as MeetId}
        onStart={() => deck.go(deck.index + 1)}
        final={{ label: t('welcome.scripts.next'), onClick: () => deck.go(deck.index + 1) }}
      />
    );
  } else if (current === 'privacy') {
    body = <PrivacySlide consents={consents} onChange={setEdited} />;
  } else if (current === 'device') {
    body = (
      <DeviceSlide
        offered={offered}
        plan={plan}
        downloaded={downloaded}
        download={download}
        // The warning asks for a download: once one started the slide is ready and it goes.
        blocked={deck.blocked && !ready}
        onDownload={() => void startDownload()}
        onNext={() => deck.go(deck.index + 1)}
      />
    );
  } else if (current === 'mic') {
    body = (
      <MicSlide devices={devices} micId={micId} level={level} heard={heard} error={micError} onChoose={chooseMic} />
    );
  } else {
    body = (
      <DoneSlide
        consents={consents}
        deviceReady={ready}
        download={download}
        voiceInstalled={speechReady(catalog, lang)}
        percent={percent}
        micDone={heard || prefs.setupMic}
        micName={micId === null ? t('welcome.mic.system') : (devices.find((d) => d.id === micId)?.name ?? micId)}
        wpm={profile?.data.calibration?.wpm ?? null}
        finishing={finishing}
        onGo={() => void finish()}
      />
    );
  }

  return (
    <SlideDeck
      slides={slides}
      deck={deck}
      prefs={prefs}
      theme={theme}
      storePrefs={storePrefs}
      status={status}
      skip={{ label: inIntro ? t('welcome.skip') : t('welcome.later'), onSkip: skip }}
    >
      {body}
      <span className="qx-visually-hidden">
        {tc('onboarding.stepOf', {
          current: deck.index + 1,
          total: slides.length,
          name: slides[deck.index]?.label ?? '',
        })}
      </span>
    </SlideDeck>
  );
}
