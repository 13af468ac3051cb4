// The readings tab of the script editor: how the readings of one script evolve, their history and
// the detail of one reading with its coaching report and transcript.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP } from '../../lib/catalog';
import { neighbours, type Band, type ReadingRow } from '../../lib/readings';
import { formatDuration } from '../../lib/scripts';
import { useDateText } from '../../state/useDateText';
import { Alert, Badge, Button, EmptyState, FixedNote, IconButton, ToggleRow } from '../kit';
import { CoachReportView } from './CoachReport';
import { ReadingsChart } from './ReadingsChart';
import './readings.css';

export interface ReadingsFocus {
  readingId: number;
  fresh: boolean;
}

export interface ReadingsTabProps {
  scriptId: number;
  // The reading to open first (the frame's focus after a reading was saved), or none.
  focus?: ReadingsFocus | null;
  // Told the number of readings after every load.
  onCount?: (count: number) => void;
}

export function ReadingsTab({ scriptId, focus = null, onCount }: ReadingsTabProps) {
  const t = useTranslations(NS_APP);
  const date = useDateText();
  const [rows, setRows] = useState<ReadingRow[] | null>(null);
  const [enabled, setEnabled] = useState(true);
  const [band, setBand] = useState<Band | null>(null);
  const [selected, setSelected] = useState<number | null>(focus?.readingId ?? null);
  const [fresh, setFresh] = useState<number | null>(focus?.fresh ? focus.readingId : null);
  const [failed, setFailed] = useState(false);
  const onCountRef = useRef(onCount);
  onCountRef.current = onCount;
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    try {
      const [list, settings] = await Promise.all([api.scriptReadings(scriptId), api.rehearsalSettings()]);
      if (!live.current) return;
      const readings = list;
      setRows(readings);
      setEnabled(settings.enabled);
      onCountRef.current?.(readings.length);
      const newest = readings[0];
      if (newest) {
        // The reference band comes from the newest reading's report; without it the chart has none.
        api.rehearsalFeedback(newest.id).then(
          (r) => live.current && setBand({ low: r.target.low, high: r.target.high }),
          () => undefined,
        );
      }
    } catch {
      if (live.current) setFailed(true);
    }
  }, [scriptId]);

  useEffect(() => {
    void load();
  }, [load]);

  const setSaving = (on: boolean) =>
    api.rehearsalSetEnabled(on).then(
      () => live.current && setEnabled(on),
      () => live.current && setFailed(true),
    );

  const open = (id: number) => {
    setFresh(null);
    setSelected(id);
  };

  if (failed) return <Alert tone="danger" body={t('rehearsal.error')} />;
  if (rows === null) return null;

  const current = selected !== null ? rows.find((r) => r.id === selected) : undefined;

  if (current) {
    return (
      // One instance per reading, so another reading starts with its transcript hidden and not fetched.
      <ReadingDetail
        key={current.id}
        row={current}
        rows={rows}
        fresh={fresh === current.id}
        date={date}
        onOpen={setSelected}
        onBack={() => setSelected(null)}
        onDeleted={() => {
          setSelected(null);
          setFresh(null);
          void load();
        }}
        onFail={() => setFailed(true)}
      />
    );
  }

  if (rows.length === 0) {
    return (
      <div className="qx-readings">
        <EmptyState
          icon="history"
          title={t(enabled ? 'readings.emptyTitle' : 'readings.offTitle')}
          text={t(enabled ? 'readings.emptyDetail' : 'readings.offDetail')}
          action={!enabled && <ToggleRow checked={false} label={t('readings.saving')} onChange={setSaving} />}
        />
      </div>
    );
  }

  return (
    <div className="qx-readings">
      <ReadingsChart rows={rows} band={band} />
      <section className="vk-card qx-readings-history">
        <div className="qx-readings-history-head">
          <h3>{t('readings.history')}</h3>
          <span className="vk-muted">{t('readings.historyHint')}</span>
        </div>
        <table className="qx-readings-table">
          <thead>
            <tr>
              <th scope="col">{t('readings.col.when')}</th>
              <th scope="col">{t('readings.col.duration')}</th>
              <th scope="col">{t('readings.col.wpm')}</th>
              <th scope="col">{t('readings.col.fillers')}</th>
              <th scope="col">{t('readings.col.skipped')}</th>
              <th scope="col">{t('readings.col.repeated')}</th>
              <th scope="col">
                <span className="qx-visually-hidden">{t('readings.col.open')}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id} data-id={r.id} onDoubleClick={() => open(r.id)}>
                <td>
                  <span className="qx-readings-when">
                    <button type="button" className="qx-link" onClick={() => open(r.id)}>
                      {date(r.createdAt)}
                    </button>
                    {fresh === r.id && <Badge tone="success" text={t('readings.new')} />}
                  </span>
                </td>
                <td>{formatDuration(r.durationSecs)}</td>
                <td>{r.averageWpm}</td>
                <td>{r.fillers}</td>
                <td>{r.matched ? r.skipped : '–'}</td>
                <td>{r.matched ? r.repeated : '–'}</td>
                <td>
                  <IconButton
                    icon="chevron-right"
                    label={t('readings.openOne', { date: date(r.createdAt) })}
                    onClick={() => open(r.id)}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
      <FixedNote icon="lock" text={t('readings.local')} />
      {!enabled && (
        <ToggleRow checked={false} label={t('readings.saving')} help={t('readings.savingHelp')} onChange={setSaving} />
      )}
    </div>
  );
}

