// Rules of the scripts list and the script editor: lengths, durations, sections, counts. Pure.
import { cutChars } from './text';

export const SEARCH_MAX_CHARS = 200;
export const TITLE_MAX_CHARS = 120;
export const SAVE_DELAY_MS = 600;
export const SECTIONS_DELAY_MS = 300;
export const REFOCUS_DELAY_MS = 1500;
export const SEARCH_DELAY_MS = 150;

// How long the list waits after a change of the search text before it asks: typing settles first,
// while clearing the search shows everything again at once.
export function searchDelayMs(query: string): number {
  return query === '' ? 0 : SEARCH_DELAY_MS;
}

const two = (n: number) => String(n).padStart(2, '0');

// 4:07 below an hour, 1:02:05 from an hour on.
export function formatDuration(seconds: number): string {
  const t = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

// Seconds a text of `words` words lasts at `wpm`, or null when the pace or the words are unknown.
export function estimatedSeconds(words: number, wpm: number | null): number | null {
  if (wpm === null || !(Number.isFinite(wpm) && wpm > 0) || !(words > 0)) return null;
  return (words / wpm) * 60;
}

// The pace in words per minute from an `assistant_fit_plan` answer.
export function paceOf(plan: unknown): number | null {
  const wpm = (plan as { wpm?: unknown } | null)?.wpm;
  return typeof wpm === 'number' && Number.isFinite(wpm) && wpm > 0 ? wpm : null;
}

// Title of the copy that keeps the user's text after a conflict left unresolved.
export function conflictCopyTitle(title: string, suffix: string): string {
  return cutChars(`${title} ${suffix}`, TITLE_MAX_CHARS);
}

export interface Section {
  title: string;
  line: number;
}

export function sectionsOf(value: unknown): Section[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (s): s is Section =>
      typeof s === 'object' && s !== null && typeof s.title === 'string' && Number.isInteger(s.line) && s.line >= 0,
  );
}

// Caret offset of the start of line `line`: the character after its line-th line break, or the end.
export function lineStart(body: string, line: number): number {
  let at = 0;
  for (let i = 0; i < line; i++) {
    const lf = body.indexOf('\n', at);
    if (lf < 0) return body.length;
    at = lf + 1;
  }
  return at;
}

// Scroll top that puts the line a third of the way down the visible height.
export function sectionScrollTop(line: number, lineHeight: number, visibleHeight: number): number {
  return Math.max(0, line * lineHeight - visibleHeight / 3);
}

export function lineHeightOf(computed: string): number {
  const px = Number.parseFloat(computed);
  return Number.isFinite(px) ? px : 20;
}

export interface ReadingCount {
  scriptId: number;
  count: number;
  lastAt: number;
}

export function readingCountsOf(value: unknown): ReadingCount[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (c): c is ReadingCount =>
      typeof c === 'object' &&
      c !== null &&
      Number.isInteger(c.scriptId) &&
      Number.isInteger(c.count) &&
      typeof c.lastAt === 'number',
  );
}

export function readingCountFor(counts: readonly ReadingCount[], scriptId: number): ReadingCount | null {
  return counts.find((c) => c.scriptId === scriptId) ?? null;
}

export interface Script {
  id: number;
  title: string;
  body: string;
  recognitionLang: 'es' | 'en' | null;
  version: string;
  updatedAt: number;
}

export function scriptOf(value: unknown): Script {
  const v = value as Partial<Script> | null;
  if (
    !v ||
    typeof v.id !== 'number' ||
    typeof v.title !== 'string' ||
    typeof v.body !== 'string' ||
    typeof v.version !== 'string'
  ) {
    throw 'unexpected script';
  }
  const lang = v.recognitionLang === 'es' || v.recognitionLang === 'en' ? v.recognitionLang : null;
  return {
    id: v.id,
    title: v.title,
    body: v.body,
    recognitionLang: lang,
    version: v.version,
    updatedAt: Number(v.updatedAt) || 0,
  };
}
