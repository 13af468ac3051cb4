import { describe, expect, it } from 'vitest';
import { hasOpeningSection, locateWord, parseScript, readerStateFrom } from '../../src/lib/readerLines';

describe('parseScript', () => {
  it.each([
    { line: '# Intro', kind: 'heading', text: 'Intro', bold: [], words: 1 },
    { line: '#   Wide gap', kind: 'heading', text: 'Wide gap', bold: [], words: 2 },
    { line: '#', kind: 'text', text: '#', bold: [], words: 0 },
    { line: '#  ', kind: 'text', text: '#  ', bold: [], words: 0 },
    { line: '#tag line', kind: 'text', text: '#tag line', bold: [], words: 2 },
    { line: '', kind: 'blank', text: '', bold: [], words: 0 },
    { line: '   ', kind: 'text', text: '   ', bold: [], words: 0 },
    { line: 'Say *this* loudly', kind: 'text', text: 'Say this loudly', bold: ['this'], words: 3 },
    { line: '*two words* and *more*', kind: 'text', text: 'two words and more', bold: ['two words', 'more'], words: 4 },
    { line: 'not * bold* here', kind: 'text', text: 'not * bold* here', bold: [], words: 3 },
    { line: '**double**', kind: 'text', text: '*double*', bold: ['double'], words: 1 },
    { line: 'a - b — 42 ¡¿ …', kind: 'text', text: 'a - b — 42 ¡¿ …', bold: [], words: 3 },
    { line: 'Ñandú 東京 ٣', kind: 'text', text: 'Ñandú 東京 ٣', bold: [], words: 3 },
    { line: 'one\u00a0two\u3000three', kind: 'text', text: 'one\u00a0two\u3000three', bold: [], words: 3 },
    { line: 'crlf end\r', kind: 'text', text: 'crlf end', bold: [], words: 2 },
  ])('$line', ({ line, kind, text, bold, words }) => {
    const [l] = parseScript(line);
    expect(l?.kind).toBe(kind);
    expect(l?.text).toBe(text);
    expect(l?.runs.filter((r) => r.bold).map((r) => r.text)).toEqual(bold);
    expect(l?.words).toHaveLength(words);
  });

  it('counts words across lines and marks their spans in the shown text', () => {
    const lines = parseScript('# Title here\n\nSay *this*, now.\r\nEnd');
    expect(lines.map((l) => l.firstWord)).toEqual([0, 2, 2, 5]);
    const say = lines[2]!;
    expect(say.words.map(([a, b]) => say.text.slice(a, b))).toEqual(['Say', 'this,', 'now.']);
  });
});

describe('locateWord', () => {
  const lines = parseScript('# Head\n\none two\n--\nthree\n');
  it.each([
    [0, { line: 0, word: 0 }],
    [1, { line: 2, word: 0 }],
    [2, { line: 2, word: 1 }],
    [3, { line: 4, word: 0 }],
    [99, { line: 4, word: 0 }],
  ])('word %d', (position, want) => {
    expect(locateWord(lines, position)).toEqual(want);
  });

  it('finds nothing in a script without words', () => {
    expect(locateWord(parseScript('\n--\n'), 0)).toBeNull();
  });
});

describe('hasOpeningSection', () => {
  it.each([
    ['# A\ntext', false],
    ['\n\n# A', false],
    ['intro\n# A', true],
    ['just text', true],
    ['', false],
  ])('%j -> %s', (script, want) => {
    expect(hasOpeningSection(parseScript(script))).toBe(want);
  });
});

describe('readerStateFrom', () => {
  const defaults = { fontPx: 28, speedPxS: 60 };
  it.each([
    {
      answer: { script: 'Hi', settings: { fontPx: 40 } },
      want: { script: 'Hi', settings: { fontPx: 40, speedPxS: 60 } },
    },
    { answer: null, want: { script: '', settings: defaults } },
    { answer: { script: 7, settings: [1] }, want: { script: '', settings: defaults } },
  ])('$answer', ({ answer, want }) => {
    expect(readerStateFrom(answer, defaults)).toEqual(want);
  });
});
