import { describe, expect, it } from 'vitest';
import {
  offeredLocales,
  parseCatalogPath,
  resolveLocale,
  resolveTheme,
  secondaryWantedLocale,
  storedTheme,
} from '../../src/lib/locale';

const OFFERED = ['en', 'es'];

describe('resolveLocale', () => {
  it.each([
    ['es', 'en-US', 'es'],
    ['en', 'es-ES', 'en'],
    ['system', 'es-MX', 'es'],
    ['system', 'en-GB', 'en'],
    ['system', 'EN', 'en'],
    ['system', 'fr-FR', 'es'],
    ['system', '', 'es'],
    ['system', undefined, 'es'],
    ['de', 'en-US', 'es'],
  ])('wanted %s with browser language %s resolves %s', (wanted, browser, expected) => {
    expect(resolveLocale(wanted, browser, OFFERED)).toBe(expected);
  });

  it('never resolves a locale the catalogs do not offer', () => {
    expect(resolveLocale('en', 'en-US', ['es'])).toBe('es');
    expect(resolveLocale('system', 'en-US', ['es'])).toBe('es');
  });
});

describe('secondaryWantedLocale', () => {
  it.each([
    ['es', 'es'],
    ['en', 'en'],
    ['fr', 'system'],
    ['EN', 'system'],
    [null, 'system'],
  ])('stored %s wants %s', (stored, expected) => {
    expect(secondaryWantedLocale(stored)).toBe(expected);
  });

  it('a foreign stored value follows the browser language', () => {
    expect(resolveLocale(secondaryWantedLocale('xx'), 'en-US', OFFERED)).toBe('en');
    expect(resolveLocale(secondaryWantedLocale('xx'), 'pt-BR', OFFERED)).toBe('es');
  });
});

describe('catalog paths', () => {
  it.each([
    ['./messages/en/quilex/app.json', { locale: 'en', namespace: 'quilex/app' }],
    ['./messages/pt-BR/quilex/app.json', { locale: 'pt-BR', namespace: 'quilex/app' }],
    ['./messages/es/velmora/common-2.json', { locale: 'es', namespace: 'velmora/common-2' }],
    ['./messages/EN/quilex/app.json', null],
    ['./messages/en/Quilex/app.json', null],
    ['./messages/en/quilex/app.js', null],
    ['./messages/eng/quilex/app.json', null],
  ])('%s', (path, expected) => {
    expect(parseCatalogPath(path)).toEqual(expected);
  });

  it('offers the distinct locales, sorted', () => {
    expect(
      offeredLocales([
        './messages/es/quilex/app.json',
        './messages/en/quilex/app.json',
        './messages/es/x/y.json',
        'junk',
      ]),
    ).toEqual(['en', 'es']);
  });
});

describe('theme', () => {
  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('%s with system dark %s resolves %s', (wanted, dark, expected) => {
    expect(resolveTheme(wanted, dark)).toBe(expected);
  });

  it('reads only light or dark from storage', () => {
    expect([storedTheme('light'), storedTheme('dark'), storedTheme('system'), storedTheme(null)]).toEqual([
      'light',
      'dark',
      'system',
      'system',
    ]);
  });
});
