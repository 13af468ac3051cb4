import { describe, expect, it } from 'vitest';
import { shortcutFailure } from '../../src/lib/shortcutFailure';

describe('shortcutFailure', () => {
  it.each([
    ['faster: the combination is held by another program', { key: 'taken', action: 'faster' }],
    ['start: global shortcuts need an X11 session', { key: 'taken', action: 'start' }],
    ['back and forward share a shortcut', { key: 'shared', action: 'back', other: 'forward' }],
    ['zoom: the combination is held by another program', { key: 'unknown' }],
    ['back and zoom share a shortcut', { key: 'unknown' }],
    ['', { key: 'unknown' }],
  ])('%j', (text, failure) => {
    expect(shortcutFailure(text)).toEqual(failure);
  });
});
