import { describe, expect, it } from 'vitest';
import { ABOUT_LINKS, aboutCheckDisabled, aboutCheckRequested, aboutStatusLine } from '../../src/lib/about';
import type { UpdateStatus } from '../../src/lib/types';

const ready: UpdateStatus = { state: 'ready', offer: { version: '0.2.0', notes: '' } };

describe('aboutStatusLine', () => {
  it('shows nothing before a check was asked in the window, whatever the status', () => {
    expect(aboutStatusLine(ready, false)).toBeNull();
    expect(aboutStatusLine(null, true)).toBeNull();
  });
  it.each<[UpdateStatus, string, boolean]>([
    [{ state: 'idle' }, 'update.upToDate', false],
    [{ state: 'disabled' }, 'update.none', false],
    [{ state: 'checking' }, 'update.checking', true],
    [{ state: 'downloading', offer: { version: '0.2.0', notes: '' } }, 'update.downloading', true],
    [ready, 'update.ready', false],
    [{ state: 'failed', reason: 'signature' }, 'update.errors.signature', false],
    [{ state: 'failed' }, 'update.errors.other', false],
  ])('%j shows %s', (status, key, spinner) => {
    const line = aboutStatusLine(status, true);
    expect(line?.key).toBe(key);
    expect(line?.spinner).toBe(spinner);
  });
  it('the ready text carries the version and the install-on-close sentence', () => {
    expect(aboutStatusLine(ready, true)).toEqual({
      key: 'update.ready',
      values: { version: '0.2.0' },
      onClose: true,
      spinner: false,
    });
  });
});

describe('about window', () => {
  it.each<[UpdateStatus | null, boolean]>([
    [null, false],
    [{ state: 'idle' }, false],
    [{ state: 'failed', reason: 'offline' }, false],
    [ready, false],
    [{ state: 'checking' }, true],
    [{ state: 'downloading', offer: { version: '1.0.0', notes: '' } }, true],
    [{ state: 'disabled' }, true],
  ])('check button with %j disabled: %s', (status, disabled) => {
    expect(aboutCheckDisabled(status)).toBe(disabled);
  });
  it('terms and privacy both route to legal', () => {
    expect(ABOUT_LINKS.map((l) => l.route)).toEqual(['legal', 'legal', 'whatsnew', 'licenses']);
  });
  it.each([
    ['?view=about&check=1', true],
    ['?view=about', false],
    ['?view=about&check=true', false],
  ])('%s asks for a check: %s', (search, asked) => {
    expect(aboutCheckRequested(search)).toBe(asked);
  });
});
