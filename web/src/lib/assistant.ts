// Rules of the writing assistant in the editor: readiness from the hardware plan and the model
// list, the fit plan and the proposal segments as the native side answers them, the duration
// field, the menu's entries and foot line, the progress of a run and the review's decisions. Pure.
import { catalogOf } from './models';
import { utf8Length } from './text';
import { formatDuration } from './scripts';
import { isBlank, trimText } from './text';

export const TASKS = ['ideas', 'simplify', 'marks', 'fit', 'to_spanish', 'to_english'] as const;
export type Task = (typeof TASKS)[number];
export type Lang = 'es' | 'en';
export type Readiness = 'ready' | 'no_model' | 'disabled';

export const PACE_DELAY_MS = 400;
// A fit whose ratio is this close to 1000 ‰ is not worth running.
export const FIT_ALREADY_PERMILLE = 50;
export const FIT_INPUT_MAX_CHARS = 8;
// The native pace and language commands refuse longer texts ("too_long", null): not worth sending.
export const PACE_TEXT_MAX_BYTES = 500_000;

export const overPaceLimit = (text: string): boolean =>
  text.length > PACE_TEXT_MAX_BYTES / 3 && utf8Length(text, PACE_TEXT_MAX_BYTES) > PACE_TEXT_MAX_BYTES;

export function targetLanguage(task: Task): Lang | null {
  return task === 'to_spanish' ? 'es' : task === 'to_english' ? 'en' : null;
}

const isTranslation = (task: Task) => targetLanguage(task) !== null;

// Translations are compared line by line; every other task word by word.
export const compareUnit = (task: Task): 'line' | null => (isTranslation(task) ? 'line' : null);

// Disabled when the plan names a reason (or a command failed: `plan` or `models` is null); ready
// when an installed model of the assistant tier is among the plan's allowed ids.
export function readinessOf(plan: unknown, models: unknown): Readiness {
  if (typeof plan !== 'object' || plan === null || models === null) return 'disabled';
  const p = plan as { disabled?: unknown; allowed?: unknown };
  if (p.disabled !== null && p.disabled !== undefined) return 'disabled';
  const allowed = Array.isArray(p.allowed) ? p.allowed.filter((a): a is string => typeof a === 'string') : [];
  const ready = (catalogOf(models) ?? []).some(
    (m) => m.tier === 'assistant' && m.state === 'installed' && allowed.includes(m.id),
  );
  return ready ? 'ready' : 'no_model';
}

export interface FitPlan {
  words: number;
  wpm: number;
  fromProfile: boolean;
  currentSecs: number;
  targetWords: number | null;
  ratioPermille: number | null;
}

const count = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

export function fitPlanOf(value: unknown): FitPlan | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (!count(v.words) || !count(v.wpm) || typeof v.fromProfile !== 'boolean' || !count(v.currentSecs)) return null;
  const optional = (x: unknown) => (count(x) ? x : null);
  return {
    words: v.words,
    wpm: v.wpm,
    fromProfile: v.fromProfile,
    currentSecs: v.currentSecs,
    targetWords: optional(v.targetWords),
    ratioPermille: optional(v.ratioPermille),
  };
}

export function languageOf(value: unknown): Lang | null {
  return value === 'es' || value === 'en' ? value : null;
}

// "5", "4,5", "4.25" (minutes, at most 3 digits and 2 decimals) or "[h:]m:ss"; seconds above 0,
// or null for anything else.
export function parseDuration(input: string): number | null {
  const text = trimText(input);
  const minutes = /^(\d{1,3})(?:[.,](\d{1,2}))?$/.exec(text);
  let secs: number | null = null;
  if (minutes) {
    secs = Math.round(Number(`${minutes[1]}.${minutes[2] ?? '0'}`) * 60);
  } else {
    const clock = /^(?:(\d{1,2}):)?(\d{1,3}):([0-5]\d)$/.exec(text);
    if (clock) secs = Number(clock[1] ?? '0') * 3600 + Number(clock[2]) * 60 + Number(clock[3]);
  }
  return secs !== null && secs > 0 ? secs : null;
}

