// Rules of the settings dialog and its profile editors: the section table, which sections show,
// the font-size steps, the capture of a shortcut and the reading of a shortcut failure. Pure.
import { failureText } from './failures';
import type { Shortcuts } from './types';

export type SectionId =
  | 'general'
  | 'reading'
  | 'voice'
  | 'shortcuts'
  | 'models'
  | 'documents'
  | 'protection'
  | 'privacy'
  | 'account'
  | 'notices';
export type GroupId = 'quilex' | 'privacy' | 'account';
export type SectionIcon =
  | 'sliders-horizontal'
  | 'book-open'
  | 'mic'
  | 'keyboard'
  | 'cpu'
  | 'folder'
  | 'shield-check'
  | 'lock'
  | 'user-round'
  | 'bell';

export const SETTINGS_GROUPS: { id: GroupId; sections: { id: SectionId; icon: SectionIcon }[] }[] = [
  {
    id: 'quilex',
    sections: [
      { id: 'general', icon: 'sliders-horizontal' },
      { id: 'reading', icon: 'book-open' },
      { id: 'voice', icon: 'mic' },
      { id: 'shortcuts', icon: 'keyboard' },
      { id: 'models', icon: 'cpu' },
      { id: 'documents', icon: 'folder' },
    ],
  },
  {
    id: 'privacy',
    sections: [
      { id: 'protection', icon: 'shield-check' },
      { id: 'privacy', icon: 'lock' },
    ],
  },
  {
    id: 'account',
    sections: [
      { id: 'account', icon: 'user-round' },
      { id: 'notices', icon: 'bell' },
    ],
  },
];

export const ADVANCED_SECTIONS: readonly SectionId[] = ['shortcuts', 'models', 'documents', 'notices'];
export const FIRST_SECTION: SectionId = 'general';

export function isSectionId(v: string | null): v is SectionId {
  return SETTINGS_GROUPS.some((g) => g.sections.some((s) => s.id === v));
}

// A section shows when advanced options are on, when it is open, or when it is not advanced-only;
// a group with nothing to show disappears.
export function visibleGroups(advanced: boolean, open: SectionId) {
  return SETTINGS_GROUPS.map((g) => ({
    id: g.id,
    sections: g.sections.filter((s) => advanced || s.id === open || !ADVANCED_SECTIONS.includes(s.id)),
  })).filter((g) => g.sections.length > 0);
}

// Where the dialog goes when advanced options are switched off.
export function sectionAfterAdvanced(advanced: boolean, open: SectionId): SectionId {
  return !advanced && ADVANCED_SECTIONS.includes(open) ? FIRST_SECTION : open;
}

export const FONT_MIN = 12;
export const FONT_MAX = 96;
const clampFont = (v: number) => Math.min(FONT_MAX, Math.max(FONT_MIN, v));
// Steps of 2 px: an odd size moves to its even neighbour.
export const fontSmaller = (v: number) => clampFont((Math.ceil(v / 2) - 1) * 2);
export const fontBigger = (v: number) => clampFont((Math.floor(v / 2) + 1) * 2);

export const DISPLAY_SIZES = { strip: { width: 800, height: 220 }, floating: { width: 520, height: 320 } } as const;

export const SHORTCUT_ACTIONS = [
  'start',
  'pause',
  'stop',
  'faster',
  'slower',
  'back',
  'forward',
  'nextSection',
  'previousSection',
] as const satisfies readonly (keyof Shortcuts)[];
export type ShortcutAction = (typeof SHORTCUT_ACTIONS)[number];

export interface KeyPress {
  key: string;
  code: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
}

// `ignore`: a modifier on its own, the combination is still being held together; `notAKey`: a key
// that no shortcut can use (the capture goes on, and the user is told why nothing was taken).
export type Capture =
  { kind: 'end' } | { kind: 'ignore' } | { kind: 'notAKey' } | { kind: 'accelerator'; accelerator: string };

const MODIFIER_CODE = /^(Control|Alt|Shift|Meta|OS)(Left|Right)$|^(CapsLock|NumLock|ScrollLock|Fn|FnLock)$/;
const MODIFIER_KEY = new Set([
  'Control',
  'Alt',
  'AltGraph',
  'Shift',
  'Meta',
  'OS',
  'Super',
  'Hyper',
  'CapsLock',
  'NumLock',
  'ScrollLock',
  'Fn',
  'FnLock',
]);

const NAMED_KEYS: Record<string, string> = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  Home: 'Home',
  End: 'End',
  Insert: 'Insert',
  Delete: 'Delete',
  Space: 'Space',
  Escape: 'Escape',
  Enter: 'Enter',
  NumpadEnter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
};

// The main key by its physical code, so Shift or a keyboard layout does not change the letter.
function mainKey(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1]!;
  const f = /^F([1-9]|1[0-2])$/.exec(code);
  if (f) return code;
  return NAMED_KEYS[code] ?? null;
}

export function captureKey(k: KeyPress): Capture {
  if (k.code === 'Escape' && !k.ctrl && !k.alt && !k.meta) return { kind: 'end' };
  const main = mainKey(k.code);
  if (!main)
    return MODIFIER_CODE.test(k.code) || MODIFIER_KEY.has(k.key) || k.code === ''
      ? { kind: 'ignore' }
      : { kind: 'notAKey' };
  const parts: string[] = [];
  if (k.ctrl) parts.push('Ctrl');
  if (k.alt) parts.push('Alt');
  if (k.shift) parts.push('Shift');
  if (k.meta) parts.push('Super');
  parts.push(main);
  return { kind: 'accelerator', accelerator: parts.join('+') };
}

