import { describe, expect, it } from 'vitest';
import { meterValue, progressPercent } from '../../src/components/kit/feedback';

describe('progressPercent', () => {
  it.each([
    [5, 0, 0],
    [5, -1, 0],
    [5, Number.NaN, 0],
    [5, Number.POSITIVE_INFINITY, 0],
    [1, 3, 33],
    [2, 3, 67],
    [150, 100, 100],
    [-5, 100, 0],
  ])('%d of %d is %d %%', (value, total, pct) => {
    expect(progressPercent(value, total)).toBe(pct);
  });
});

describe('meterValue', () => {
  it.each([
    [130, 100],
    [-5, 0],
    [42.6, 43],
    [Number.NaN, 0],
  ])('%d shows %d', (given, shown) => {
    expect(meterValue(given)).toBe(shown);
  });
});
