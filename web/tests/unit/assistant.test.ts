import { describe, expect, it } from 'vitest';
import {
  appliedCount,
  appliedLanguage,
  compareUnit,
  durationText,
  fitAlready,
  fitPlanOf,
  footKey,
  initialDecisions,
  menuTasks,
  nativeDecisions,
  overPaceLimit,
  parseDuration,
  readinessOf,
  runProgress,
  segmentsOf,
  targetLanguage,
  type Phase,
} from '../../src/lib/assistant';
import { utf8Length } from '../../src/lib/text';

const installed = (id: string, tier = 'assistant') => ({ id, tier, language: null, status: { state: 'installed' } });
const plan = (over = {}) => ({
  hardware: { ramBytes: 16e9, gpus: [] },
  disabled: null,
  recommended: 'gemma-4-e2b',
  allowed: ['gemma-4-e2b'],
  gpu: null,
  ...over,
});
const idle: Phase = { kind: 'idle' };
const running = (over = {}): Extract<Phase, { kind: 'running' }> => ({
  kind: 'running',
  part: 0,
  parts: 1,
  loading: false,
  done: 0,
  total: 1,
  ...over,
});

describe('parseDuration', () => {
  it.each([
    ['4:30', 270],
    ['4,5', 270],
    ['4.5', 270],
    ['5', 300],
    [' 5 ', 300],
    ['1:00:00', 3600],
    ['0:45', 45],
    ['999', 59_940],
    ['2.25', 135],
    ['0,01', 1],
    ['0', null],
    ['0:00', null],
    ['4:60', null],
    ['4:5', null],
    ['1000', null],
    ['4.125', null],
    ['123:00:00', null],
    ['-5', null],
    ['', null],
    ['five', null],
    ['0,001', null],
  ])('%j is %s seconds', (input, secs) => {
    expect(parseDuration(input)).toBe(secs);
  });
});

describe('fitAlready', () => {
  it.each([
    [null, true],
    [1000, true],
    [1040, true],
    [950, true],
    [1050, true],
    [1060, false],
    [949, false],
    [300, false],
  ])('ratio %s: %s', (ratio, already) => {
    expect(fitAlready(ratio)).toBe(already);
  });
});

describe('readinessOf', () => {
  it.each([
    ['an allowed installed assistant model', plan(), [installed('gemma-4-e2b')], 'ready'],
    ['a plan with a reason', plan({ disabled: 'not_enough_memory' }), [installed('gemma-4-e2b')], 'disabled'],
    ['a failed plan', null, [installed('gemma-4-e2b')], 'disabled'],
    ['a failed model list', plan(), null, 'disabled'],
    ['an installed model the plan does not allow', plan(), [installed('gemma-4-e4b')], 'no_model'],
    ['a speech model of the allowed id', plan(), [installed('gemma-4-e2b', 'live')], 'no_model'],
    [
      'nothing installed',
      plan(),
      [{ id: 'gemma-4-e2b', tier: 'assistant', language: null, status: { state: 'missing' } }],
      'no_model',
    ],
  ])('%s', (_name, p, models, readiness) => {
    expect(readinessOf(p, models)).toBe(readiness);
  });
});

describe('menu', () => {
  it.each([
    ['es', ['ideas', 'simplify', 'marks', 'fit', 'to_english']],
    ['en', ['ideas', 'simplify', 'marks', 'fit', 'to_spanish']],
    [null, ['ideas', 'simplify', 'marks', 'fit', 'to_spanish', 'to_english']],
  ] as const)('language %s offers %j', (lang, tasks) => {
    expect(menuTasks(lang)).toEqual(tasks);
  });

  it.each([
    ['disabled', 'text', idle, 'assistant.disabled'],
    ['no_model', 'text', idle, 'assistant.noModel'],
    [null, 'text', idle, 'assistant.noModel'],
    ['ready', ' \n ', idle, 'assistant.errors.empty'],
    ['ready', 'text', running(), 'assistant.busyHere'],
    ['ready', 'text', idle, 'assistant.hint'],
  ] as const)('foot line for %s, %j, %s', (readiness, text, phase, key) => {
    expect(footKey(readiness, text, phase)).toBe(key);
  });

  it('names the target language and the unit of each task', () => {
    expect(targetLanguage('to_spanish')).toBe('es');
    expect(targetLanguage('to_english')).toBe('en');
    expect(targetLanguage('fit')).toBeNull();
    expect(compareUnit('to_english')).toBe('line');
    expect(compareUnit('simplify')).toBeNull();
  });
});

