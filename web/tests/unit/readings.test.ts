import { describe, expect, it } from 'vitest';
import {
  axisLabels,
  bandStripe,
  chartPoints,
  chartRange,
  chartValues,
  durationNote,
  neighbours,
  paceClass,
  partNote,
  reportNotes,
  targetNote,
  tipMessage,
  type ChartKind,
  type ReadingRow,
  type Suggestion,
} from '../../src/lib/readings';

const row = (id: number, over: Partial<ReadingRow> = {}): ReadingRow => ({
  id,
  createdAt: 1_700_000_000 + id,
  durationSecs: 60,
  averageWpm: 140,
  fillers: 0,
  skipped: 0,
  repeated: 0,
  matched: true,
  ...over,
});

describe('chartRange', () => {
  it.each<{ kind: ChartKind; values: number[]; low: number; high: number }>([
    { kind: 'duration', values: [75, 130], low: 30, high: 180 },
    { kind: 'duration', values: [10], low: 0, high: 60 },
    { kind: 'duration', values: [60, 60], low: 30, high: 90 },
    { kind: 'speed', values: [142, 155], low: 130, high: 170 },
    { kind: 'speed', values: [5], low: 0, high: 20 },
    { kind: 'fillers', values: [0, 0, 0], low: 0, high: 4 },
    { kind: 'fillers', values: [5, 2], low: 0, high: 8 },
    { kind: 'fillers', values: [8], low: 0, high: 8 },
  ])('$kind of $values spans $low to $high', ({ kind, values, low, high }) => {
    expect(chartRange(kind, values)).toEqual({ low, high });
  });
});

describe('chart geometry', () => {
  it('puts a single reading in the middle', () => {
    expect(chartPoints([75], { low: 30, high: 120 })).toEqual([{ x: 460, y: 182 - (45 * 174) / 90, value: 75 }]);
  });

  it('spreads the points over the inset width, high at the top, low at the bottom', () => {
    const pts = chartPoints([30, 180, 105], { low: 30, high: 180 });
    expect(pts.map((p) => p.x)).toEqual([40, 460, 880]);
    expect(pts.map((p) => p.y)).toEqual([182, 8, 95]);
  });

  it('clamps values outside the range and draws a flat range at the bottom', () => {
    expect(chartPoints([500, -5], { low: 0, high: 100 }).map((p) => p.y)).toEqual([8, 182]);
    expect(chartPoints([7, 7], { low: 7, high: 7 }).map((p) => p.y)).toEqual([182, 182]);
  });

  it('runs oldest first', () => {
    expect(chartValues([row(3, { fillers: 1 }), row(2, { fillers: 2 }), row(1, { fillers: 3 })], 'fillers')).toEqual([
      3, 2, 1,
    ]);
  });

  it('labels the top, middle and bottom lines', () => {
    expect(axisLabels({ low: 30, high: 185 })).toEqual([185, 108, 30]);
  });

  it.each([
    [
      { low: 120, high: 160 },
      { top: 182 - (60 * 174) / 100, bottom: 182 - (20 * 174) / 100 },
    ],
    [{ low: 150, high: 150 }, null],
    [null, null],
  ])('band %j gives stripe %j on 100..200', (band, stripe) => {
    expect(bandStripe(band, { low: 100, high: 200 })).toEqual(stripe);
  });
});

describe('paceClass', () => {
  it.each([
    [119, 'slow'],
    [120, 'inside'],
    [160, 'inside'],
    [161, 'fast'],
  ] as const)('%i words per minute against 120..160 is %s', (wpm, cls) => {
    expect(paceClass(wpm, { low: 120, high: 160 })).toBe(cls);
  });

  it('treats every pace as inside without a usable band', () => {
    expect(paceClass(10, null)).toBe('inside');
    expect(paceClass(10, { low: 150, high: 150 })).toBe('inside');
  });
});

describe('neighbours', () => {
  const rows = [row(9), row(7), row(4)];
  it.each([
    [9, 7, null],
    [7, 4, 9],
    [4, null, 7],
    [5, null, null],
  ])('reading %i: older %s, newer %s', (id, older, newer) => {
    const n = neighbours(rows, id);
    expect([n.older?.id ?? null, n.newer?.id ?? null]).toEqual([older, newer]);
  });
});

describe('report texts', () => {
  it.each([
    [null, 100, null],
    [100, 100, { key: 'rehearsal.feedback.same', values: {} }],
    [130, 100, { key: 'rehearsal.feedback.shorter', values: { secs: 30 } }],
    [90, 100, { key: 'rehearsal.feedback.longer', values: { secs: 10 } }],
  ])('older %s against %i s gives %j', (older, secs, note) => {
    expect(durationNote(older, secs)).toEqual(note);
  });

  it('names the calibrated band apart from the reference', () => {
    expect(targetNote({ low: 120, high: 160, calibrated: true }).key).toBe('rehearsal.feedback.targetCalibrated');
    expect(targetNote({ low: 130, high: 170, calibrated: false })).toEqual({
      key: 'rehearsal.feedback.target',
      values: { low: 130, high: 170 },
    });
  });

  it.each<[Suggestion, Record<string, string | number>]>([
    [
      { kind: 'uneven', slow: 65, fast: 3725 },
      { slow: '1:05', fast: '1:02:05' },
    ],
    [
      { kind: 'fast', wpm: 190, high: 160 },
      { wpm: 190, high: 160 },
    ],
    [
      { kind: 'fillers', word: 'eh', count: 4, total: 6 },
      { word: 'eh', count: 4, total: 6 },
    ],
    [{ kind: 'short' }, {}],
  ])('suggestion %j takes values %j', (s, values) => {
    expect(tipMessage(s)).toEqual({ key: `rehearsal.feedback.tips.${s.kind}`, values });
  });

  it('says how often a part was read only from twice on', () => {
    expect(partNote({ start: 0, words: 6, times: 1, excerpt: 'a' }).key).toBe('rehearsal.feedback.partWords');
    expect(partNote({ start: 0, words: 6, times: 0, excerpt: 'a' }).key).toBe('rehearsal.feedback.partWords');
    expect(partNote({ start: 0, words: 6, times: 2, excerpt: 'a' })).toEqual({
      key: 'rehearsal.feedback.partTimes',
      values: { words: 6, times: 2 },
    });
  });

  it.each([
    ['matched', true, ['rehearsal.feedback.local']],
    ['changed', true, ['rehearsal.feedback.script.changed', 'rehearsal.feedback.local']],
    ['unknown', false, ['rehearsal.feedback.script.unknown', 'rehearsal.feedback.untimed', 'rehearsal.feedback.local']],
  ] as const)('script %s, timed %s: notes %j', (script, timed, notes) => {
    expect(reportNotes({ script, timed })).toEqual(notes);
  });
});
