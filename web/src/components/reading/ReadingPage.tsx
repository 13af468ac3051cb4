// The reading section: the script to read, start, pause, restart and stop, and the active profile's
// reader and voice settings with the live microphone level. It stays mounted while hidden, so a
// reading survives navigation.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { displayAccelerator } from '../../lib/accelerators';
import { NS_APP } from '../../lib/catalog';
import type { ProfilePatch } from '../../lib/profiles';
import {
  devicesOf,
  levelPercent,
  monitorsOf,
  newestScriptId,
  numberInput,
  timerLimit,
  type InputDevice,
  type MonitorInfo,
} from '../../lib/reading';
import { reasonText } from '../../lib/failures';
import { DISPLAY_SIZES } from '../../lib/settings';
import type { Locale, Profile, ReaderSettings, ScriptSummary, VoiceSettings } from '../../lib/types';
import { speechModelFor, useReadingFlow, type LevelSource } from '../../state/useReadingFlow';
import { useRefocus } from '../../state/useRefocus';
import { Alert, Button, Choices, Field, LevelMeter, Page, RICH_TAGS, Select, TextInput, ToggleRow } from '../kit';
import { ProfilePill } from '../home/HomePage';
import { MicrophoneSelect } from '../voice/MicrophoneSelect';
import './reading.css';

export interface ReadingPageProps {
  active: boolean;
  locale: Locale;
  profiles: Profile[];
  profile: Profile;
  settingsOpen: boolean;
  // False while the system refuses the reading shortcuts: the stop key then does nothing.
  shortcutsActive: boolean;
  readScriptId: number | null;
  startSignal: number;
  practiceSignal: number;
  // Bumped to show the microphone part, scrolled into view with its device choice focused.
  micSignal: number;
  onUseProfile: (id: number) => void;
  onManageProfiles: () => void;
  onOpenModels: () => void;
  onEdit: (patch: ProfilePatch) => void;
  onSelectScript: (id: number) => void;
  onReading: (reading: boolean) => void;
  onSaved: (readingId: number, scriptId: number, practice: boolean) => void;
  onMinimize: () => void;
  onRestore: () => void;
  // A start asked from elsewhere (home page, shortcut, tray) did not begin a reading.
  onStartFailed: () => void;
}

