// The small chart of how a script's readings evolve: duration, pace against the reference band,
// or fillers, oldest reading first.
import { useState } from 'react';
import { useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import {
  axisLabels,
  bandStripe,
  CHART,
  chartPoints,
  chartRange,
  chartValues,
  paceClass,
  type Band,
  type ChartKind,
  type ReadingRow,
} from '../../lib/readings';
import { formatDuration } from '../../lib/scripts';
import { useDateText } from '../../state/useDateText';
import { Segmented } from '../kit';

const KINDS: ChartKind[] = ['duration', 'speed', 'fillers'];

export function ReadingsChart({ rows, band }: { rows: ReadingRow[]; band: Band | null }) {
  const t = useTranslations(NS_APP);
  const date = useDateText();
  const [kind, setKind] = useState<ChartKind>('duration');

  const values = chartValues(rows, kind);
  const range = chartRange(kind, values);
  const points = chartPoints(values, range);
  const oldestFirst = [...rows].reverse();
  const label = (v: number) => (kind === 'duration' ? formatDuration(v) : String(v));
  const stripe = kind === 'speed' ? bandStripe(band, range) : null;
  const grid = [CHART.top, (CHART.top + CHART.bottom) / 2, CHART.bottom];

  return (
    <section className="vk-card qx-readings-chart" data-kind={kind}>
      <div className="qx-readings-chart-head">
        <h3>{t('readings.evolution')}</h3>
        <Segmented
          value={kind}
          label={t('readings.show')}
          options={KINDS.map((k) => ({ value: k, label: t(`readings.chart.${k}`) }))}
          onChange={setKind}
        />
      </div>
      <div className="qx-readings-plot">
        <ol className="qx-readings-axis" aria-hidden="true">
          {axisLabels(range).map((v, i) => (
            <li key={i}>{label(v)}</li>
          ))}
        </ol>
        <svg
          viewBox={`0 0 ${CHART.width} ${CHART.height}`}
          preserveAspectRatio="none"
          role="img"
          aria-label={t(`readings.chartLabel.${kind}`, { count: rows.length })}
        >
          {stripe && (
            <rect
              className="qx-band"
              x={0}
              width={CHART.width}
              y={stripe.top}
              height={Math.max(0, stripe.bottom - stripe.top)}
            />
          )}
          {grid.map((y) => (
            <line key={y} className="qx-grid" x1={0} x2={CHART.width} y1={y} y2={y} />
          ))}
          {kind === 'fillers' ? (
            points.map((p, i) => (
              <rect
                key={i}
                className="qx-bar"
                x={p.x - CHART.barWidth / 2}
                width={CHART.barWidth}
                y={p.y}
                height={CHART.bottom - p.y}
                data-value={p.value}
              />
            ))
          ) : (
            <>
              <polyline className="qx-line" points={points.map((p) => `${p.x},${p.y}`).join(' ')} />
              {points.map((p, i) => (
                <circle
                  key={i}
                  className={kind === 'speed' ? `qx-dot is-${paceClass(p.value, band)}` : 'qx-dot'}
                  cx={p.x}
                  cy={p.y}
                  r={CHART.dot}
                  data-value={p.value}
                />
              ))}
            </>
          )}
        </svg>
        <ol className={rows.length > 6 ? 'qx-readings-dates is-dense' : 'qx-readings-dates'} aria-hidden="true">
          {oldestFirst.map((r, i) => (
            <li
              key={r.id}
              className={i === oldestFirst.length - 1 ? 'is-last' : undefined}
              style={{ left: `${(points[i]!.x / CHART.width) * 100}%` }}
            >
              {date(r.createdAt)}
            </li>
          ))}
        </ol>
      </div>
      <p className="qx-readings-legend">
        {t(`readings.note.${kind}`, { first: label(values[0]!), last: label(values[values.length - 1]!) })}
        {kind === 'speed' && band && (
          <span className="qx-band-key">{t('readings.band', { low: band.low, high: band.high })}</span>
        )}
      </p>
    </section>
  );
}
