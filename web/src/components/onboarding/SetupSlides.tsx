// The set-up slides of the welcome: privacy choices, the device's models, the microphone test and
// the summary.
import { useLocale, useTranslations } from 'use-intl';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import type { AiPlan, CatalogEntry } from '../../lib/models';
import { barScale, LEVEL_BARS, sizeText, wholeGib, type Consents } from '../../lib/onboarding';
import type { InputDevice } from '../../lib/reading';
import { ILLUSTRATIONS } from '../illustrations';
import { Alert, Button, CheckRow, Icon, cx } from '../kit';
import { MicrophoneSelect } from '../voice/MicrophoneSelect';
import { Art, Chips, Slide, takeSlideFocus } from './SlideDeck';

export interface DownloadState {
  state: 'idle' | 'running' | 'done' | 'error';
  error: string;
}

export function PrivacySlide({ consents, onChange }: { consents: Consents; onChange: (c: Consents) => void }) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const k = (key: string) => t(`welcome.privacy.${key}`);
  const rows = [
    ['usage', 'usage'],
    ['errors', 'errors'],
    ['surveys', 'surveys'],
  ] as const;
  return (
    <Slide
      id="privacy"
      stage={
        <>
          <Art src={ILLUSTRATIONS.privacy} alt={k('alt')} />
          <div className="qx-sim-notes" aria-hidden="true">
            <span className="qx-overline">{k('computer')}</span>
            <span>{k('voice')}</span>
            <span>{k('scripts')}</span>
            <span>{k('readings')}</span>
            <span className="qx-overline">{k('account')}</span>
            <span>{k('allowed')}</span>
          </div>
          <Chips items={[k('chip')]} />
        </>
      }
    >
      <span className="qx-overline">
        {k('ask')} · {k('tag')}
      </span>
      <div className="qx-privacy-rows qx-slide-privacy">
        {rows.map(([key, purpose]) => (
          <CheckRow
            key={key}
            checked={consents[key]}
            label={tc(`privacy.purposes.${purpose}.title`)}
            help={tc(`privacy.purposes.${purpose}.detail`)}
            onChange={(v) => onChange({ ...consents, [key]: v })}
          />
        ))}
      </div>
      <p className="qx-gate-foot">{tc('privacy.gate.footer')}</p>
    </Slide>
  );
}

export function DeviceSlide({
  offered,
  plan,
  downloaded,
  download,
  blocked,
  onDownload,
  onNext,
}: {
  offered: CatalogEntry[];
  plan: AiPlan | null;
  downloaded: Record<string, number>;
  download: DownloadState;
  blocked: boolean;
  onDownload: () => void;
  onNext: () => void;
}) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const locale = useLocale();
  const k = (key: string, v?: Record<string, string | number>) => t(`welcome.device.${key}`, v);
  const voiceOnly = plan?.disabled === 'not_enough_ram';
  const missing = offered.filter((m) => m.state !== 'installed');
  const missingBytes = missing.reduce((n, m) => n + m.totalBytes, 0);
  const allInstalled = offered.length > 0 && missing.length === 0;
  return (
    <Slide
      id="device"
      title={voiceOnly ? k('titleVoice') : k('titleFull')}
      highlight={voiceOnly ? k('highlightVoice') : k('highlightFull')}
      lead={voiceOnly ? k('leadVoice') : k('leadFull')}
      stage={
        <>
          <Art src={ILLUSTRATIONS.device} alt={k('alt')} />
          {plan && (
            <div className="qx-device-card">
              <strong>
                <Icon name="laptop" /> {k('check')}
              </strong>
              <span>
                {k('memory')}: {k('gb', { gb: wholeGib(plan.ramBytes) })}
              </span>
              <span>
                {k('gpu')}: {plan.gpu ?? k('noGpu')}
              </span>
              <span className="qx-device-verdict">{voiceOnly ? k('verdictVoice') : k('verdictFull')}</span>
            </div>
          )}
          <Chips items={[k('offline'), k('tag')]} />
        </>
      }
    >
      {blocked && <Alert tone="warning" title={k('required')} body={k('requiredText')} />}
      {voiceOnly && <p className="qx-slide-note">{k('noAi')}</p>}
      <span className="qx-overline">{k('prompt')}</span>
      <ul className="qx-device-models">
        {offered.map((m) => {
          const bytes = Math.min(downloaded[m.id] ?? 0, m.totalBytes);
          const installed = m.state === 'installed';
          const pct = m.totalBytes > 0 ? Math.floor((100 * (installed ? m.totalBytes : bytes)) / m.totalBytes) : 0;
          return (
            <li key={m.id} className={cx('qx-device-model', installed && 'is-ready')} data-model={m.id}>
              <span className="qx-device-model-name">{t(`models.names.${m.id}`)}</span>
              <span className="qx-device-model-meta">
                {installed
                  ? k('modelReady')
                  : bytes === 0
                    ? sizeText(m.totalBytes, locale)
                    : k('progress', {
                        percent: pct,
                        done: sizeText(bytes, locale),
                        total: sizeText(m.totalBytes, locale),
                      })}
              </span>
              <progress max={100} value={pct} aria-label={t(`models.names.${m.id}`)} />
            </li>
          );
        })}
      </ul>
      {download.state === 'error' && <Alert tone="danger" body={download.error} />}
      {allInstalled || download.state === 'done' ? (
        <>
          <p className="qx-slide-note">
            <Icon name="circle-check" /> {k('ready')}
          </p>
          {/* The slide's way on once everything is in, where the download button was. */}
          <Button variant="primary" icon="arrow-right" ref={takeSlideFocus} onClick={onNext}>
            {tc('onboarding.next')}
          </Button>
        </>
      ) : (download.state === 'idle' || download.state === 'error') && offered.length > 0 ? (
        // After a failure the same button tries again: the download resumes where it stopped.
        <Button variant="primary" icon="download" ref={takeSlideFocus} onClick={onDownload}>
          {k('download', { size: sizeText(missingBytes, locale) })}
        </Button>
      ) : download.state === 'running' ? (
        <p className="qx-slide-note" aria-live="polite">
          {k('downloading')} {k('keepGoing')}
        </p>
      ) : null}
    </Slide>
  );
}