export function ReadingPage(props: ReadingPageProps) {
  const { active, locale, profile, readScriptId } = props;
  const t = useTranslations(NS_APP);
  // None until the first list arrives: before that the select says nothing rather than "no scripts".
  const [scripts, setScripts] = useState<ScriptSummary[] | null>(null);
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  const [devices, setDevices] = useState<InputDevice[]>([]);
  const [listError, setListError] = useState('');
  const [modelWarning, setModelWarning] = useState<'es' | 'en' | null>(null);
  const reader = profile.data.reader;
  const voice = profile.data.voice;
  const propsRef = useRef(props);
  propsRef.current = props;

  const flow = useReadingFlow({
    profile,
    scriptId: readScriptId,
    locale,
    texts: {
      noScript: t('reading.noScript'),
      needsModel: (language) => t('reading.hybridNeedsModel', { language }),
      opened: (info) => t('voice.opened', { info }),
      switched: (ms, info) => t('voice.switched', { ms, info }),
      followFailed: t('reading.followFailed'),
      audioFailed: t('voice.failed'),
      deviceMissing: t('voice.deviceMissing'),
      noDevice: t('voice.noDevice'),
      error: (reason) => t('reading.error', { reason }),
    },
    onReading: props.onReading,
    onSaved: props.onSaved,
    onMinimize: props.onMinimize,
    onRestore: props.onRestore,
    onDeviceRestore: (deviceId) => propsRef.current.onEdit({ deviceId }),
  });

  // Lists for the selects, once.
  useEffect(() => {
    const fail = (e: unknown) => setListError(t('reading.error', { reason: reasonText(e) }));
    api.monitors().then((m) => setMonitors(monitorsOf(m)), fail);
    api.audioDevices().then((d) => setDevices(devicesOf(d)), fail);
  }, []);

  // The script select reloads whenever the section is shown and whenever the window gets the focus
  // back while it is shown (files may have been added by other programs); with no choice the
  // newest script wins.
  const listing = useRef(0);
  const loadList = useCallback(() => {
    const ask = ++listing.current;
    api.scriptsList('').then(
      (list) => {
        if (ask !== listing.current) return;
        setScripts(list);
        const newest = newestScriptId(list);
        if (propsRef.current.readScriptId === null && newest !== null) propsRef.current.onSelectScript(newest);
      },
      (e: unknown) => ask === listing.current && setListError(t('reading.error', { reason: reasonText(e) })),
    );
  }, [t]);
  useEffect(() => {
    if (!active) return;
    loadList();
    return () => {
      listing.current++;
    };
  }, [active, loadList]);
  useRefocus(() => {
    if (propsRef.current.active) loadList();
  });

  // Start and practice requests of the frame; the first value is where the counter stands.
  const signals = useRef({ start: props.startSignal, practice: props.practiceSignal });
  useEffect(() => {
    if (props.startSignal === signals.current.start) return;
    signals.current.start = props.startSignal;
    void flow.start(false).then((started) => started || propsRef.current.onStartFailed());
  }, [props.startSignal, flow.start]);
  useEffect(() => {
    if (props.practiceSignal === signals.current.practice) return;
    signals.current.practice = props.practiceSignal;
    void flow.start(true);
  }, [props.practiceSignal, flow.start]);

  const voiceCard = useRef<HTMLElement>(null);
  const micSignal = useRef(props.micSignal);
  useEffect(() => {
    if (!active || props.micSignal === micSignal.current) return;
    micSignal.current = props.micSignal;
    voiceCard.current?.scrollIntoView({ block: 'start' });
    voiceCard.current?.querySelector('select')?.focus({ preventScroll: true });
  }, [active, props.micSignal]);

  // Another active profile while reading: the reader and the capture take its settings.
  const profileId = useRef(profile.id);
  useEffect(() => {
    if (profileId.current === profile.id) return;
    profileId.current = profile.id;
    if (!flow.reading) return;
    flow.applyReader(reader);
    flow.applyVoice(voice);
  }, [profile.id]);
  // The protection flag changed elsewhere (banner, tray, settings).
  const protection = useRef(reader.hideFromCapture);
  useEffect(() => {
    if (protection.current === reader.hideFromCapture) return;
    protection.current = reader.hideFromCapture;
    flow.applyReader(reader);
  }, [reader.hideFromCapture]);

  // Voice-guided warning under the mode choice.
  const hybrid = reader.scrollMode === 'hybrid';
  const modelFailureShown = flow.showDownload;
  useEffect(() => {
    if (!hybrid && modelFailureShown) flow.dropModelMessage();
  }, [hybrid, modelFailureShown, flow.dropModelMessage]);
  const watchModel = active && hybrid && !props.settingsOpen;
  useEffect(() => {
    if (!watchModel) {
      setModelWarning(null);
      return;
    }
    let live = true;
    void (async () => {
      try {
        const { lang, model } = await speechModelFor(readScriptId, locale);
        if (live) setModelWarning(model === null ? lang : null);
      } catch {
        if (live) setModelWarning(null);
      }
    })();
    return () => {
      live = false;
    };
  }, [watchModel, readScriptId, locale, profile.id, profile.data.recognitionLang]);

  const editReader = (patch: Partial<ReaderSettings>) => {
    const next = { ...reader, ...patch };
    props.onEdit({ reader: next });
    flow.applyReader(next);
  };
  const editVoice = (patch: Partial<VoiceSettings>) => {
    const next = { ...voice, ...patch };
    props.onEdit({ voice: next });
    flow.applyVoice(next);
  };
  const chooseDevice = (deviceId: string | null) => {
    props.onEdit({ deviceId });
    void flow.switchDevice(deviceId);
  };

  const keys = profile.data.shortcuts;
  const downloadAction = (
    <Button small icon="download" onClick={props.onOpenModels}>
      {t('reading.downloadModel')}
    </Button>
  );

  return (
    <Page
      title={t('nav.reading')}
      hidden={!active}
      className="qx-reading"
      action={
        <ProfilePill
          profiles={props.profiles}
          active={profile}
          onUse={props.onUseProfile}
          onManage={props.onManageProfiles}
        />
      }
    >
      <section className="vk-card qx-start">
        <div className="qx-start-row">
          <Field label={t('reading.script')}>
            {(c) => (
              <Select
                id={c.id}
                value={readScriptId === null ? '' : String(readScriptId)}
                disabled={flow.reading}
                onChange={(e) => e.target.value !== '' && props.onSelectScript(Number(e.target.value))}
              >
                {scripts === null && <option value="" />}
                {scripts?.length === 0 && <option value="">{t('reading.chooseScript')}</option>}
                {readScriptId === null && scripts !== null && scripts.length > 0 && <option value="" />}
                {(scripts ?? []).map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.title}
                  </option>
                ))}
              </Select>
            )}
          </Field>
          <div className="qx-start-buttons">
            {flow.reading ? (
              <>
                <Button icon="pause" title={t('reading.pauseHelp')} onClick={flow.pause}>
                  {t('reading.pause')}
                </Button>
                <Button icon="rotate-ccw" title={t('reading.restartHelp')} onClick={flow.restart}>
                  {t('reading.restart')}
                </Button>
                <Button
                  variant="danger"
                  icon="square"
                  id="qx-reading-stop"
                  title={t('reading.stopHelp')}
                  onClick={() => void flow.stop()}
                >
                  {t('reading.stop')}
                </Button>
              </>
            ) : (
              <Button
                variant="primary"
                icon="play"
                id="qx-reading-start"
                title={t('reading.startHelp', { keys: displayAccelerator(keys.start, locale) })}
                onClick={() => void flow.start(false)}
              >
                {t('reading.start')}
              </Button>
            )}
          </div>
        </div>
        <p className="qx-hide-note">
          {props.shortcutsActive ? (
            <>{t.rich('reading.hideNote', { keys: displayAccelerator(keys.stop, locale), kbd: RICH_TAGS.kbd })}</>
          ) : (
            t('reading.hideNoteNoShortcuts')
          )}
        </p>
        {flow.message && (
          <Alert
            tone={flow.message.tone}
            body={flow.message.text}
            actions={flow.showDownload ? downloadAction : undefined}
          />
        )}
        {listError && <Alert tone="info" body={listError} />}
      </section>

      <div className="qx-reading-cards">
        <section className="vk-card qx-reading-card" aria-labelledby="qx-view-title">
          <h2 id="qx-view-title">{t('reading.viewTitle')}</h2>
          <Choices
            label={t('reading.modeWhere')}
            value={reader.mode}
            onChange={(mode) => editReader({ mode, ...DISPLAY_SIZES[mode] })}
            options={[
              {
                value: 'strip',
                label: t('reading.strip'),
                hint: t('reading.stripHint'),
                badge: t('reading.recommended'),
              },
              { value: 'floating', label: t('reading.floating'), hint: t('reading.floatingHint') },
            ]}
          />
          <Field label={t('reading.monitor')}>
            {(c) => (
              <Select
                id={c.id}
                value={reader.monitor === null ? '' : String(reader.monitor)}
                onChange={(e) => editReader({ monitor: e.target.value === '' ? null : Number(e.target.value) })}
              >
                <option value="">{t('reading.primary')}</option>
                {monitors.map((m) => (
                  <option key={m.index} value={m.index}>
                    {t('reading.monitorLine', {
                      name: m.name,
                      width: m.width,
                      height: m.height,
                      hz: m.refreshHz === null ? 'none' : m.refreshHz,
                    })}
                  </option>
                ))}
              </Select>
            )}
          </Field>
          <div className="qx-number-grid">
            <NumberField
              label={t('reading.width')}
              min={240}
              max={3840}
              value={reader.width}
              onChange={(width) => editReader({ width })}
            />
            <NumberField
              label={t('reading.height')}
              min={60}
              max={1200}
              value={reader.height}
              onChange={(height) => editReader({ height })}
            />
            <NumberField
              label={t('reading.font')}
              min={12}
              max={96}
              value={reader.fontPx}
              onChange={(fontPx) => editReader({ fontPx })}
            />
            <NumberField
              label={t('reading.lineWidth')}
              min={30}
              max={100}
              value={reader.lineWidthPct}
              onChange={(lineWidthPct) => editReader({ lineWidthPct })}
            />
          </div>
          <Field label={t('reading.color')}>
            {(c) => (
              <input
                id={c.id}
                type="color"
                className="qx-color"
                value={reader.color}
                onChange={(e) => editReader({ color: e.target.value })}
              />
            )}
          </Field>
          <ToggleRow
            checked={reader.highlightLine}
            label={t('reading.highlight')}
            onChange={(highlightLine) => editReader({ highlightLine })}
          />
        </section>

        <section className="vk-card qx-reading-card" aria-labelledby="qx-scroll-title">
          <h2 id="qx-scroll-title">{t('reading.scroll')}</h2>
          <div id="qx-reading-mode">
            <Choices
              label={t('reading.scrollHow')}
              value={reader.scrollMode}
              onChange={(scrollMode) => editReader({ scrollMode })}
              options={[
                {
                  value: 'hybrid',
                  label: t('reading.scrollHybrid'),
                  hint: t('reading.scrollHintHybrid'),
                  badge: t('reading.recommended'),
                },
                { value: 'continuous', label: t('reading.scrollContinuous'), hint: t('reading.scrollHintContinuous') },
              ]}
            />
          </div>
          {modelWarning !== null && !flow.showDownload && (
            <Alert
              tone="warning"
              body={t('reading.hybridNeedsModel', { language: modelWarning })}
              actions={downloadAction}
            />
          )}
          <Field label={t('reading.lineStart')}>
            {(c) => (
              <Select
                id={c.id}
                value={reader.lineStart}
                onChange={(e) => editReader({ lineStart: e.target.value === 'band' ? 'band' : 'below' })}
              >
                <option value="below">{t('reading.lineStartBelow')}</option>
                <option value="band">{t('reading.lineStartBand')}</option>
              </Select>
            )}
          </Field>
          <div className="qx-number-grid">
            {!hybrid && (
              <NumberField
                label={t('reading.speed')}
                min={10}
                max={400}
                value={reader.speedPxS}
                onChange={(speedPxS) => editReader({ speedPxS })}
              />
            )}
            <NumberField
              label={t('reading.countdown')}
              min={0}
              max={10}
              value={reader.countdownSecs}
              onChange={(countdownSecs) => editReader({ countdownSecs })}
            />
          </div>
          <Field label={t('reading.timer')}>
            {(c) => (
              <Select
                id={c.id}
                value={reader.timerMode}
                onChange={(e) => editReader({ timerMode: e.target.value === 'limit' ? 'limit' : 'elapsed' })}
              >
                <option value="elapsed">{t('reading.timerElapsed')}</option>
                <option value="limit">{t('reading.timerLimit')}</option>
              </Select>
            )}
          </Field>
          {reader.timerMode === 'limit' && (
            <NumberField
              label={t('reading.timerLimitMin')}
              min={1}
              max={180}
              value={reader.timerLimitMin}
              fit={timerLimit}
              onChange={(timerLimitMin) => editReader({ timerLimitMin })}
            />
          )}
          <ToggleRow
            checked={reader.pauseOnHover}
            label={t('reading.hover')}
            onChange={(pauseOnHover) => editReader({ pauseOnHover })}
          />
        </section>

        <section className="vk-card qx-reading-card" aria-labelledby="qx-voice-title" ref={voiceCard}>
          <h2 id="qx-voice-title">{t('voice.title')}</h2>
          <MicrophoneSelect
            label={t('voice.microphone')}
            devices={devices}
            value={profile.data.deviceId}
            onChange={chooseDevice}
          />
          <VoiceLevel source={flow.level} shown={active} />
          {flow.noSound && <Alert tone="warning" body={t('voice.noSound')} />}
          <ToggleRow
            checked={voice.denoise}
            label={t('voice.denoise')}
            help={t('voice.denoiseHelp')}
            onChange={(denoise) => editVoice({ denoise })}
          />
          <Slider
            label={t('voice.sensitivity', { value: voice.sensitivity })}
            min={0}
            max={100}
            step={1}
            value={voice.sensitivity}
            onChange={(sensitivity) => editVoice({ sensitivity })}
          />
          <Slider
            label={t('voice.silence', { value: voice.silenceMs })}
            min={200}
            max={2000}
            step={50}
            value={voice.silenceMs}
            onChange={(silenceMs) => editVoice({ silenceMs })}
          />
        </section>
      </div>
    </Page>
  );
}

