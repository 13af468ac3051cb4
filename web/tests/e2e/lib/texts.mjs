// The page's own catalog texts, so the suites find buttons and headings by what the user reads in
// whichever language the page resolved, without repeating the wording here.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const messages = join(import.meta.dirname, '..', '..', '..', 'src', 'messages');
const NAMES = { appName: 'Quilex', appTitle: 'Velmora Quilex' };

function load(path) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

function lookup(tree, key) {
  let node = tree;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

// Texts of one language: `common(key)` from the common namespace, `app(key)` from the application
// catalog, looked up in the order the page merges them (the application catalog's "common" part
// over the common catalog, each language over Spanish, the base). Message arguments other than the
// product names are left in place.
export function catalogTexts(lang) {
  const langs = lang === 'es' ? ['es'] : [lang, 'es'];
  const app = langs.map((l) => load(join(messages, l, 'quilex', 'app.json')));
  const common = langs.map((l) => load(join(messages, 'common', `${l}.json`)));
  const order = {
    common: [...app.map((t) => [t, 'common.']), ...common.map((t) => [t, ''])],
    app: app.map((t) => [t, '']),
  };
  const get = (which, key) => {
    for (const [tree, prefix] of order[which]) {
      const text = lookup(tree, prefix + key);
      if (text !== undefined)
        return text.replaceAll('{appName}', NAMES.appName).replaceAll('{appTitle}', NAMES.appTitle);
    }
    throw new Error(`no catalog text ${which}:${key} (${lang})`);
  };
  return { lang, common: (key) => get('common', key), app: (key) => get('app', key) };
}

// The texts of the language the page shows now.
export async function pageTexts(session) {
  const lang = await session.execute('return document.documentElement.lang;');
  if (lang !== 'es' && lang !== 'en') throw new Error(`page language not resolved yet: ${JSON.stringify(lang)}`);
  return catalogTexts(lang);
}
