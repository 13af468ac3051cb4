import { describe, expect, it } from 'vitest';
import { displayAccelerator } from '../../src/lib/accelerators';

describe('displayAccelerator', () => {
  it.each([
    ['Ctrl+Alt+PageDown', 'es', 'Ctrl+Alt+AvPág'],
    ['Ctrl+Alt+PageDown', 'en', 'Ctrl+Alt+PgDn'],
    ['Ctrl+Alt+PageUp', 'es', 'Ctrl+Alt+RePág'],
    ['Ctrl+Alt+PageUp', 'en-GB', 'Ctrl+Alt+PgUp'],
    ['Ctrl+Alt+Up', 'es', 'Ctrl+Alt+↑'],
    ['Shift+Down', 'en', 'Shift+↓'],
    ['Ctrl+Left', 'es', 'Ctrl+←'],
    ['Ctrl+Right', 'en', 'Ctrl+→'],
    ['Ctrl+Alt+S', 'en', 'Ctrl+Alt+S'],
    ['Ctrl+Alt+Upper', 'en', 'Ctrl+Alt+Upper'],
  ])('%s in %s shows %s', (accelerator, locale, shown) => {
    expect(displayAccelerator(accelerator, locale)).toBe(shown);
  });
});
