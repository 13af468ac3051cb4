// Rules of the readings history and the coaching report: the records as the native side sends
// them, the chart's scale and geometry, and the choice of report texts. Pure.
import { formatDuration } from './scripts';

export interface ReadingRow {
  id: number;
  createdAt: number;
  durationSecs: number;
  averageWpm: number;
  fillers: number;
  skipped: number;
  repeated: number;
  matched: boolean;
}

export interface RehearsalItem {
  id: number;
  createdAt: number;
  durationSecs: number;
  words: number;
}

export interface RehearsalSettings {
  enabled: boolean;
  items: RehearsalItem[];
}

export interface RehearsalDetail extends RehearsalItem {
  text: string;
}

export interface PaceSegment {
  wpm: number;
  startSecs: number;
  endSecs: number;
  excerpt: string;
}

export interface CoachPart {
  start: number;
  words: number;
  times: number;
  excerpt: string;
}

export type Suggestion =
  | { kind: 'skipped'; parts: number }
  | { kind: 'unfinished'; percent: number }
  | { kind: 'fast'; wpm: number; high: number }
  | { kind: 'slow'; wpm: number; low: number }
  | { kind: 'uneven'; slow: number; fast: number }
  | { kind: 'fillers'; word: string; count: number; total: number }
  | { kind: 'repeated'; parts: number }
  | { kind: 'short' }
  | { kind: 'steady'; wpm: number };

export type ScriptStatus = 'matched' | 'changed' | 'missing' | 'unknown';

export interface CoachReport {
  durationSecs: number;
  words: number;
  averageWpm: number;
  slowest: PaceSegment | null;
  fastest: PaceSegment | null;
  target: { low: number; high: number; calibrated: boolean };
  fillers: { word: string; count: number }[];
  fillersTotal: number;
  fillersPartial: boolean;
  script: ScriptStatus;
  timed: boolean;
  skipped: CoachPart[];
  repeated: CoachPart[];
  unfinished: CoachPart | null;
  suggestions: Suggestion[];
}

export interface Band {
  low: number;
  high: number;
}

// ---- chart ----

export type ChartKind = 'duration' | 'speed' | 'fillers';

export const CHART = {
  width: 920,
  height: 190,
  top: 8,
  bottom: 182,
  inset: 40,
  barWidth: 36,
  dot: 5,
} as const;

function chartValue(row: ReadingRow, kind: ChartKind): number {
  return kind === 'duration' ? row.durationSecs : kind === 'speed' ? row.averageWpm : row.fillers;
}

// The rows come newest first; the chart runs oldest first.
export function chartValues(rows: readonly ReadingRow[], kind: ChartKind): number[] {
  return [...rows].reverse().map((r) => chartValue(r, kind));
}

export function chartRange(kind: ChartKind, values: readonly number[]): Band {
  if (values.length === 0) return { low: 0, high: kind === 'fillers' ? 4 : 0 };
  const largest = Math.max(...values);
  if (kind === 'fillers') return { low: 0, high: Math.ceil(Math.max(4, largest) / 4) * 4 };
  const step = kind === 'duration' ? 30 : 10;
  const smallest = Math.min(...values);
  return {
    low: Math.max(0, Math.floor(smallest / step) * step - step),
    high: Math.ceil(largest / step) * step + step,
  };
}

function chartX(i: number, n: number): number {
  const span = CHART.width - 2 * CHART.inset;
  return n <= 1 ? CHART.width / 2 : CHART.inset + (i * span) / (n - 1);
}

function chartY(value: number, range: Band): number {
  const rows = CHART.bottom - CHART.top;
  const scale = range.high === range.low ? 0 : rows / (range.high - range.low);
  const clamped = Math.min(range.high, Math.max(range.low, value));
  return CHART.bottom - (clamped - range.low) * scale;
}

export function chartPoints(values: readonly number[], range: Band): { x: number; y: number; value: number }[] {
  return values.map((value, i) => ({ x: chartX(i, values.length), y: chartY(value, range), value }));
}

// Axis labels at the top, middle and bottom grid lines.
export function axisLabels(range: Band): [number, number, number] {
  return [range.high, Math.round((range.high + range.low) / 2), range.low];
}

// The reference band as a stripe between its edges; none when the band is empty.
export function bandStripe(band: Band | null, range: Band): { top: number; bottom: number } | null {
  if (!band || !(band.high > band.low)) return null;
  return { top: chartY(band.high, range), bottom: chartY(band.low, range) };
}

export type PaceClass = 'slow' | 'inside' | 'fast';

// Where a pace lies against the reference band (inside when there is no usable band).
export function paceClass(wpm: number, band: Band | null): PaceClass {
  if (!band || !(band.high > band.low)) return 'inside';
  return wpm < band.low ? 'slow' : wpm > band.high ? 'fast' : 'inside';
}

// ---- history ----

// The rows older and newer than the given one (rows come newest first).
export function neighbours(
  rows: readonly ReadingRow[],
  id: number,
): { older: ReadingRow | null; newer: ReadingRow | null } {
  const at = rows.findIndex((r) => r.id === id);
  if (at < 0) return { older: null, newer: null };
  return { older: rows[at + 1] ?? null, newer: rows[at - 1] ?? null };
}

// ---- report texts ----

export type Message = { key: string; values: Record<string, string | number> };

// The note under the duration, from the previous reading's duration; none without one.
export function durationNote(olderSecs: number | null | undefined, secs: number): Message | null {
  if (olderSecs === null || olderSecs === undefined) return null;
  const d = olderSecs - secs;
  if (d === 0) return { key: 'rehearsal.feedback.same', values: {} };
  return d > 0
    ? { key: 'rehearsal.feedback.shorter', values: { secs: d } }
    : { key: 'rehearsal.feedback.longer', values: { secs: -d } };
}

export function targetNote(target: CoachReport['target']): Message {
  const values = { low: target.low, high: target.high };
  return { key: target.calibrated ? 'rehearsal.feedback.targetCalibrated' : 'rehearsal.feedback.target', values };
}

// The text of one suggestion; the two stretches of `uneven` are start times, shown as durations.
export function tipMessage(s: Suggestion): Message {
  const key = `rehearsal.feedback.tips.${s.kind}`;
  switch (s.kind) {
    case 'uneven':
      return { key, values: { slow: formatDuration(s.slow), fast: formatDuration(s.fast) } };
    case 'short':
      return { key, values: {} };
    default: {
      const { kind: _kind, ...values } = s;
      return { key, values };
    }
  }
}

export function partNote(part: CoachPart): Message {
  return part.times >= 2
    ? { key: 'rehearsal.feedback.partTimes', values: { words: part.words, times: part.times } }
    : { key: 'rehearsal.feedback.partWords', values: { words: part.words } };
}

// Notes at the foot of the report, in the order they are shown.
export function reportNotes(report: Pick<CoachReport, 'script' | 'timed'>): string[] {
  const notes: string[] = [];
  if (report.script !== 'matched') notes.push(`rehearsal.feedback.script.${report.script}`);
  if (!report.timed) notes.push('rehearsal.feedback.untimed');
  notes.push('rehearsal.feedback.local');
  return notes;
}
