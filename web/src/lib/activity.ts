// Derived values of the home page's reading activity. Pure.
import type { ReadingDay, ScriptSummary } from './types';

export const MS_PER_DAY = 86_400_000;

export interface ActivityBar {
  day: number;
  seconds: number;
  minutes: number;
  heightPct: number;
  today: boolean;
}

export interface Activity {
  peakSeconds: number;
  peakMinutes: number;
  totalSeconds: number;
  activeDays: number;
  bars: ActivityBar[];
}

export function dayMinutes(seconds: number): number {
  return seconds > 0 ? Math.max(1, Math.round(seconds / 60)) : 0;
}

export function activity(recent: readonly ReadingDay[]): Activity {
  const peak = recent.reduce((m, d) => Math.max(m, d.seconds), 0);
  const bars = recent.map((d, i) => {
    const height = peak > 0 ? Math.round((Math.max(0, d.seconds) / peak) * 100) : 0;
    return {
      day: d.day,
      seconds: d.seconds,
      minutes: dayMinutes(d.seconds),
      // A day with any reading keeps a visible stub.
      heightPct: Math.max(height, d.seconds > 0 ? 4 : 0),
      today: i === recent.length - 1,
    };
  });
  return {
    peakSeconds: peak,
    peakMinutes: dayMinutes(peak),
    totalSeconds: recent.reduce((s, d) => s + Math.max(0, d.seconds), 0),
    activeDays: recent.filter((d) => d.seconds > 0).length,
    bars,
  };
}

export function hoursMinutes(seconds: number): { hours: number; minutes: number } {
  const m = Math.max(0, Math.floor(seconds / 60));
  return { hours: Math.floor(m / 60), minutes: m % 60 };
}

// Reading-day numbers count UTC days, so they are formatted in UTC and never shift a day.
export function dayDate(day: number): Date {
  return new Date(day * MS_PER_DAY);
}

export function recentScripts(scripts: readonly ScriptSummary[]): ScriptSummary[] {
  return [...scripts].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, 3);
}

export function readTarget(scripts: readonly ScriptSummary[], readScriptId: number | null): ScriptSummary | null {
  const chosen = readScriptId === null ? undefined : scripts.find((s) => s.id === readScriptId);
  return chosen ?? recentScripts(scripts)[0] ?? null;
}
