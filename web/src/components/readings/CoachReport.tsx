// The coaching report of one reading, computed on the native side, and the dialog that shows it
// on its own.
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP } from '../../lib/catalog';
import {
  durationNote,
  partNote,
  reportNotes,
  targetNote,
  tipMessage,
  type CoachPart,
  type CoachReport,
  type PaceSegment,
} from '../../lib/readings';
import { formatDuration } from '../../lib/scripts';
import { Alert, Button, Dialog, Icon } from '../kit';
import './readings.css';

const quoted = (text: string) => `“${text}”`;

type Load = { state: 'waiting' } | { state: 'failed' } | { state: 'ready'; report: CoachReport };

export function CoachReportView({ id, olderDurationSecs }: { id: number; olderDurationSecs?: number | null }) {
  const t = useTranslations(NS_APP);
  const [load, setLoad] = useState<Load>({ state: 'waiting' });

  useEffect(() => {
    let live = true;
    setLoad({ state: 'waiting' });
    api.rehearsalFeedback(id).then(
      (r) => live && setLoad({ state: 'ready', report: r }),
      () => live && setLoad({ state: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [id]);

  if (load.state === 'waiting') return null;
  if (load.state === 'failed') return <Alert tone="danger" body={t('rehearsal.feedback.error')} />;
  const r = load.report;
  const note = durationNote(olderDurationSecs, r.durationSecs);
  const target = targetNote(r.target);

  const stretch = (key: 'slowest' | 'fastest', s: PaceSegment | null) => (
    <Figure
      key={key}
      label={t(`rehearsal.feedback.${key}`)}
      value={s ? s.wpm : '–'}
      unit={s ? t('rehearsal.feedback.unitShort') : undefined}
      note={
        s
          ? t('rehearsal.feedback.span', { from: formatDuration(s.startSecs), to: formatDuration(s.endSecs) }) +
            (s.excerpt ? ` · ${quoted(s.excerpt)}` : '')
          : t('rehearsal.feedback.noStretch')
      }
    />
  );

  return (
    <div className="qx-report" data-script={r.script}>
      <div className="qx-report-figures">
        <Figure
          label={t('rehearsal.feedback.duration')}
          value={formatDuration(r.durationSecs)}
          note={note ? t(note.key, note.values) : undefined}
        />
        <Figure
          label={t('rehearsal.feedback.average')}
          value={r.averageWpm}
          unit={t('rehearsal.feedback.unitShort')}
          note={t(target.key, target.values)}
        />
        {stretch('slowest', r.slowest)}
        {stretch('fastest', r.fastest)}
      </div>

      <section className="vk-card qx-report-tips">
        <h3>{t('rehearsal.feedback.tipsTitle')}</h3>
        {r.suggestions.length === 0 ? (
          <p className="vk-muted">{t('rehearsal.feedback.noTips')}</p>
        ) : (
          <ul>
            {r.suggestions.map((s, i) => {
              const m = tipMessage(s);
              return (
                <li key={i} data-kind={s.kind}>
                  <Icon name={s.kind === 'steady' ? 'circle-check' : 'info'} />
                  <span>{t(m.key, m.values)}</span>
                </li>
              );
            })}
          </ul>
        )}
      </section>

      <section className="vk-card qx-report-fillers">
        <h3>{t('rehearsal.feedback.fillersTitle', { count: r.fillersTotal })}</h3>
        {r.fillers.length === 0 ? (
          <p className="vk-muted">{t('rehearsal.feedback.noFillers')}</p>
        ) : (
          <ul className="qx-chips">
            {r.fillers.map((f) => (
              <li key={f.word}>
                {f.word} <strong>{f.count}</strong>
              </li>
            ))}
          </ul>
        )}
        <p className="qx-report-foot">
          {t(r.fillersPartial ? 'rehearsal.feedback.fillersPartial' : 'rehearsal.feedback.fillersScript')}
        </p>
      </section>

      {r.script === 'matched' && (
        <div className="qx-report-pair">
          <section className="vk-card qx-report-repeated">
            <h3>{t('rehearsal.feedback.repeated')}</h3>
            <Parts parts={r.repeated} empty={t('rehearsal.feedback.noRepeated')} />
          </section>
          <section className="vk-card qx-report-skipped">
            <h3>{t('rehearsal.feedback.skipped')}</h3>
            <Parts parts={r.skipped} empty={t('rehearsal.feedback.noSkipped')} />
          </section>
        </div>
      )}

      {r.unfinished && (
        <section className="vk-card qx-report-unfinished">
          <h3>{t('rehearsal.feedback.unfinished')}</h3>
          <Parts parts={[r.unfinished]} empty="" />
        </section>
      )}

      {reportNotes(r).map((key) => (
        <p key={key} className="qx-report-note" data-note={key}>
          <Icon name={key === 'rehearsal.feedback.local' ? 'lock' : 'info'} />
          {t(key)}
        </p>
      ))}
    </div>
  );
}

function Figure({ label, value, unit, note }: { label: string; value: ReactNode; unit?: string; note?: string }) {
  return (
    <div className="vk-card qx-figure">
      <span className="qx-figure-label">{label}</span>
      <strong className="qx-figure-value">
        {value}
        {unit && <small> {unit}</small>}
      </strong>
      {note && <span className="qx-figure-note">{note}</span>}
    </div>
  );
}

function Parts({ parts, empty }: { parts: CoachPart[]; empty: string }) {
  const t = useTranslations(NS_APP);
  if (parts.length === 0) return <p className="vk-muted">{empty}</p>;
  return (
    <ul className="qx-parts">
      {parts.map((p) => {
        const m = partNote(p);
        return (
          <li key={p.start}>
            <q>{p.excerpt}</q>
            <span className="vk-muted">{t(m.key, m.values)}</span>
          </li>
        );
      })}
    </ul>
  );
}

// The report of one reading as a dialog; open while an id is given.
export function CoachReportDialog({ id, onClose }: { id: number | null; onClose: () => void }) {
  const t = useTranslations(NS_APP);
  return (
    <Dialog
      open={id !== null}
      title={t('rehearsal.feedback.title')}
      onClose={onClose}
      actions={<Button onClick={onClose}>{t('rehearsal.feedback.close')}</Button>}
    >
      {id !== null && <CoachReportView id={id} />}
    </Dialog>
  );
}
