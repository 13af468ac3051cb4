import { describe, expect, it } from 'vitest';
import { parseScript } from '../../src/lib/readerLines';
import { cutChars, isBlank, trimText, wordCount } from '../../src/lib/text';
import wordsFixture from '../fixtures/words.json';

describe('trimText', () => {
  it.each([
    ['', ''],
    [' \t\n\u00a0', ''],
    ['\u3000 a b\u00a0\n', 'a b'],
    // NEL is White_Space and trimmed as natively; the byte-order mark is not.
    ['\u0085', ''],
    ['\ufeff', '\ufeff'],
    ['\u200bx', '\u200bx'],
  ])('%j trims to %j', (text, trimmed) => {
    expect(trimText(text)).toBe(trimmed);
    expect(isBlank(text)).toBe(trimmed === '');
  });
});

// The native reader splits the same scripts into the same number of words (words_test.cpp).
describe('wordCount', () => {
  it.each(wordsFixture.scripts.map((row) => [row.text, row.words] as const))('%j has %i words', (text, n) => {
    expect(wordCount(text)).toBe(n);
    const reader = parseScript(text).reduce((sum, line) => sum + line.words.length, 0);
    if (!text.includes('#')) expect(reader).toBe(n);
  });
});

describe('cutChars', () => {
  it('cuts on code points', () => {
    expect(cutChars('😀ab', 2)).toBe('😀a');
    expect(Array.from(cutChars('😀'.repeat(4005), 4000))).toHaveLength(4000);
    expect(cutChars('abc', 5)).toBe('abc');
  });
});
