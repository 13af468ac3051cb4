import { describe, expect, it } from 'vitest';
import { DEFAULT_SHORTCUTS } from '../../src/lib/defaults';
import type { Shortcuts } from '../../src/lib/types';
import {
  captureKey,
  codeDigits,
  documentsChoiceOf,
  fontBigger,
  fontSmaller,
  keepFreeShortcuts,
  registerShortcuts,
  sectionAfterAdvanced,
  shortcutClash,
  shortcutFailure,
  SHORTCUT_ACTIONS,
  visibleGroups,
  type KeyPress,
} from '../../src/lib/settings';

const ids = (advanced: boolean, open: Parameters<typeof visibleGroups>[1]) =>
  visibleGroups(advanced, open).map((g) => [g.id, g.sections.map((s) => s.id)]);

describe('visibleGroups', () => {
  it('hides advanced-only sections unless advanced or open', () => {
    expect(ids(false, 'general')).toEqual([
      ['quilex', ['general', 'reading', 'voice']],
      ['privacy', ['protection', 'privacy']],
      ['account', ['account']],
    ]);
    expect(ids(false, 'models')[0]).toEqual(['quilex', ['general', 'reading', 'voice', 'models']]);
    expect(ids(true, 'general').flatMap(([, s]) => s)).toHaveLength(10);
  });
  it.each([
    [false, 'notices', 'general'],
    [false, 'models', 'general'],
    [false, 'privacy', 'privacy'],
    [true, 'notices', 'notices'],
  ] as const)('advanced %s on %s goes to %s', (advanced, open, next) => {
    expect(sectionAfterAdvanced(advanced, open)).toBe(next);
  });
});

describe('font steps', () => {
  it.each([
    [27, 26, 28],
    [28, 26, 30],
    [12, 12, 14],
    [13, 12, 14],
    [96, 94, 96],
    [95, 94, 96],
  ])('%i: smaller %i, bigger %i', (v, down, up) => {
    expect(fontSmaller(v)).toBe(down);
    expect(fontBigger(v)).toBe(up);
  });
});

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key: '',
  code,
  ctrl: false,
  alt: false,
  shift: false,
  meta: false,
  ...mods,
});

describe('captureKey', () => {
  it.each([
    [press('KeyQ', { ctrl: true, alt: true }), { kind: 'accelerator', accelerator: 'Ctrl+Alt+Q' }],
    [press('ControlLeft', { ctrl: true, alt: true }), { kind: 'ignore' }],
    [press('AltLeft', { alt: true }), { kind: 'ignore' }],
    [press('Escape'), { kind: 'end' }],
    [press('Escape', { shift: true }), { kind: 'end' }],
    [press('Escape', { ctrl: true }), { kind: 'accelerator', accelerator: 'Ctrl+Escape' }],
    [
      press('ArrowUp', { ctrl: true, shift: true, meta: true }),
      { kind: 'accelerator', accelerator: 'Ctrl+Shift+Super+Up' },
    ],
    [press('Digit7', { alt: true }), { kind: 'accelerator', accelerator: 'Alt+7' }],
    [press('F12', { ctrl: true }), { kind: 'accelerator', accelerator: 'Ctrl+F12' }],
    [press('F13', { ctrl: true }), { kind: 'notAKey' }],
    [press('PageDown', { ctrl: true }), { kind: 'accelerator', accelerator: 'Ctrl+PageDown' }],
    [press('Space', { alt: true }), { kind: 'accelerator', accelerator: 'Alt+Space' }],
    [press('Semicolon', { ctrl: true }), { kind: 'notAKey' }],
    [press('BracketRight', { ctrl: true, alt: true }), { kind: 'notAKey' }],
    [press('ShiftRight', { ctrl: true, shift: true }), { kind: 'ignore' }],
    [press('MetaLeft', { meta: true }), { kind: 'ignore' }],
  ])('%j', (k, r) => {
    expect(captureKey(k)).toEqual(r);
  });
});