// The meter and its line, the only part of the page that follows the live level; out of sight
// (another page shown, or the window put away while reading) it does not follow.
function VoiceLevel({ source, shown }: { source: LevelSource; shown: boolean }) {
  const t = useTranslations(NS_APP);
  const subscribe = useCallback(
    (watch: () => void) => {
      if (!shown) return () => undefined;
      const wake = () => {
        if (document.visibilityState !== 'hidden') watch();
      };
      const stop = source.subscribe(wake);
      document.addEventListener('visibilitychange', wake);
      return () => {
        stop();
        document.removeEventListener('visibilitychange', wake);
      };
    },
    [source, shown],
  );
  const level = useSyncExternalStore(subscribe, source.get);
  return (
    <>
      <LevelMeter percent={levelPercent(level.dbfs)} speaking={level.speaking} label={t('voice.meter')} />
      <p className="qx-level-line">
        {t('voice.level', { db: Math.round(level.dbfs) })} · {level.speaking ? t('voice.speaking') : t('voice.silent')}
      </p>
    </>
  );
}

// A finite typed number is handed on as it is (an emptied field is 0); the profile's own range
// checks refuse what is out of range when the frame stores it. `fit` makes the value fit first.
// The field keeps what was typed while it stands for the value, and shows the value once the
// value changes otherwise (a refused update puts the stored one back).
function NumberField({
  label,
  min,
  max,
  value,
  onChange,
  fit,
}: {
  label: ReactNode;
  min: number;
  max: number;
  value: number;
  onChange: (v: number) => void;
  fit?: (v: number) => number;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => {
    setText((shown) => (numberInput(shown, Number.NaN) === value ? shown : String(value)));
  }, [value]);
  const edit = (typed: string) => {
    const typedValue = numberInput(typed, value);
    const n = fit ? fit(typedValue) : typedValue;
    setText(fit ? String(n) : typed);
    if (n !== value) onChange(n);
  };
  return (
    <Field label={label}>
      {(c) => (
        <TextInput
          id={c.id}
          small
          type="number"
          min={min}
          max={max}
          value={text}
          invalid={c.invalid}
          aria-describedby={c.describedBy}
          onChange={(e) => edit(e.target.value)}
        />
      )}
    </Field>
  );
}

function Slider({
  label,
  min,
  max,
  step,
  value,
  onChange,
}: {
  label: ReactNode;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (v: number) => void;
}) {
  return (
    <Field label={label}>
      {(c) => (
        <input
          id={c.id}
          className="qx-slider"
          type="range"
          min={min}
          max={max}
          step={step}
          value={value}
          onChange={(e) => onChange(numberInput(e.target.value, value))}
        />
      )}
    </Field>
  );
}