// m:ss or h:mm:ss of the rounded seconds.
export const durationText = (secs: number): string => formatDuration(Math.round(secs));

export const fitAlready = (ratio: number | null): boolean =>
  ratio === null || Math.abs(ratio - 1000) <= FIT_ALREADY_PERMILLE;

// The menu's tasks in order; the translations offered follow the detected language.
export function menuTasks(language: Lang | null): Task[] {
  const translations: Task[] =
    language === 'es' ? ['to_english'] : language === 'en' ? ['to_spanish'] : ['to_spanish', 'to_english'];
  return ['ideas', 'simplify', 'marks', 'fit', ...translations];
}

export type Phase =
  | { kind: 'idle' }
  | { kind: 'running'; part: number; parts: number; loading: boolean; done: number; total: number }
  | { kind: 'review'; parts: ProposalPart[]; lang: Lang | null; task: Task };

export interface ProposalPart {
  original: string;
  proposed: string;
}

// Why the entries are off, or the hint when they are on.
export function footKey(readiness: Readiness | null, text: string, phase: Phase): string {
  if (readiness === 'disabled') return 'assistant.disabled';
  if (readiness === 'no_model' || readiness === null) return 'assistant.noModel';
  if (isBlank(text)) return 'assistant.errors.empty';
  if (phase.kind !== 'idle') return 'assistant.busyHere';
  return 'assistant.hint';
}

export const entriesEnabled = (readiness: Readiness | null, text: string, phase: Phase): boolean =>
  readiness === 'ready' && !isBlank(text) && phase.kind === 'idle';

// Progress of a run: shown with several parts or several steps, never while the model loads.
export function runProgress(phase: Extract<Phase, { kind: 'running' }>): { value: number; max: number } | null {
  if (phase.loading || (phase.parts <= 1 && phase.total <= 1)) return null;
  const step = phase.total > 0 ? phase.done / phase.total : 0;
  return { value: phase.part + Math.min(1, Math.max(0, step)), max: phase.parts };
}

export type Segment = { kind: 'same'; text: string } | { kind: 'change'; removed: string; added: string };

export function segmentsOf(value: unknown): Segment[] | null {
  if (!Array.isArray(value)) return null;
  const out: Segment[] = [];
  for (const s of value) {
    if (typeof s !== 'object' || s === null) return null;
    if (s.kind === 'same' && typeof s.text === 'string') out.push({ kind: 'same', text: s.text });
    else if (s.kind === 'change' && typeof s.removed === 'string' && typeof s.added === 'string')
      out.push({ kind: 'change', removed: s.removed, added: s.added });
    else return null;
  }
  return out;
}

// The page's choice per change; "keep" is sent as the native "discard".
export type Choice = 'keep' | 'accept' | 'edit';
export interface ChangeDecision {
  choice: Choice;
  text: string;
}
export type NativeDecision = { kind: 'discard' } | { kind: 'accept' } | { kind: 'edit'; text: string };

export function nativeDecisions(decisions: readonly ChangeDecision[]): NativeDecision[] {
  return decisions.map((d) =>
    d.choice === 'keep'
      ? { kind: 'discard' }
      : d.choice === 'accept'
        ? { kind: 'accept' }
        : { kind: 'edit', text: d.text },
  );
}

export function initialDecisions(segments: readonly Segment[]): ChangeDecision[] {
  return segments.flatMap((s) => (s.kind === 'change' ? [{ choice: 'keep' as const, text: s.added }] : []));
}

export const appliedCount = (decisions: readonly ChangeDecision[]): number =>
  decisions.filter((d) => d.choice !== 'keep').length;

// The language that goes to the editor with the result: only for a translation that changed the text.
export function appliedLanguage(lang: Lang | null, joined: string, current: string): Lang | null {
  return lang !== null && joined !== current ? lang : null;
}