describe('shortcuts', () => {
  it('names the other action holding the same accelerator', () => {
    expect(shortcutClash(DEFAULT_SHORTCUTS, 'pause', 'Ctrl+Alt+S')).toBe('start');
    expect(shortcutClash(DEFAULT_SHORTCUTS, 'start', 'Ctrl+Alt+S')).toBeNull();
    expect(shortcutClash(DEFAULT_SHORTCUTS, 'pause', 'Ctrl+Alt+Q')).toBeNull();
  });
  it.each([
    ['start and pause share a shortcut', { kind: 'shared', action: 'start', other: 'pause' }],
    ['start and nope share a shortcut', { kind: 'unknown' }],
    ['pause: accelerator too long', { kind: 'reason', key: 'tooLong', action: 'pause' }],
    ['stop: unknown key', { kind: 'reason', key: 'unknownKey', action: 'stop' }],
    ['back: more than one key', { kind: 'reason', key: 'moreThanOneKey', action: 'back' }],
    ['forward: missing key', { kind: 'reason', key: 'missingKey', action: 'forward' }],
    ['faster: needs Ctrl, Alt or Win', { kind: 'reason', key: 'needsModifier', action: 'faster' }],
    ['slower: reserved by the system', { kind: 'reason', key: 'reserved', action: 'slower' }],
    ['nextSection: not a valid shortcut', { kind: 'reason', key: 'invalid', action: 'nextSection' }],
    ['previousSection: could not register the key grab', { kind: 'reason', key: 'taken', action: 'previousSection' }],
    ['other: unknown key', { kind: 'unknown' }],
    ['something broke', { kind: 'unknown' }],
  ])('%s', (text, r) => {
    expect(shortcutFailure(text)).toEqual(r);
  });
});

// The registration as the native side does it: validated first, then registered in action order,
// stopping at the first combination another program holds.
function fakeSystem(held: string[]) {
  const sent: Shortcuts[] = [];
  const apply = async (s: Shortcuts) => {
    sent.push({ ...s });
    for (const a of SHORTCUT_ACTIONS) if (!s[a].includes('+')) throw `${a}: needs Ctrl, Alt or Win`;
    for (const a of SHORTCUT_ACTIONS) if (held.includes(s[a])) throw `${a}: the combination is held by another program`;
    return s;
  };
  return { sent, apply };
}

describe('registerShortcuts', () => {
  it.each([
    ['every combination free', [], { ok: true }, 1],
    [
      'the four arrows held',
      ['Ctrl+Alt+Up', 'Ctrl+Alt+Down', 'Ctrl+Alt+Left', 'Ctrl+Alt+Right'],
      { ok: false, refused: ['faster', 'slower', 'back', 'forward'] },
      7,
    ],
    ['the last one held', ['Ctrl+Alt+PageUp'], { ok: false, refused: ['previousSection'] }, 2],
  ] as const)('%s', async (_name, held, expected, calls) => {
    const sys = fakeSystem([...held]);
    const r = await registerShortcuts({ ...DEFAULT_SHORTCUTS }, sys.apply);
    expect(r).toMatchObject(expected);
    expect(sys.sent).toHaveLength(calls);
    expect(sys.sent.at(-1)).toEqual(DEFAULT_SHORTCUTS);
  });

  it('names no refused combination for a record its own rules refuse', async () => {
    const sys = fakeSystem(['Ctrl+Alt+Up']);
    expect(await registerShortcuts({ ...DEFAULT_SHORTCUTS, pause: 'Q' }, sys.apply)).toEqual({
      ok: false,
      failure: 'pause: needs Ctrl, Alt or Win',
      refused: [],
    });
    expect(sys.sent).toHaveLength(1);
  });
});

describe('keepFreeShortcuts', () => {
  const stored = { ...DEFAULT_SHORTCUTS };
  it.each([
    ['a free change is kept beside a refused one', { back: 'Ctrl+Alt+B' }, ['forward'], { back: 'Ctrl+Alt+B' }],
    ['a refused change is not kept', { back: 'Ctrl+Alt+J' }, ['back', 'forward'], {}],
    ['a change another action still holds is not kept', { back: 'Ctrl+Alt+S', start: 'Ctrl+Alt+Left' }, ['start'], {}],
    [
      'a change kept frees the one it left',
      { back: 'Ctrl+Alt+B', forward: 'Ctrl+Alt+Left' },
      [],
      { back: 'Ctrl+Alt+B', forward: 'Ctrl+Alt+Left' },
    ],
  ] as const)('%s', (_name, change, refused, kept) => {
    expect(keepFreeShortcuts(stored, { ...stored, ...change }, [...refused])).toEqual({ ...stored, ...kept });
  });
});

describe('small readers', () => {
  it('keeps six digits of a pasted code', () => {
    expect(codeDigits('12 3-45 6')).toBe('123456');
    expect(codeDigits('1234567')).toBe('123456');
    expect(codeDigits('12ab-34 5678')).toBe('123456');
    expect(codeDigits('１２3')).toBe('3');
  });
  it('reads a cancelled folder choice as none', () => {
    expect(documentsChoiceOf(null)).toBeNull();
    expect(
      documentsChoiceOf({
        info: { dir: '/d', isDefault: false, sync: null, noticeSeen: true },
        moved: { moved: 3, left: 1 },
      })?.moved,
    ).toEqual({ moved: 3, left: 1 });
  });
});
