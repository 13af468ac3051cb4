import { describe, expect, it } from 'vitest';
import { shownModelFailure } from '../../src/lib/failures';
import {
  catalogOf,
  downloadPercent,
  planOf,
  ramGigabytes,
  rowAction,
  sizeMegabytes,
  type CatalogEntry,
} from '../../src/lib/models';

const entry = (over: Partial<CatalogEntry>): CatalogEntry => ({
  id: 'parakeet-v3',
  tier: 'accurate',
  language: null,
  totalBytes: 10,
  downloading: false,
  state: 'missing',
  credit: '',
  ...over,
});

describe('sizeMegabytes', () => {
  it.each([
    [1_000_000, 1],
    [1_000_001, 2],
    [131_663_316, 132],
    [0, 0],
  ])('%d bytes are %d MB', (bytes, mb) => expect(sizeMegabytes(bytes)).toBe(mb));
});

describe('downloadPercent', () => {
  it.each([
    [0, 100, 0],
    [199, 1000, 19],
    [1000, 1000, 100],
    [5, 0, 0],
    [2000, 1000, 100],
  ])('%d of %d is %d%%', (done, total, pct) => expect(downloadPercent(done, total)).toBe(pct));
});

describe('ramGigabytes', () => {
  it('has one decimal', () => {
    expect(ramGigabytes(16 * 2 ** 30, 'en')).toBe('16.0');
    expect(ramGigabytes(7.96 * 2 ** 30, 'en')).toBe('8.0');
    expect(ramGigabytes(31.25 * 2 ** 30, 'es')).toBe('31,3');
  });
});

describe('rowAction', () => {
  it.each([
    [{ downloading: true, state: 'partial' as const }, 'cancel'],
    [{ state: 'installed' as const }, 'remove'],
    [{ state: 'partial' as const }, 'resume'],
    [{ state: 'missing' as const }, 'download'],
    [{ state: 'unavailable' as const }, null],
  ])('%o offers %s', (over, action) => expect(rowAction(entry(over))).toBe(action));
});

describe('shownModelFailure', () => {
  it.each([
    ['busy', 'busy'],
    ['network', 'network'],
    ['checksum', 'checksum'],
    ['disk', 'disk'],
    ['unsupported', 'unsupported'],
    ['canceled', null],
    ['unknown', 'unknown'],
    ['poisoned lock: another task failed inside', 'unknown'],
    [42, 'unknown'],
  ])('%s shows %s', (failure, key) => expect(shownModelFailure(failure)).toBe(key));
});

describe('catalogOf', () => {
  it('reads the entries and leaves out what does not read', () => {
    const listed = catalogOf([
      {
        id: 'fastconformer-es',
        language: 'es',
        tier: 'live',
        totalBytes: 131663316,
        status: { state: 'partial', bytes: 5 },
        downloading: true,
        credit: 'NVIDIA',
      },
      {
        id: 'fastconformer-en',
        language: 'en',
        tier: 'live',
        totalBytes: 1,
        status: { state: 'unavailable' },
        downloading: false,
        credit: '',
      },
      { id: 'odd', tier: 'weird' },
      'text',
    ]);
    expect(listed).toEqual([
      {
        id: 'fastconformer-es',
        tier: 'live',
        language: 'es',
        totalBytes: 131663316,
        downloading: true,
        state: 'partial',
        credit: 'NVIDIA',
      },
      {
        id: 'fastconformer-en',
        tier: 'live',
        language: 'en',
        totalBytes: 1,
        downloading: false,
        state: 'unavailable',
        credit: '',
      },
    ]);
    expect(catalogOf(null)).toBeNull();
  });
});

describe('planOf', () => {
  it('reads the plan of ai_plan', () => {
    expect(
      planOf({
        hardware: { ramBytes: 8, gpus: [{ name: 'Card', vramBytes: 4 }] },
        disabled: 'not_enough_ram',
        recommended: null,
        allowed: [],
        gpu: null,
      }),
    ).toEqual({
      ramBytes: 8,
      gpus: [{ name: 'Card', vramBytes: 4 }],
      gpu: null,
      disabled: 'not_enough_ram',
      recommended: null,
      allowed: [],
    });
    expect(planOf({ allowed: [] })).toBeNull();
  });
});
