// The reading start flow of the reading page: microphone, reader window and, when voice-guided,
// the speech model and the voice follow; stop, the live hand-offs while a reading runs, and the
// events of the capture, the follow worker and the shortcuts.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../bridge/commands';
import { ListenerScope } from '../bridge/events';
import { micFailure, reasonText } from '../lib/failures';
import { catalogOf } from '../lib/models';
import { chooseSpeechModel, LEVEL_FLOOR_DBFS, readingSettings } from '../lib/reading';
import { scriptOf } from '../lib/scripts';
import type { Profile, ReaderSettings, VoiceSettings } from '../lib/types';

export type Tone = 'info' | 'danger';
export interface Message {
  text: string;
  tone: Tone;
}

export interface FlowTexts {
  noScript: string;
  needsModel: (language: string) => string;
  opened: (info: string) => string;
  switched: (ms: number, info: string) => string;
  followFailed: string;
  audioFailed: string;
  deviceMissing: string;
  noDevice: string;
  error: (reason: string) => string;
}

export interface FlowInputs {
  profile: Profile;
  scriptId: number | null;
  locale: string;
  texts: FlowTexts;
  onReading: (reading: boolean) => void;
  onSaved: (readingId: number, scriptId: number, practice: boolean) => void;
  onMinimize: () => void;
  // The main window comes back when a reading ends: the start minimised it.
  onRestore: () => void;
  onDeviceRestore: (deviceId: string | null) => void;
}

const ignore = () => undefined;

// The recognition language of a script and the installed speech model that reads it, if any.
export async function speechModelFor(scriptId: number | null, locale: string) {
  const lang: 'es' | 'en' = (await api.recognitionLang(scriptId, locale)) === 'en' ? 'en' : 'es';
  return { lang, model: chooseSpeechModel(catalogOf(await api.modelList()) ?? [], lang) };
}

export interface Level {
  dbfs: number;
  speaking: boolean;
}

const QUIET: Level = { dbfs: LEVEL_FLOOR_DBFS, speaking: false };

// The live microphone level, held outside React state: it changes ten times a second while someone
// speaks, and only the meter shows it, so only the meter renders again (useSyncExternalStore).
export class LevelSource {
  private level: Level = QUIET;
  private readonly watchers = new Set<() => void>();

  get = (): Level => this.level;

  subscribe = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  // A repeated level (silence repeats one) keeps the same snapshot and wakes nobody.
  set(next: Level): void {
    if (next.dbfs === this.level.dbfs && next.speaking === this.level.speaking) return;
    this.level = next;
    for (const watcher of this.watchers) watcher();
  }

  reset(): void {
    this.set(QUIET);
  }
}

