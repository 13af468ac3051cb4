import { describe, expect, it } from 'vitest';
import { createFormatter } from 'use-intl';
import { activity, dayDate, dayMinutes, hoursMinutes, readTarget, recentScripts } from '../../src/lib/activity';
import type { ReadingDay, ScriptSummary } from '../../src/lib/types';

const days = (seconds: number[]): ReadingDay[] => seconds.map((s, i) => ({ day: 20_000 + i, seconds: s, words: 0 }));

describe('activity', () => {
  it('gives a short reading a minute and a visible bar', () => {
    const a = activity(days([0, 30, 3600]));
    expect(a.bars[1]).toMatchObject({ minutes: 1, heightPct: 4 });
    expect(a.bars[2]).toMatchObject({ minutes: 60, heightPct: 100, today: true });
    expect(a).toMatchObject({ peakMinutes: 60, totalSeconds: 3630, activeDays: 2 });
  });

  it('draws nothing when no day has reading', () => {
    const a = activity(days(new Array(14).fill(0)));
    expect(a).toMatchObject({ peakSeconds: 0, peakMinutes: 0, totalSeconds: 0, activeDays: 0 });
    expect(a.bars.every((b) => b.heightPct === 0 && b.minutes === 0)).toBe(true);
    expect(a.bars).toHaveLength(14);
  });

  it('ignores negative seconds in totals and heights', () => {
    const a = activity(days([-50, 100]));
    expect(a).toMatchObject({ totalSeconds: 100, activeDays: 1 });
    expect(a.bars[0]!.heightPct).toBe(0);
  });

  it('copes with an empty list', () => {
    expect(activity([])).toMatchObject({ peakSeconds: 0, totalSeconds: 0, activeDays: 0, bars: [] });
  });
});

describe('hoursMinutes and dayMinutes', () => {
  it.each([
    [3725, 1, 2],
    [59, 0, 0],
    [3600, 1, 0],
    [-10, 0, 0],
  ])('%i s is %i h %i min', (secs, hours, minutes) => {
    expect(hoursMinutes(secs)).toEqual({ hours, minutes });
  });

  it.each([
    [0, 0],
    [1, 1],
    [89, 1],
    [90, 2],
  ])('%i s of a day shows %i min', (secs, min) => {
    expect(dayMinutes(secs)).toBe(min);
  });
});

describe('day formatting', () => {
  // Reading days are UTC day numbers: a zone west of UTC must not show the day before.
  it.each([
    ['es', 0, 'jue, 1 ene'],
    ['en', 0, 'Thu, Jan 1'],
    ['es', 20_802, 'mar, 15 dic'],
    ['en', 20_802, 'Tue, Dec 15'],
  ])('%s day %i reads %s', (locale, day, text) => {
    const format = createFormatter({ locale, timeZone: 'America/Mexico_City' });
    const shown = format.dateTime(dayDate(day), { weekday: 'short', day: 'numeric', month: 'short', timeZone: 'UTC' });
    expect(shown.replace(/\./g, '')).toBe(text);
  });
});

describe('recent scripts and read target', () => {
  const s = (id: number, updatedAt: number): ScriptSummary => ({ id, title: `s${id}`, words: 1, updatedAt });
  const list = [s(1, 10), s(2, 40), s(3, 30), s(4, 20)];

  it('keeps the three most recently edited, newest first', () => {
    expect(recentScripts(list).map((x) => x.id)).toEqual([2, 3, 4]);
  });

  it.each([
    [1, 1],
    [null, 2],
    [99, 2],
  ])('chosen %s reads %i', (chosen, id) => {
    expect(readTarget(list, chosen)?.id).toBe(id);
  });

  it('has no target without scripts', () => {
    expect(readTarget([], null)).toBeNull();
  });
});
