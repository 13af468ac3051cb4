// JSON.parse keeps the last of two equal keys without a word, so a group added twice (say, by two
// branches merged together) would silently lose messages. The catalog files are scanned as text.
import { describe, expect, it } from 'vitest';
import commonEn from '../../src/messages/common/en.json?raw';
import commonEs from '../../src/messages/common/es.json?raw';
import appEn from '../../src/messages/en/quilex/app.json?raw';
import appEs from '../../src/messages/es/quilex/app.json?raw';

function duplicateKeys(text: string): string[] {
  const found: string[] = [];
  const stack: { keys: Set<string> | null; path: string; expectKey: boolean; lastKey: string }[] = [];
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    const top = stack[stack.length - 1];
    if (c === '{' || c === '[') {
      const path = top ? (top.keys ? `${top.path}${top.lastKey}.` : top.path) : '';
      stack.push({ keys: c === '{' ? new Set() : null, path, expectKey: c === '{', lastKey: '' });
    } else if (c === '}' || c === ']') stack.pop();
    else if (c === ',' && top?.keys) top.expectKey = true;
    else if (c === '"') {
      let end = i + 1;
      while (text[end] !== '"') end += text[end] === '\\' ? 2 : 1;
      if (top?.keys && top.expectKey) {
        const key = JSON.parse(text.slice(i, end + 1)) as string;
        if (top.keys.has(key)) found.push(top.path + key);
        top.keys.add(key);
        top.lastKey = key;
        top.expectKey = false;
      }
      i = end;
    }
  }
  return found;
}

describe('catalog files as text', () => {
  it('the scanner finds a repeated key at any depth', () => {
    expect(duplicateKeys('{"a": {"b": "x", "c": ["{\\"b\\""], "b": "y"}, "d": 1, "a": {}}')).toEqual(['a.b', 'a']);
  });

  it.each([
    ['common/es', commonEs],
    ['common/en', commonEn],
    ['es/quilex/app', appEs],
    ['en/quilex/app', appEn],
  ])('%s repeats no key', (_name, text) => {
    expect(duplicateKeys(text)).toEqual([]);
  });
});