export function useReadingFlow(inputs: FlowInputs) {
  const [reading, setReading] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [showDownload, setShowDownload] = useState(false);
  const [level] = useState(() => new LevelSource());
  const [noSound, setNoSound] = useState(false);

  const input = useRef(inputs);
  input.current = inputs;
  const readingRef = useRef(false);
  const starting = useRef(false);
  const practice = useRef(false);
  const device = useRef<string | null>(null);
  const lastScript = useRef<number | null>(null);
  const lastPractice = useRef(false);
  const startedAny = useRef(false);

  const setRunning = (on: boolean) => {
    readingRef.current = on;
    setReading(on);
    input.current.onReading(on);
  };

  // The two microphone failures with their own texts are urgent; any other text is generic.
  const showFailure = useCallback((e: unknown) => {
    const t = input.current.texts;
    const mic = micFailure(e);
    if (mic.key === 'voice.deviceMissing') setMessage({ text: t.deviceMissing, tone: 'danger' });
    else if (mic.key === 'voice.noDevice') setMessage({ text: t.noDevice, tone: 'danger' });
    else setMessage({ text: t.error(reasonText(e)), tone: 'info' });
  }, []);

  // Resolves false when the reading did not start (its message tells why).
  const start = useCallback(
    async (isPractice: boolean): Promise<boolean> => {
      if (readingRef.current || starting.current) return true;
      starting.current = true;
      try {
        const { profile, scriptId, locale, texts } = input.current;
        setMessage(null);
        setShowDownload(false);
        practice.current = isPractice;
        const settings = readingSettings(profile.data.reader, isPractice);
        if (scriptId === null) {
          setMessage({ text: texts.noScript, tone: 'info' });
          return false;
        }
        try {
          const script = scriptOf(await api.scriptGet(scriptId));
          await api.audioSetVoice(profile.data.voice);
          const deviceId = profile.data.deviceId || null;
          const info = await api.audioStart(deviceId);
          device.current = deviceId;
          await api.readerOpen(script.body, settings);
          if (settings.scrollMode === 'hybrid') {
            const { lang, model } = await speechModelFor(scriptId, locale);
            if (model === null) {
              await api.readerClose().catch(ignore);
              await api.audioStop().catch(ignore);
              setShowDownload(true);
              setMessage({ text: texts.needsModel(lang), tone: 'danger' });
              return false;
            }
            await api.followStart(model, scriptId);
          }
          lastScript.current = scriptId;
          lastPractice.current = isPractice;
          startedAny.current = true;
          setRunning(true);
          api.telemetryEvent('reading_started').catch(ignore);
          setMessage({ text: texts.opened(typeof info === 'string' ? info : ''), tone: 'info' });
          input.current.onMinimize();
          return true;
        } catch (e) {
          // Undo whatever was opened before the failure is shown.
          await api.followStop().catch(ignore);
          await api.readerClose().catch(ignore);
          await api.audioStop().catch(ignore);
          showFailure(e);
          return false;
        }
      } finally {
        starting.current = false;
      }
    },
    [showFailure],
  );

  const stop = useCallback(async () => {
    if (!readingRef.current) return;
    practice.current = false;
    setMessage(null);
    setShowDownload(false);
    await api.followStop().catch(ignore);
    // Closing the reader is what records the day's statistics.
    await api.readerClose().catch(showFailure);
    await api.audioStop().catch(showFailure);
    setRunning(false);
    setNoSound(false);
    level.reset();
    input.current.onRestore();
  }, [showFailure, level]);

  // The voice-guided start's model failure no longer applies once the mode is scrolling.
  const dropModelMessage = useCallback(() => {
    setMessage(null);
    setShowDownload(false);
  }, []);

  const pause = () => void api.readerCommand('toggle').catch(showFailure);
  const restart = () => void api.readerCommand('restart').catch(showFailure);

  const applyReader = useCallback(
    (reader: ReaderSettings) => {
      if (readingRef.current) api.readerApply(readingSettings(reader, practice.current)).catch(showFailure);
    },
    [showFailure],
  );

  const applyVoice = useCallback((voice: VoiceSettings) => void api.audioSetVoice(voice).catch(ignore), []);

  // A new microphone while reading: the capture moves over; a failure restores the old one.
  const switchDevice = useCallback(
    async (deviceId: string | null) => {
      if (!readingRef.current) return;
      const previous = device.current;
      try {
        const r = await api.audioSwitch(deviceId, previous);
        device.current = deviceId;
        const ms = Math.round(Number(r?.gapMs) || 0);
        setMessage({ text: input.current.texts.switched(ms, typeof r?.info === 'string' ? r.info : ''), tone: 'info' });
      } catch (e) {
        input.current.onDeviceRestore(previous);
        showFailure(e);
      }
    },
    [showFailure],
  );

  const handlers = useRef({ start, stop });
  handlers.current = { start, stop };
  useEffect(() => {
    const scope = new ListenerScope();
    // The capture is shared with the other pages (calibration): what it hears counts here only while
    // this page's own reading starts or runs, so its card never shows the end of another page's capture.
    const own = () => readingRef.current || starting.current;
    scope.add('audio-level', (p) => {
      if (!own()) return;
      level.set({ dbfs: typeof p?.dbfs === 'number' ? p.dbfs : LEVEL_FLOOR_DBFS, speaking: Boolean(p?.speaking) });
    });
    scope.add('audio-no-sound', (p) => {
      if (own()) setNoSound(Boolean(p));
    });
    scope.add('audio-failed', () => setMessage({ text: input.current.texts.audioFailed, tone: 'danger' }));
    scope.add('rehearsal-saved', (id) => {
      if (startedAny.current && lastScript.current !== null && typeof id === 'number') {
        input.current.onSaved(id, lastScript.current, lastPractice.current);
      }
    });
    scope.add('follow-failed', () => {
      if (!readingRef.current) return;
      void handlers.current.stop().then(() => setMessage({ text: input.current.texts.followFailed, tone: 'danger' }));
    });
    // The start shortcut goes through the frame, which first picks the script to read.
    scope.add('shortcut', (name) => {
      if (name === 'stop') void handlers.current.stop();
    });
    return () => scope.dispose();
  }, [level]);

  return {
    reading,
    message,
    showDownload,
    level,
    noSound,
    start,
    stop,
    pause,
    restart,
    applyReader,
    applyVoice,
    switchDevice,
    dropModelMessage,
  };
}
