// Rules of the reading page: the speech-model choice, reading settings, the level meter and the
// number fields. Pure.
import type { ReaderSettings } from './types';

export interface ModelEntry {
  id: string;
  language: string | null;
  tier: string;
  installed: boolean;
}

export function modelEntriesOf(value: unknown): ModelEntry[] {
  if (!Array.isArray(value)) return [];
  const out: ModelEntry[] = [];
  for (const m of value) {
    if (typeof m !== 'object' || m === null || typeof m.id !== 'string' || typeof m.tier !== 'string') continue;
    out.push({
      id: m.id,
      language: typeof m.language === 'string' ? m.language : null,
      tier: m.tier,
      installed: m.status?.state === 'installed',
    });
  }
  return out;
}

// Installed speech models whose language is none or `lang`; those of exactly that language come
// first, and among a group the first `live` one wins, else the group's first.
export function chooseSpeechModel(models: readonly ModelEntry[], lang: string): string | null {
  const candidates = models.filter((m) => m.installed && m.tier !== 'assistant' && (m.language === null || m.language === lang));
  const exact = candidates.filter((m) => m.language === lang);
  const pool = exact.length > 0 ? exact : candidates;
  return (pool.find((m) => m.tier === 'live') ?? pool[0])?.id ?? null;
}

// A practice reading always follows the voice.
export function readingSettings(reader: ReaderSettings, practice: boolean): ReaderSettings {
  return practice ? { ...reader, scrollMode: 'hybrid' } : reader;
}

export const LEVEL_FLOOR_DBFS = -120;

// Meter percent of a level; a null level is silence.
export function levelPercent(dbfs: number | null): number {
  if (dbfs === null || !Number.isFinite(dbfs)) return 0;
  return Math.max(0, (dbfs + 90) / 90) * 100;
}

// A number field takes the typed value when it is a finite number (an empty text is 0) and keeps
// the old value otherwise.
export function numberInput(text: string, old: number): number {
  const v = Number(text);
  return Number.isFinite(v) ? v : old;
}

// The value of a number field: a whole number within its limits, else none (an empty text too),
// so a value the profile would refuse never leaves the field.
export function fieldNumber(text: string, min: number, max: number): number | null {
  if (text.trim() === '') return null;
  const v = Number(text);
  return Number.isInteger(v) && v >= min && v <= max ? v : null;
}

export function timerLimit(value: number): number {
  return Math.min(180, Math.max(1, Math.round(value)));
}

export function modeSize(mode: ReaderSettings['mode']): { width: number; height: number } {
  return mode === 'strip' ? { width: 800, height: 220 } : { width: 520, height: 320 };
}

export interface MonitorInfo {
  index: number;
  name: string;
  width: number;
  height: number;
  refreshHz: number | null;
}

export function monitorsOf(value: unknown): MonitorInfo[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((m) => typeof m === 'object' && m !== null && Number.isInteger(m.index))
    .map((m) => ({
      index: m.index as number,
      name: typeof m.name === 'string' ? m.name : '',
      width: Number(m.width) || 0,
      height: Number(m.height) || 0,
      refreshHz: typeof m.refreshHz === 'number' ? m.refreshHz : null,
    }));
}

export interface InputDevice {
  id: string;
  name: string;
}

export function devicesOf(value: unknown): InputDevice[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((d) => typeof d === 'object' && d !== null && typeof d.id === 'string')
    .map((d) => ({ id: d.id as string, name: typeof d.name === 'string' ? d.name : d.id }));
}

// The most recently updated script of a list ordered as `scripts_list` returns it, or the newest by
// date when the order is unknown.
export function newestScriptId(scripts: readonly { id: number; updatedAt: number }[]): number | null {
  let best: { id: number; updatedAt: number } | null = null;
  for (const s of scripts) if (!best || s.updatedAt > best.updatedAt) best = s;
  return best?.id ?? null;
}
