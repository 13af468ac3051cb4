// Rules of the reading page: the speech-model choice, reading settings, the level meter and the
// number fields. Pure.
import type { CatalogEntry } from './models';
import type { ReaderSettings } from './types';

// Speech models a reading in `lang` can use, best first: those of exactly that language, then the
// multilingual ones (no language); within each group a live one first, else catalogue order. So a
// language whose own live model this build lacks is read by the multilingual model.
function speechPreference(catalog: readonly CatalogEntry[], lang: string): CatalogEntry[] {
  const speech = catalog.filter((m) => m.tier !== 'assistant');
  const group = (g: CatalogEntry[]) => [...g.filter((m) => m.tier === 'live'), ...g.filter((m) => m.tier !== 'live')];
  return [...group(speech.filter((m) => m.language === lang)), ...group(speech.filter((m) => m.language === null))];
}

// The installed speech model a reading in `lang` uses, if any.
export function chooseSpeechModel(catalog: readonly CatalogEntry[], lang: string): string | null {
  return speechPreference(catalog, lang).find((m) => m.state === 'installed')?.id ?? null;
}

// "A speech model is ready": the reading has a model for `lang`.
export const speechReady = (catalog: readonly CatalogEntry[], lang: string): boolean =>
  chooseSpeechModel(catalog, lang) !== null;

// The speech model to offer for `lang`: the one the reading uses, else the one it would use once
// downloaded among those this build can download.
export function offeredSpeechModel(catalog: readonly CatalogEntry[], lang: string): CatalogEntry | null {
  const ordered = speechPreference(catalog, lang);
  return ordered.find((m) => m.state === 'installed') ?? ordered.find((m) => m.state !== 'unavailable') ?? null;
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

export function timerLimit(value: number): number {
  return Math.min(180, Math.max(1, Math.round(value)));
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
  isDefault: boolean;
}

export function devicesOf(value: unknown): InputDevice[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((d) => typeof d === 'object' && d !== null && typeof d.id === 'string')
    .map((d) => ({
      id: d.id as string,
      name: typeof d.name === 'string' ? d.name : d.id,
      isDefault: d.isDefault === true,
    }));
}

// The most recently updated script of a list ordered as `scripts_list` returns it, or the newest by
// date when the order is unknown.
export function newestScriptId(scripts: readonly { id: number; updatedAt: number }[]): number | null {
  let best: { id: number; updatedAt: number } | null = null;
  for (const s of scripts) if (!best || s.updatedAt > best.updatedAt) best = s;
  return best?.id ?? null;
}
