// How the reader lays out a script: lines, headings, bold runs and the words the voice follower
// counts. Pure.

import { WHITE_SPACE_CLASS, WORDISH } from './text';

export type LineKind = 'heading' | 'blank' | 'text';

export interface TextRun {
  text: string;
  bold: boolean;
}

export interface ScriptLine {
  kind: LineKind;
  // What is shown: no heading marker, no asterisks around bold runs.
  text: string;
  runs: TextRun[];
  // [start, end) of each word in `text`, in UTF-16 units.
  words: [number, number][];
  // Script-wide index of the line's first word.
  firstWord: number;
}

const PIECE = new RegExp(`[^${WHITE_SPACE_CLASS}]+`, 'gu');
const HEADING = /^#[ \t]+(.*)$/u;
const BOLD = new RegExp(`\\*([^*${WHITE_SPACE_CLASS}][^*]*)\\*`, 'gu');

function wordSpans(text: string): [number, number][] {
  const out: [number, number][] = [];
  for (const m of text.matchAll(PIECE)) {
    if (WORDISH.test(m[0])) out.push([m.index, m.index + m[0].length]);
  }
  return out;
}

function boldRuns(line: string): TextRun[] {
  const runs: TextRun[] = [];
  let at = 0;
  for (const m of line.matchAll(BOLD)) {
    if (m.index > at) runs.push({ text: line.slice(at, m.index), bold: false });
    runs.push({ text: m[1] ?? '', bold: true });
    at = m.index + m[0].length;
  }
  if (at < line.length) runs.push({ text: line.slice(at), bold: false });
  return runs;
}

export function parseScript(script: string): ScriptLine[] {
  const lines: ScriptLine[] = [];
  let count = 0;
  for (const raw of script.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const heading = HEADING.exec(line);
    let kind: LineKind;
    let runs: TextRun[];
    if (heading && /\S/u.test(heading[1] ?? '')) {
      kind = 'heading';
      runs = [{ text: heading[1] ?? '', bold: false }];
    } else if (line === '') {
      kind = 'blank';
      runs = [];
    } else {
      kind = 'text';
      runs = boldRuns(line);
    }
    const text = runs.map((r) => r.text).join('');
    const words = wordSpans(text);
    lines.push({ kind, text, runs, words, firstWord: count });
    count += words.length;
  }
  return lines;
}

// The line and the word within it of a script-wide word index; past the end, the last word of the
// last line that has words. Null for a script without words.
export function locateWord(lines: readonly ScriptLine[], position: number): { line: number; word: number } | null {
  let lastWithWords = -1;
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i]!;
    if (l.words.length === 0) continue;
    lastWithWords = i;
    if (position < l.firstWord + l.words.length) {
      return { line: i, word: Math.max(0, position - l.firstWord) };
    }
  }
  if (lastWithWords < 0) return null;
  return { line: lastWithWords, word: lines[lastWithWords]!.words.length - 1 };
}

// True when some line before the first heading is not blank: the opening text is a section too.
export function hasOpeningSection(lines: readonly ScriptLine[]): boolean {
  for (const l of lines) {
    if (l.kind === 'heading') return false;
    if (l.kind !== 'blank') return true;
  }
  return false;
}

// The {script, settings} answer of the reader state; anything missing or malformed falls back to an
// empty script and the given defaults.
export function readerStateFrom<S extends object>(answer: unknown, defaults: S): { script: string; settings: S } {
  const a = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  const script = typeof a['script'] === 'string' ? a['script'] : '';
  const s = a['settings'];
  const settings = typeof s === 'object' && s !== null && !Array.isArray(s) ? { ...defaults, ...s } : { ...defaults };
  return { script, settings };
}
