import { describe, expect, it } from 'vitest';
import { parseScript } from '../../src/lib/readerLines';
import { cutChars, isBlank, trimText, wordCount } from '../../src/lib/text';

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

describe('wordCount', () => {
  it.each([
    ['', 0],
    ['hola mundo', 2],
    ['  # Intro\n\n— uno,  dos — ', 3],
    ['a\u00a0b\u2003c\u3000d', 4],
    ['¿Qué? ¡Sí! 42', 3],
    ['… -- !!', 0],
    ['— hola , mundo 42', 3],
    ['a\u0085b', 2],
    // Circled letters are Alphabetic: the editor counts them as the reader and the list do.
    ['Ⓐ Ⓑ', 2],
    ['Ñandú 東京 ٣', 3],
  ])('%j has %i words', (text, n) => {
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
