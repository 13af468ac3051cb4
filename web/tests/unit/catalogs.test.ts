import { describe, expect, it } from 'vitest';
import { IntlMessageFormat } from 'intl-messageformat';
import {
  buildMessageSet,
  flattenKeys,
  lookup,
  mergeTree,
  NS_APP,
  NS_COMMON,
  type MessageTree,
} from '../../src/lib/catalog';
import commonEn from '../../src/messages/common/en.json';
import commonEs from '../../src/messages/common/es.json';
import appEn from '../../src/messages/en/quilex/app.json';
import appEs from '../../src/messages/es/quilex/app.json';

const CATALOGS: [string, MessageTree, MessageTree][] = [
  ['common', commonEs, commonEn],
  ['app', appEs, appEn],
];

describe('catalog files', () => {
  it.each(CATALOGS)('%s: Spanish and English hold the same keys', (_name, es, en) => {
    expect(flattenKeys(en)).toEqual(flattenKeys(es));
  });

  it.each(CATALOGS)('%s: every message parses in both languages', (_name, es, en) => {
    for (const [locale, tree] of [
      ['es', es],
      ['en', en],
    ] as const) {
      for (const key of flattenKeys(tree)) {
        expect(() => new IntlMessageFormat(lookup(tree, key)!, locale), `${locale} ${key}`).not.toThrow();
      }
    }
  });
});

