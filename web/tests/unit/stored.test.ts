import { describe, expect, it } from 'vitest';
import { parsePracticeScript, parseTextList } from '../../src/lib/stored';

describe('parseTextList', () => {
  it.each([
    ['["a","b"]', ['a', 'b']],
    ['[1, "a"]', ['a']],
    ['{', []],
    ['{"a":1}', []],
    ['"a"', []],
    [null, []],
  ])('%s reads as %j', (value, expected) => {
    expect(parseTextList(value)).toEqual(expected);
  });
});

describe('parsePracticeScript', () => {
  it.each([
    ['1', 1],
    ['123456789012345', 123456789012345],
    ['0', null],
    ['1234567890123456', null],
    ['-1', null],
    ['1e3', null],
    [' 1', null],
    [null, null],
  ])('%s reads as %s', (value, expected) => {
    expect(parsePracticeScript(value)).toBe(expected);
  });
});