// The other action that already holds exactly this accelerator, if any.
export function shortcutClash(
  shortcuts: Shortcuts,
  action: ShortcutAction,
  accelerator: string,
): ShortcutAction | null {
  return SHORTCUT_ACTIONS.find((a) => a !== action && shortcuts[a] === accelerator) ?? null;
}

const REASONS: Record<string, string> = {
  'accelerator too long': 'tooLong',
  'unknown key': 'unknownKey',
  'more than one key': 'moreThanOneKey',
  'missing key': 'missingKey',
  'needs Ctrl, Alt or Win': 'needsModifier',
  'reserved by the system': 'reserved',
  'not a valid shortcut': 'invalid',
};

export type ShortcutFailure =
  | { kind: 'shared'; action: ShortcutAction; other: ShortcutAction }
  | { kind: 'reason'; key: string; action: ShortcutAction }
  | { kind: 'unknown' };

const isAction = (v: string): v is ShortcutAction => (SHORTCUT_ACTIONS as readonly string[]).includes(v);

// A failure text of `shortcuts_apply`, read into the entry under settings.shortcutErrors.
export function shortcutFailure(text: string): ShortcutFailure {
  const shared = /^(\S+) and (\S+) share a shortcut$/.exec(text);
  if (shared && isAction(shared[1]!) && isAction(shared[2]!))
    return { kind: 'shared', action: shared[1], other: shared[2] };
  const at = text.indexOf(': ');
  if (at > 0) {
    const action = text.slice(0, at);
    if (isAction(action)) return { kind: 'reason', key: REASONS[text.slice(at + 2)] ?? 'taken', action };
  }
  return { kind: 'unknown' };
}

const refusedBySystem = (f: ShortcutFailure): f is { kind: 'reason'; key: string; action: ShortcutAction } =>
  f.kind === 'reason' && f.key === 'taken';

// Why a record of shortcuts is not registered: the failure text, and the actions whose combination
// the system refused (empty when the record itself is not valid).
export interface ShortcutProblem {
  failure: string;
  refused: ShortcutAction[];
}

export type Registration = { ok: true; applied: Shortcuts } | ({ ok: false } & ShortcutProblem);

// Registers a record through `shortcuts_apply`. The command stops at the first combination the
// system refuses, so to name every refused one each later combination is tried once in the first
// place (swapped with the start combination): the record keeps its combinations and a refusal of
// the first place names exactly that one. The record itself is applied last, so what stays
// registered is its own answer.
export async function registerShortcuts(
  record: Shortcuts,
  apply: (s: Shortcuts) => Promise<Shortcuts>,
): Promise<Registration> {
  let failure: string;
  try {
    return { ok: true, applied: await apply(record) };
  } catch (e) {
    failure = failureText(e);
  }
  const first = shortcutFailure(failure);
  if (!refusedBySystem(first)) return { ok: false, failure, refused: [] };
  const refused: ShortcutAction[] = [first.action];
  for (const a of SHORTCUT_ACTIONS.slice(SHORTCUT_ACTIONS.indexOf(first.action) + 1)) {
    try {
      await apply({ ...record, start: record[a], [a]: record.start });
    } catch (e) {
      const f = shortcutFailure(failureText(e));
      if (refusedBySystem(f) && f.action === 'start') refused.push(a);
    }
  }
  try {
    return { ok: true, applied: await apply(record) };
  } catch (e) {
    return { ok: false, failure: failureText(e), refused };
  }
}

// The record to keep after `next` was refused: the stored one with every changed combination that
// is itself free, unless another action already holds it.
export function keepFreeShortcuts(stored: Shortcuts, next: Shortcuts, refused: readonly ShortcutAction[]): Shortcuts {
  const kept = { ...stored };
  for (let changed = true; changed;) {
    changed = false;
    for (const a of SHORTCUT_ACTIONS) {
      if (kept[a] === next[a] || refused.includes(a) || shortcutClash(kept, a, next[a])) continue;
      kept[a] = next[a];
      changed = true;
    }
  }
  return kept;
}

// A deletion code as typed or pasted: its digits, at most six.
export const codeDigits = (text: string) => text.replace(/\D/g, '').slice(0, 6);

export interface DocumentsInfo {
  dir: string;
  isDefault: boolean;
  sync: string | null;
  noticeSeen: boolean;
}

export interface DocumentsMove {
  moved: number;
  left: number;
}

export function documentsInfoOf(v: unknown): DocumentsInfo {
  const o = (v ?? {}) as Partial<DocumentsInfo>;
  return {
    dir: String(o.dir ?? ''),
    isDefault: Boolean(o.isDefault),
    sync: typeof o.sync === 'string' && o.sync ? o.sync : null,
    noticeSeen: Boolean(o.noticeSeen),
  };
}

// The answer of `documents_choose`: none when the picker was cancelled.
export function documentsChoiceOf(v: unknown): { info: DocumentsInfo; moved: DocumentsMove } | null {
  if (v === null || v === undefined) return null;
  const o = v as { info?: unknown; moved?: Partial<DocumentsMove> };
  return {
    info: documentsInfoOf(o.info),
    moved: { moved: Number(o.moved?.moved ?? 0), left: Number(o.moved?.left ?? 0) },
  };
}

export interface LegalDoc {
  id: string;
  title: string;
  version: string;
  body: string;
}

export function legalDocsOf(v: unknown): LegalDoc[] {
  if (!Array.isArray(v)) return [];
  return v.map((d: Partial<LegalDoc>) => ({
    id: String(d.id ?? ''),
    title: String(d.title ?? ''),
    version: String(d.version ?? ''),
    body: String(d.body ?? ''),
  }));
}