function ReadingDetail(props: {
  row: ReadingRow;
  rows: ReadingRow[];
  fresh: boolean;
  date: (secs: number) => string;
  onOpen: (id: number) => void;
  onBack: () => void;
  onDeleted: () => void;
  onFail: () => void;
}) {
  const t = useTranslations(NS_APP);
  const { row } = props;
  const { older, newer } = neighbours(props.rows, row.id);
  const [text, setText] = useState<string | null>(null);
  const [shown, setShown] = useState(false);

  const toggleText = async () => {
    if (shown) return setShown(false);
    if (text === null) {
      try {
        const detail = await api.rehearsalGet(row.id);
        setText(detail.text);
      } catch {
        return props.onFail();
      }
    }
    setShown(true);
  };

  const remove = () => api.rehearsalDelete(row.id).then(props.onDeleted, props.onFail);

  return (
    <div className="qx-readings qx-reading-detail" data-id={row.id}>
      {props.fresh && <Alert tone="success" title={t('readings.finished')} body={t('readings.finishedDetail')} />}
      <div className="qx-reading-toolbar">
        <Button small variant="ghost" icon="chevron-left" title={t('readings.allHelp')} onClick={props.onBack}>
          {t('readings.all')}
        </Button>
        <strong className="qx-reading-date">{props.date(row.createdAt)}</strong>
        <Button small icon="chevron-left" disabled={!older} onClick={() => older && props.onOpen(older.id)}>
          {t('readings.older')}
        </Button>
        <Button small disabled={!newer} onClick={() => newer && props.onOpen(newer.id)}>
          {t('readings.newer')}
        </Button>
      </div>
      <CoachReportView id={row.id} olderDurationSecs={older?.durationSecs ?? null} />
      <div className="qx-reading-toolbar">
        <Button small icon="file-text" title={t('readings.transcriptHelp')} onClick={() => void toggleText()}>
          {t(shown ? 'readings.hideText' : 'readings.showText')}
        </Button>
        <Button
          small
          variant="dangerQuiet"
          icon="trash-2"
          title={t('readings.deleteHelp')}
          onClick={() => void remove()}
        >
          {t('readings.delete')}
        </Button>
      </div>
      {shown && text !== null && <p className="qx-transcript">{text}</p>}
    </div>
  );
}
