// Choice of interface language and theme. Pure.
import type { Locale, LocalePref, Theme, ThemePref } from './types';

const CATALOG_PATH = /^\.\/messages\/([a-z]{2}(?:-[A-Z]{2})?)\/([a-z]+\/[a-z0-9-]+)\.json$/;

// The locale and namespace of a catalog file path, or null when the path is not a catalog's.
export function parseCatalogPath(path: string): { locale: string; namespace: string } | null {
  const m = CATALOG_PATH.exec(path);
  return m ? { locale: m[1]!, namespace: m[2]! } : null;
}

// The distinct locales of the catalog paths, sorted.
export function offeredLocales(paths: readonly string[]): string[] {
  const found = new Set<string>();
  for (const p of paths) {
    const parsed = parseCatalogPath(p);
    if (parsed) found.add(parsed.locale);
  }
  return [...found].sort();
}

// What the secondary windows want: the main window's stored choice, else the system's.
export function secondaryWantedLocale(stored: string | null): LocalePref {
  return stored === 'es' || stored === 'en' ? stored : 'system';
}

export function resolveLocale(wanted: string, browserLanguage: string | undefined, offered: readonly string[]): Locale {
  const pick = (l: string): Locale => (offered.includes(l) && (l === 'es' || l === 'en') ? l : 'es');
  if (wanted === 'es' || wanted === 'en') return pick(wanted);
  if (wanted === 'system') {
    const first = (browserLanguage ?? '').toLowerCase().split('-')[0] ?? '';
    return pick(first);
  }
  return 'es';
}

export function storedTheme(stored: string | null): ThemePref {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

export function resolveTheme(wanted: ThemePref, systemPrefersDark: boolean): Theme {
  if (wanted === 'light' || wanted === 'dark') return wanted;
  return systemPrefersDark ? 'dark' : 'light';
}