export function MicSlide({
  devices,
  micId,
  level,
  heard,
  error,
  onChoose,
}: {
  devices: InputDevice[];
  micId: string | null;
  level: number;
  heard: boolean;
  error: string;
  onChoose: (id: string | null) => void;
}) {
  const t = useTranslations(NS_APP);
  const k = (key: string) => t(`welcome.mic.${key}`);
  return (
    <Slide
      id="mic"
      stage={
        <>
          <Art src={ILLUSTRATIONS.voice} alt={k('alt')} />
          <Chips items={[k('chip'), k('tag')]} />
        </>
      }
    >
      <MicrophoneSelect
        label={k('label')}
        devices={devices}
        value={micId}
        defaultLabel={k('system')}
        onChange={onChoose}
      />
      <div
        className="qx-mic-meter"
        role="meter"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(level * 100)}
        aria-label={k('label')}
        data-level={level.toFixed(2)}
      >
        {Array.from({ length: LEVEL_BARS }, (_, i) => (
          <span key={i} style={{ transform: `scaleY(${barScale(level, i)})` }} />
        ))}
      </div>
      <p className={cx('qx-mic-heard', heard && 'is-heard')} aria-live="polite" data-heard={heard || undefined}>
        <Icon name={heard ? 'circle-check' : 'mic'} /> {heard ? k('heard') : k('speak')}
      </p>
      {error && <Alert tone="danger" body={error} />}
    </Slide>
  );
}

export function DoneSlide(props: {
  consents: Consents;
  deviceReady: boolean;
  download: DownloadState;
  voiceInstalled: boolean;
  percent: number;
  micDone: boolean;
  micName: string;
  wpm: number | null;
  finishing: boolean;
  onGo: () => void;
}) {
  const t = useTranslations(NS_APP);
  const k = (key: string, v?: Record<string, string | number>) => t(`welcome.done.${key}`, v);
  const anyConsent = props.consents.usage || props.consents.errors || props.consents.surveys;
  // The row speaks of the model the reading will use, whatever else the deck offered.
  const models =
    props.voiceInstalled || props.download.state === 'done'
      ? k('modelsDone')
      : props.download.state === 'running'
        ? k('modelsRunning', { percent: props.percent })
        : k('modelsPending');
  // The reader cannot be hidden from capture on this system, so the row never claims it.
  const rows: { id: string; done: boolean; title: string; detail: string }[] = [
    { id: 'privacy', done: true, title: k('privacy'), detail: anyConsent ? k('privacySome') : k('privacyNone') },
    { id: 'models', done: props.deviceReady, title: k('models'), detail: models },
    { id: 'mic', done: props.micDone, title: k('mic'), detail: props.micDone ? props.micName : k('micPending') },
    { id: 'protection', done: false, title: k('protection'), detail: t('protection.unavailable') },
    {
      id: 'pace',
      done: props.wpm !== null,
      title: k('pace'),
      detail: props.wpm !== null ? k('paceDone', { wpm: props.wpm }) : k('pacePending'),
    },
  ];
  return (
    <Slide id="done" stage={<Art src={ILLUSTRATIONS.scripts} alt="" />}>
      <ul className="qx-done-rows">
        {rows.map((r) => (
          <li key={r.id} className={cx('qx-done-row', r.done && 'is-done')} data-row={r.id}>
            <Icon name={r.done ? 'circle-check' : 'circle-alert'} />
            <span>
              <strong>{r.title}</strong>
              <span>{r.detail}</span>
            </span>
          </li>
        ))}
      </ul>
      <Button variant="primary" icon="arrow-right" disabled={props.finishing} onClick={props.onGo}>
        {k('go')}
      </Button>
    </Slide>
  );
}
