// The calibration page: three seconds of room noise, a paragraph read at the user's pace, and the
// suggested reader and voice settings applied to the active profile on request.
import { useEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { ListenerScope } from '../../bridge/events';
import {
  calibrationPatch,
  levelSample,
  QUIET_MS,
  roomNoise,
  type CalibrationPhase,
  type CalibrationResult,
} from '../../lib/calibration';
import { NS_APP } from '../../lib/catalog';
import { micFailure, reasonText } from '../../lib/failures';
import type { ProfilePatch } from '../../lib/profiles';
import { devicesOf, type InputDevice } from '../../lib/reading';
import { wordCount } from '../../lib/text';
import type { Profile } from '../../lib/types';
import { Alert, Button, Card, Page } from '../kit';
import { ProfilePill } from '../home/HomePage';
import { MicrophoneSelect } from '../voice/MicrophoneSelect';
import './calibration.css';

export interface CalibrationPageProps {
  profiles: Profile[];
  active: Profile;
  onUseProfile: (id: number) => void;
  onEditActive: (patch: ProfilePatch) => void;
}

export function CalibrationPage({ profiles, active, onUseProfile, onEditActive }: CalibrationPageProps) {
  const t = useTranslations(NS_APP);
  const [devices, setDevices] = useState<InputDevice[]>([]);
  const [phase, setPhase] = useState<CalibrationPhase>('idle');
  const [result, setResult] = useState<CalibrationResult | null>(null);
  const [message, setMessage] = useState('');
  const [error, setError] = useState(false);
  const [busy, setBusy] = useState(false);
  // Kept without redrawing: what the events and the timer need to see at once.
  const phaseRef = useRef<CalibrationPhase>('idle');
  const levels = useRef<number[]>([]);
  const readingSince = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);
  const activeRef = useRef(active);
  activeRef.current = active;
  // Each step replaces the buttons of the last one: the keyboard moves on to the new step's first
  // button, which also brings the paragraph to read into view on a short window.
  const actions = useRef<HTMLDivElement>(null);
  const shownPhase = useRef<CalibrationPhase>('idle');
  useEffect(() => {
    if (shownPhase.current === phase) return;
    shownPhase.current = phase;
    actions.current?.querySelector<HTMLButtonElement>('button')?.focus();
  }, [phase]);

  const enter = (p: CalibrationPhase) => {
    phaseRef.current = p;
    setPhase(p);
  };
  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const stopCapture = () => api.audioStop().catch(() => undefined);

  useEffect(() => {
    live.current = true;
    api.audioDevices().then(
      (list) => live.current && setDevices(devicesOf(list)),
      () => undefined,
    );
    const scope = new ListenerScope();
    scope.add('audio-level', (level) => {
      if (phaseRef.current !== 'quiet') return;
      const v = levelSample(level?.dbfs);
      if (v !== null) levels.current.push(v);
    });
    return () => {
      live.current = false;
      scope.dispose();
      clearTimer();
      // Leaving in the middle of a measurement must not leave the microphone open.
      if (phaseRef.current === 'quiet' || phaseRef.current === 'reading') void stopCapture();
      phaseRef.current = 'idle';
    };
  }, []);

  const fail = (reason: unknown) => {
    clearTimer();
    void stopCapture();
    if (!live.current) return;
    const mic = micFailure(reason);
    setError(true);
    setMessage(mic.key ? t(mic.key) : t('reading.error', { reason: reasonText(reason) }));
    enter('idle');
  };

  const begin = async () => {
    setError(false);
    setMessage('');
    setResult(null);
    levels.current = [];
    setBusy(true);
    try {
      const data = activeRef.current.data;
      await api.audioSetVoice(data.voice);
      await api.audioStart(data.deviceId || null);
      if (!live.current) return void stopCapture();
      enter('quiet');
      timer.current = setTimeout(() => {
        timer.current = null;
        readingSince.current = performance.now();
        enter('reading');
      }, QUIET_MS);
    } catch (e) {
      fail(e);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const done = async () => {
    if (phaseRef.current !== 'reading') return;
    const millis = Math.round(performance.now() - readingSince.current);
    setBusy(true);
    try {
      await stopCapture();
      const words = wordCount(t('calibration.paragraph'));
      const noise = roomNoise(levels.current);
      const r = await api.calibrationResult(words, millis, noise, activeRef.current.data.reader);
      if (!live.current) return;
      setResult(r);
      enter('result');
    } catch (e) {
      fail(e);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const cancel = () => {
    clearTimer();
    void stopCapture();
    enter('idle');
  };

  const apply = () => {
    if (!result) return;
    onEditActive(calibrationPatch(active.data, result));
    setError(false);
    setMessage(t('calibration.applied', { name: active.name }));
    setResult(null);
    enter('idle');
  };

  const useProfile = (id: number) => {
    setResult(null);
    setMessage('');
    enter('idle');
    onUseProfile(id);
  };

  const measuring = phase === 'quiet' || phase === 'reading';
  const calibration = active.data.calibration;

  return (
    <Page
      title={t('calibration.title')}
      className="qx-calibration"
      action={<ProfilePill profiles={profiles} active={active} onUse={useProfile} disabled={measuring} />}
    >
      <p className="vk-muted">{t('calibration.intro')}</p>

      <Card className="qx-calibration-card">
        <MicrophoneSelect
          label={t('voice.device')}
          devices={devices}
          value={active.data.deviceId}
          disabled={measuring || busy}
          onChange={(deviceId) => {
            setMessage('');
            onEditActive({ deviceId });
          }}
        />
        <p className="qx-calibration-last">
          {calibration
            ? t('calibration.last', { wpm: calibration.wpm, noise: Math.round(calibration.noiseDbfs) })
            : t('calibration.none')}
        </p>

        {phase === 'quiet' && <Alert tone="info" busy body={t('calibration.quiet')} />}
        {phase === 'reading' && (
          <>
            <Alert tone="info" body={t('calibration.read')} />
            <blockquote className="qx-calibration-paragraph">{t('calibration.paragraph')}</blockquote>
          </>
        )}
        {phase === 'result' && result && (
          <div className="qx-calibration-result">
            <Alert
              tone="success"
              title={t('calibration.result', {
                wpm: result.calibration.wpm,
                noise: Math.round(result.calibration.noiseDbfs),
              })}
              body={t('calibration.suggestion', {
                font: result.fontPx,
                speed: result.speedPxS,
                sensitivity: result.sensitivity,
              })}
            />
          </div>
        )}

        <div className="qx-calibration-actions" ref={actions}>
          {phase === 'idle' && (
            <Button variant="primary" icon="gauge" disabled={busy} onClick={() => void begin()}>
              {t(calibration ? 'calibration.repeat' : 'calibration.begin')}
            </Button>
          )}
          {phase === 'reading' && (
            <Button variant="primary" disabled={busy} onClick={() => void done()}>
              {t('calibration.done')}
            </Button>
          )}
          {measuring && (
            <Button disabled={busy} onClick={cancel}>
              {t('calibration.cancel')}
            </Button>
          )}
          {phase === 'result' && (
            <>
              <Button variant="primary" onClick={apply}>
                {t('calibration.apply')}
              </Button>
              <Button icon="gauge" onClick={() => void begin()}>
                {t('calibration.repeat')}
              </Button>
            </>
          )}
        </div>

        {message && <Alert tone={error ? 'danger' : 'success'} body={message} />}
      </Card>
    </Page>
  );
}
