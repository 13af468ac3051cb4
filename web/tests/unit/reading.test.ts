import { describe, expect, it } from 'vitest';
import { defaultProfileData } from '../../src/lib/defaults';
import { chooseSpeechModel, fieldNumber, levelPercent, modelEntriesOf, numberInput, readingSettings, timerLimit } from '../../src/lib/reading';

const model = (id: string, language: string | null, tier: string, installed = true) => ({ id, language, tier, status: { state: installed ? 'installed' : 'missing' } });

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
  it('ignores entries that are not models', () => {
    expect(modelEntriesOf([null, { id: 1 }, 'x', model('a', 'es', 'live')]).map((m) => m.id)).toEqual(['a']);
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
    ['28', 28],
    ['12', 12],
    ['96', 96],
    ['', null],
    ['  ', null],
    ['0', null],
    ['11', null],
    ['97', null],
    ['28.5', null],
    ['abc', null],
  ])('a font size typed as %j gives %s', (text, v) => {
    expect(fieldNumber(text, 12, 96)).toBe(v);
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
