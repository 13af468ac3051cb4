// Lengths and cuts of page texts as the native side counts them. Pure.

// The first `max` characters (code points) of the text; a pair is never split.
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
