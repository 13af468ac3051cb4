// Loading of the message catalogs: the common catalog is part of the main script, each language of
// the application catalog is a script of its own, fetched once when that language is first needed.
import { buildMessageSet, type MessageSet, type MessageTree } from './lib/catalog';
import { offeredLocales, parseCatalogPath } from './lib/locale';
import commonEs from './messages/common/es.json';
import commonEn from './messages/common/en.json';

const appFiles = import.meta.glob<{ default: MessageTree }>('./messages/*/quilex/app.json');
const commonTrees: Record<string, MessageTree> = { es: commonEs, en: commonEn };

export const OFFERED_LOCALES: readonly string[] = offeredLocales(Object.keys(appFiles));

const loaded = new Map<string, Promise<MessageTree>>();

function appTree(locale: string): Promise<MessageTree> {
  let p = loaded.get(locale);
  if (!p) {
    const path = Object.keys(appFiles).find((f) => {
      const parsed = parseCatalogPath(f);
      return parsed?.locale === locale && parsed.namespace === 'quilex/app';
    });
    // A language without a file counts as an empty tree.
    p = path ? appFiles[path]!().then((m) => m.default) : Promise.resolve({});
    p.catch(() => loaded.delete(locale));
    loaded.set(locale, p);
  }
  return p;
}

// Fetches a language's catalog ahead of need, so that loading it later finds it there.
export function preloadMessages(locale: string): void {
  appTree('es').catch(() => undefined);
  if (locale !== 'es') appTree(locale).catch(() => undefined);
}

export async function loadMessages(locale: string): Promise<MessageSet> {
  const es = await appTree('es');
  const overlay = locale === 'es' ? null : await appTree(locale);
  return buildMessageSet(
    locale,
    { es: commonTrees['es']!, overlay: locale === 'es' ? null : (commonTrees[locale] ?? null) },
    { es, overlay },
  );
}
