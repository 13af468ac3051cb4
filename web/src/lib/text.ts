// Text rules the page shares with the native side: Unicode White_Space (the set the native trims
// and word splitters use, not JavaScript's `trim`/`\s`), words, and cutting to N characters. Pure.

// The characters with the Unicode White_Space property, as the body of a regex character class.
export const WHITE_SPACE_CLASS = '\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
// One or more White_Space characters.
export const WHITE_SPACE_RUN = new RegExp(`[${WHITE_SPACE_CLASS}]+`, 'u');
// A character that makes a piece a word, as the native word counts see it: Alphabetic or a number.
export const WORDISH = /[\p{Alphabetic}\p{N}]/u;

const EDGES = new RegExp(`^[${WHITE_SPACE_CLASS}]+|[${WHITE_SPACE_CLASS}]+$`, 'gu');

export function trimText(s: string): string {
  return s.replace(EDGES, '');
}

export function isBlank(s: string): boolean {
  return trimText(s) === '';
}

// Pieces between White_Space that hold a letter or digit.
export function wordCount(text: string): number {
  let n = 0;
  for (const piece of text.split(WHITE_SPACE_RUN)) if (WORDISH.test(piece)) n++;
  return n;
}

// Cuts a text to at most `max` characters (code points, so no surrogate pair is split).
export function cutChars(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join('') : text;
}

// Length of the text in UTF-8, as the native side counts it (a lone surrogate as its three-byte
// replacement). Counting stops once it passes `stopAbove`: callers that only compare with a limit
// never read more than the limit's worth.
export function utf8Length(text: string, stopAbove = Infinity): number {
  let n = 0;
  for (let i = 0; i < text.length && n <= stopAbove; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}
