import { describe, expect, it } from 'vitest';
import { defaultProfileData } from '../../src/lib/defaults';
import { activeProfile, mergeEdit, rebaseEdit } from '../../src/lib/profiles';
import type { Profile } from '../../src/lib/types';

const profile = (id: number): Profile => ({ id, name: `p${id}`, data: defaultProfileData() });

describe('activeProfile', () => {
  const list = [profile(1), profile(2)];
  it.each([
    [2, 2],
    [null, 1],
    [7, 1],
  ])('active id %s picks %i', (id, expected) => {
    expect(activeProfile(list, id)?.id).toBe(expected);
  });
  it('is none without profiles', () => {
    expect(activeProfile([], 1)).toBeNull();
  });
});

describe('mergeEdit', () => {
  it('adds a second quick edit to the pending one of the same profile', () => {
    const p = profile(1);
    const first = mergeEdit(null, p, { deviceId: 'pulse:mic' });
    const second = mergeEdit(first, p, { recognitionLang: 'en' });
    expect(second).toMatchObject({ id: 1, data: { deviceId: 'pulse:mic', recognitionLang: 'en' } });
  });

  it('starts from the stored data when the pending edit belongs to another profile', () => {
    const pending = mergeEdit(null, profile(1), { deviceId: 'pulse:mic' });
    const other = mergeEdit(pending, profile(2), { recognitionLang: 'es' });
    expect(other).toMatchObject({ id: 2, data: { deviceId: null, recognitionLang: 'es' } });
  });
});

describe('rebaseEdit', () => {
  const stored = defaultProfileData();
  const refused = { ...stored, reader: { ...stored.reader, fontPx: 0 } };
  it.each([
    ['nothing edited since', refused, stored],
    [
      'a field of the same group',
      { ...refused, reader: { ...refused.reader, width: 900 } },
      { ...stored, reader: { ...stored.reader, width: 900 } },
    ],
    ['another group', { ...refused, deviceId: 'pulse:mic' }, { ...stored, deviceId: 'pulse:mic' }],
    [
      'the refused field typed again',
      { ...refused, reader: { ...refused.reader, fontPx: 30 } },
      { ...stored, reader: { ...stored.reader, fontPx: 30 } },
    ],
  ] as const)('carries over only what was edited later: %s', (_name, later, expected) => {
    expect(rebaseEdit(stored, refused, later)).toEqual(expected);
  });
});
