import { describe, expect, it } from 'vitest';
import { defaultProfileData } from '../../src/lib/defaults';
import { catalogOf } from '../../src/lib/models';
import {
  chooseSpeechModel,
  levelPercent,
  numberInput,
  readingSettings,
  speechReady,
  timerLimit,
} from '../../src/lib/reading';

const modelEntriesOf = (list: unknown) => catalogOf(list) ?? [];

const model = (id: string, language: string | null, tier: string, installed = true) => ({
  id,
  language,
  tier,
  status: { state: installed ? 'installed' : 'missing' },
});

describe('chooseSpeechModel', () => {
  const catalog = [
    model('parakeet-v3', null, 'accurate'),
    model('fastconformer-es', 'es', 'accurate'),
    model('fastconformer-es-live', 'es', 'live'),
    model('fastconformer-en', 'en', 'live', false),
    model('gemma-4-e2b', null, 'assistant'),
  ];
  it.each([
    ['es', catalog, 'fastconformer-es-live'],
    ['en', catalog, 'parakeet-v3'],
    ['es', [model('fastconformer-es', 'es', 'accurate'), model('x', null, 'live')], 'fastconformer-es'],
    ['en', [model('a', null, 'accurate'), model('b', null, 'live')], 'b'],
    ['en', [model('gemma-4-e2b', null, 'assistant'), model('fastconformer-en', 'en', 'live', false)], null],
    ['es', [], null],
  ] as const)('for %s picks %s', (lang, list, expected) => {
    expect(chooseSpeechModel(modelEntriesOf(list), lang)).toBe(expected);
  });
  it('ignores entries that are not models, or of a tier the catalogue does not know', () => {
    const list = [null, { id: 1 }, 'x', model('odd', null, 'other'), model('a', 'es', 'live')];
    expect(modelEntriesOf(list).map((m) => m.id)).toEqual(['a']);
    expect(chooseSpeechModel(modelEntriesOf([model('odd', null, 'other')]), 'en')).toBeNull();
  });
  it('calls a speech model ready exactly when the reading would start with one', () => {
    const only = (m: ReturnType<typeof model>) => modelEntriesOf([m]);
    expect(speechReady(only(model('parakeet-v3', null, 'accurate')), 'en')).toBe(true);
    expect(speechReady(only(model('fastconformer-es', 'es', 'live')), 'en')).toBe(false);
    expect(speechReady(only(model('fastconformer-en', 'en', 'live', false)), 'en')).toBe(false);
    expect(speechReady(only(model('gemma-4-e2b', null, 'assistant')), 'es')).toBe(false);
  });
});

describe('readingSettings', () => {
  it('follows the voice in a practice reading even when the profile scrolls', () => {
    const reader = { ...defaultProfileData().reader, scrollMode: 'continuous' as const };
    expect(readingSettings(reader, true).scrollMode).toBe('hybrid');
    expect(readingSettings(reader, false).scrollMode).toBe('continuous');
  });
});

describe('levelPercent', () => {
  it.each([
    [null, 0],
    [-120, 0],
    [-90, 0],
    [-45, 50],
    [0, 100],
    [10, 1000 / 9],
  ])('%s dBFS is %s %%', (dbfs, pct) => {
    expect(levelPercent(dbfs)).toBeCloseTo(pct);
  });
});

describe('number fields', () => {
  it.each([
    ['42', 7, 42],
    ['', 7, 0],
    ['abc', 7, 7],
    ['1e400', 7, 7],
    ['-3.5', 7, -3.5],
  ])('%j over %i gives %i', (text, old, v) => {
    expect(numberInput(text, old)).toBe(v);
  });
  it.each([
    [0, 1],
    [2.5, 3],
    [500, 180],
    [45, 45],
  ])('time limit %s is stored as %i', (v, stored) => {
    expect(timerLimit(v)).toBe(stored);
  });
});
