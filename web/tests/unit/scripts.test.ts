import { describe, expect, it } from 'vitest';
import {
  conflictCopyTitle,
  estimatedSeconds,
  formatDuration,
  lineHeightOf,
  lineStart,
  readingCountsOf,
  searchDelayMs,
  sectionScrollTop,
  sectionsOf,
} from '../../src/lib/scripts';

describe('formatDuration', () => {
  it.each([
    [0, '0:00'],
    [-5, '0:00'],
    [59.9, '0:59'],
    [247, '4:07'],
    [3599, '59:59'],
    [3599.9, '59:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [Number.NaN, '0:00'],
  ])('%s s reads %s', (secs, text) => {
    expect(formatDuration(secs)).toBe(text);
  });
});

describe('estimatedSeconds', () => {
  it.each([
    [150, 150, 60],
    [300, 120, 150],
    [0, 150, null],
    [100, null, null],
    [100, 0, null],
  ])('%i words at %s wpm last %s s', (words, wpm, secs) => {
    expect(estimatedSeconds(words, wpm)).toBe(secs);
  });
});

describe('conflictCopyTitle', () => {
  it('adds the suffix after a space', () => {
    expect(conflictCopyTitle('Keynote', '(my version)')).toBe('Keynote (my version)');
  });
  it('cuts a 120-character title plus the suffix to 120 characters', () => {
    const out = conflictCopyTitle('x'.repeat(120), '(mi versión)');
    expect(out).toBe('x'.repeat(120));
  });
  it('counts characters, not UTF-16 units', () => {
    const out = conflictCopyTitle('😀'.repeat(115), '(my version)');
    expect(Array.from(out)).toHaveLength(120);
    expect(out.startsWith('😀'.repeat(115) + ' (my')).toBe(true);
  });
});

describe('sections', () => {
  const body = '# One\ntext\n# Two\n\nend';
  it.each([
    [0, 0],
    [2, 11],
    [4, 18],
    [9, body.length],
  ])('line %i starts at offset %i', (line, at) => {
    expect(lineStart(body, line)).toBe(at);
  });
  it.each([
    [0, 20, 300, 0],
    [30, 20, 300, 500],
    [2, 20, 300, 0],
  ])('line %i at %i px in %i px scrolls to %i', (line, lh, visible, top) => {
    expect(sectionScrollTop(line, lh, visible)).toBe(top);
  });
  it.each([
    ['22px', 22],
    ['normal', 20],
    ['', 20],
  ])('line height %j is %i px', (css, px) => {
    expect(lineHeightOf(css)).toBe(px);
  });
  it('keeps only well-formed sections from the native answer', () => {
    expect(
      sectionsOf([{ title: 'A', line: 0 }, { title: 'B' }, { title: 3, line: 1 }, { title: 'C', line: -1 }]),
    ).toEqual([{ title: 'A', line: 0 }]);
    expect(sectionsOf(null)).toEqual([]);
  });
});

describe('readingCountsOf', () => {
  it('drops malformed entries', () => {
    expect(
      readingCountsOf([{ scriptId: 1, count: 2, lastAt: 5 }, { scriptId: '1', count: 2, lastAt: 5 }, null]),
    ).toEqual([{ scriptId: 1, count: 2, lastAt: 5 }]);
    expect(readingCountsOf({})).toEqual([]);
  });
});

describe('searchDelayMs', () => {
  it.each([
    ['', 0],
    ['a', 150],
    [' ', 150],
  ])('%j waits %i ms', (query, ms) => {
    expect(searchDelayMs(query)).toBe(ms);
  });
});