describe('runProgress', () => {
  it.each([
    [running(), null],
    [running({ parts: 3, part: 1 }), { value: 1, max: 3 }],
    [running({ parts: 3, part: 1, done: 1, total: 2 }), { value: 1.5, max: 3 }],
    [running({ parts: 3, part: 2, done: 0, total: 0 }), { value: 2, max: 3 }],
    [running({ parts: 1, done: 1, total: 4 }), { value: 0.25, max: 1 }],
    [running({ parts: 3, loading: true }), null],
  ])('%j', (phase, progress) => {
    expect(runProgress(phase)).toEqual(progress);
  });
});

describe('answers', () => {
  it('reads a fit plan and refuses anything else', () => {
    const p = { words: 260, wpm: 130, fromProfile: false, currentSecs: 120, targetWords: null, ratioPermille: null };
    expect(fitPlanOf(p)).toEqual(p);
    expect(fitPlanOf({ ...p, targetWords: 195, ratioPermille: 750 })?.ratioPermille).toBe(750);
    expect(fitPlanOf({ wpm: 150 })).toBeNull();
    expect(fitPlanOf('failed')).toBeNull();
  });

  it('reads segments and refuses a malformed list', () => {
    const s = [
      { kind: 'same', text: 'a ' },
      { kind: 'change', removed: 'b ', added: 'x ' },
    ];
    expect(segmentsOf(s)).toEqual(s);
    expect(segmentsOf([{ kind: 'change', removed: 'b' }])).toBeNull();
    expect(segmentsOf({})).toBeNull();
  });

  it('starts every change as keep and sends keep as discard', () => {
    const decisions = initialDecisions([
      { kind: 'same', text: 'a' },
      { kind: 'change', removed: 'b', added: 'x' },
      { kind: 'change', removed: '', added: 'y' },
    ]);
    expect(decisions).toEqual([
      { choice: 'keep', text: 'x' },
      { choice: 'keep', text: 'y' },
    ]);
    expect(appliedCount(decisions)).toBe(0);
    const chosen = [
      { choice: 'keep', text: 'x' },
      { choice: 'accept', text: 'y' },
      { choice: 'edit', text: 'z' },
    ] as const;
    expect(nativeDecisions(chosen)).toEqual([{ kind: 'discard' }, { kind: 'accept' }, { kind: 'edit', text: 'z' }]);
    expect(appliedCount(chosen)).toBe(2);
  });

  it('hands the language over only when a translation changed the text', () => {
    expect(appliedLanguage('en', 'Hello', 'Hola')).toBe('en');
    expect(appliedLanguage('en', 'Hola', 'Hola')).toBeNull();
    expect(appliedLanguage(null, 'Hello', 'Hola')).toBeNull();
  });

  it('shows durations rounded', () => {
    expect(durationText(89.5)).toBe('1:30');
    expect(durationText(3600)).toBe('1:00:00');
  });
});

describe('pace text limit', () => {
  it.each([
    ['', 0],
    ['abc', 3],
    ['ñ', 2],
    ['€', 3],
    ['😀', 4],
    ['\ud800', 3],
  ])('%j is %i bytes in UTF-8', (text, bytes) => {
    expect(utf8Length(text)).toBe(bytes);
  });

  it.each([
    ['a'.repeat(500_000), false],
    ['a'.repeat(500_001), true],
    ['ñ'.repeat(250_000), false],
    ['ñ'.repeat(250_001), true],
    ['€'.repeat(166_667), true],
  ])('a text of %# is over the 500,000 bytes: %s', (text, over) => {
    expect(overPaceLimit(text)).toBe(over);
  });
});