describe('message formats', () => {
  const leaves = (tree: MessageTree) => flattenKeys(tree).map((key) => lookup(tree, key)!);
  const count = (tree: MessageTree, pattern: RegExp) => leaves(tree).filter((text) => pattern.test(text)).length;
  const SELECT = /\{\s*\w+\s*,\s*select\s*,/;
  const TAG = /<(kbd|strong|mark|bold)>/;
  it.each([
    ['app es', 5, 5, appEs],
    ['app en', 5, 5, appEn],
    ['common es', 0, 0, commonEs],
    ['common en', 0, 0, commonEn],
  ] as [string, number, number, MessageTree][])(
    '%s: %i messages use select and %i use tags',
    (_name, select, tags, tree) => {
      expect([count(tree, SELECT), count(tree, TAG)]).toEqual([select, tags]);
    },
  );

  // "See the # readings" needs the count inside a plural to show the number rather than a "#", so it
  // is the one plural beyond the other 22 application messages.
  const PLURAL = /\{\s*\w+\s*,\s*plural\s*,/;
  it.each([
    ['app es', 23, appEs],
    ['app en', 23, appEn],
    ['common es', 1, commonEs],
    ['common en', 1, commonEn],
  ] as [string, number, MessageTree][])('%s: %i messages use plural', (_name, plural, tree) => {
    expect(count(tree, PLURAL)).toBe(plural);
  });

  it.each([
    ['en', 'reading.hideNote', 'The main window hides while you read. To end the reading press <kbd>{keys}</kbd>.'],
    ['es', 'practice.stopBody', 'Pulsa <kbd>{keys}</kbd> o el botón de parar para terminar la lectura.'],
  ] as const)('%s %s carries its key cap', (locale, key, text) => {
    expect(lookup(locale === 'en' ? appEn : appEs, key)).toBe(text);
  });
});

describe('message set', () => {
  const sets = {
    es: buildMessageSet('es', { es: commonEs, overlay: null }, { es: appEs, overlay: null }),
    en: buildMessageSet('en', { es: commonEs, overlay: commonEn }, { es: appEs, overlay: appEn }),
  };
  const format = (
    locale: 'es' | 'en',
    ns: typeof NS_APP | typeof NS_COMMON,
    key: string,
    values?: Record<string, string | number>,
  ) => new IntlMessageFormat(lookup(sets[locale][ns], key)!, locale).format(values) as string;

  it.each([
    ['en', 'library.words', { count: 1 }, '1 word'],
    ['en', 'library.words', { count: 3 }, '3 words'],
    ['es', 'library.words', { count: 1 }, '1 palabra'],
    ['es', 'library.words', { count: 3 }, '3 palabras'],
    ['en', 'proposal.summary', { count: 0 }, 'No change will be applied.'],
    ['en', 'proposal.summary', { count: 1 }, '1 change will be applied.'],
    ['es', 'proposal.summary', { count: 0 }, 'No se aplicará ningún cambio.'],
    ['es', 'proposal.summary', { count: 2 }, 'Se aplicarán 2 cambios.'],
    [
      'en',
      'reading.monitorLine',
      { name: 'DP-1', width: 1920, height: 1080, hz: 'none' },
      'DP-1 · 1920×1080 · rate not reported',
    ],
    ['en', 'reading.monitorLine', { name: 'DP-1', width: 1920, height: 1080, hz: 60 }, 'DP-1 · 1920×1080 · 60 Hz'],
    [
      'es',
      'reading.monitorLine',
      { name: 'DP-1', width: 1920, height: 1080, hz: 'none' },
      'DP-1 · 1920×1080 · frecuencia no informada',
    ],
    ['es', 'reading.sectionOf', { current: 2, total: 5 }, '2/5'],
    ['en', 'reading.sectionOf', { current: 2, total: 5 }, '2/5'],
    ['en', 'library.allReadings', { count: 3 }, 'See the 3 readings'],
    ['es', 'library.allReadings', { count: 3 }, 'Ver las 3 lecturas'],
    ['en', 'home.activityDays', { count: 1 }, 'You read on 1 day out of the last 14'],
    ['es', 'home.activityDays', { count: 3 }, 'Leíste 3 días de los últimos 14'],
    ['en', 'home.hoursMinutes', { hours: 1, minutes: 2 }, '1 h 2 min'],
    ['en', 'practice.voiceMissing', { language: 'en' }, 'The English voice model is not downloaded'],
    ['es', 'practice.voiceReady', { language: 'es' }, 'Modelo de voz en español listo'],
    ['en', 'frame.closeToTray', {}, 'Close (Quilex stays in the tray)'],
    ['es', 'frame.closeToTray', {}, 'Cerrar (Quilex sigue en la bandeja)'],
  ] as const)('%s %s %j reads %s', (locale, key, values, text) => {
    expect(format(locale, NS_APP, key, values)).toBe(text);
  });

  it.each([
    ['en', NS_APP, 'nav.feedback', 'Send feedback'],
    ['en', NS_COMMON, 'nav.feedback', 'Send feedback'],
    ['es', NS_COMMON, 'nav.feedback', 'Enviar comentarios'],
    ['en', NS_COMMON, 'privacy.feedback.categories.problem', 'Problem'],
    ['en', NS_COMMON, 'privacy.feedback.categories.idea', 'Idea'],
    ['en', NS_COMMON, 'privacy.feedback.categories.missing_feature', 'Missing feature'],
    ['es', NS_COMMON, 'privacy.feedback.categories.problem', 'Problema'],
    ['es', NS_COMMON, 'privacy.feedback.categories.idea', 'Idea'],
    ['es', NS_COMMON, 'privacy.feedback.categories.missing_feature', 'Función que falta'],
  ] as const)('%s %s %s reads %s', (locale, ns, key, text) => {
    expect(format(locale, ns, key)).toBe(text);
  });

  it('replaces the product names in the common catalog only', () => {
    expect(format('en', NS_COMMON, 'frame.closeToTray')).toBe('Close (Quilex stays in the tray)');
    expect(format('es', NS_COMMON, 'account.update.title')).toBe('Actualiza Velmora Quilex');
    expect(JSON.stringify(sets.en[NS_COMMON])).not.toMatch(/\{app(Name|Title)\}/);
  });

  it('shows the Spanish text for a key the English overlay lacks', () => {
    const merged = mergeTree({ a: { b: 'uno', c: 'dos' } }, { a: { b: 'one' } });
    expect(merged).toEqual({ a: { b: 'one', c: 'dos' } });
  });

  it('lets the application override kit texts through its "common" member', () => {
    const set = buildMessageSet(
      'es',
      { es: { x: 'kit {appName}' }, overlay: null },
      { es: { common: { x: 'app {appName}' } }, overlay: null },
    );
    expect(set[NS_COMMON]).toEqual({ x: 'app Quilex' });
  });
});

describe('one word for one thing', () => {
  const texts = (tree: MessageTree) => JSON.stringify(tree);
  it.each([
    ['es', [commonEs, appEs], /\bordenador/i],
    ['en', [commonEn, appEn], /\blicences?\b/i],
    // The reader at the top of the screen is "la franja" wherever it is named (English says "strip").
    ['es', [commonEs, appEs], /\btiras?\b/i],
  ] as const)('%s never says %s', (_lang, trees, word) => {
    for (const tree of trees) expect(texts(tree)).not.toMatch(word);
  });
});
