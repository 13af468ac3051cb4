import { describe, expect, it } from 'vitest';
import {
  barScale,
  consentsToSave,
  deckMove,
  deviceReady,
  offeredDownloadPercent,
  finishedPrefs,
  highestNewsId,
  introMark,
  licenseMatches,
  micLevel,
  modelCredits,
  newsToShow,
  offeredModels,
  placeCard,
  within,
  practiceLang,
  profileMicrophone,
  setupDone,
  sizeText,
  speakingRun,
  welcomeSkip,
  type DeckSlide,
  type WelcomeOutcome,
} from '../../src/lib/onboarding';
import { DEFAULT_PREFS } from '../../src/lib/defaults';
import { catalogOf as readCatalog, planOf } from '../../src/lib/models';
import { parseScript } from '../../src/lib/readerLines';
import appEn from '../../src/messages/en/quilex/app.json';
import appEs from '../../src/messages/es/quilex/app.json';

const entry = (
  id: string,
  tier: string,
  language: string | null,
  totalBytes: number,
  state = 'missing',
  credit = '',
) => ({ id, tier, language, totalBytes, status: { state }, downloading: false, credit });

const catalogOf = (list: unknown[]) => readCatalog(list) ?? [];

describe('slide decks', () => {
  const slides: DeckSlide[] = [
    { id: 'hello', group: 'meet' },
    { id: 'privacy', group: 'setup' },
    { id: 'device', group: 'setup', ready: false },
    { id: 'mic', group: 'setup' },
    { id: 'done', group: 'setup' },
  ];
  it.each([
    [0, 1, 1, false],
    [0, 4, 2, true], // forward stops at the slide that is not ready
    [2, 3, 2, true],
    [3, 0, 0, false], // back is always allowed
    [2, 2, 2, false],
    [1, 99, 2, true],
    [1, -5, 0, false],
  ])('from %i towards %i lands on %i (blocked %s)', (from, to, index, blocked) => {
    expect(deckMove(slides, from, to)).toEqual({ index, blocked });
  });

  it('skips from the introduction to the set-up, then towards a blocking slide, else finishes', () => {
    expect(welcomeSkip(slides, 0)).toEqual({ finish: false, target: 1 });
    expect(welcomeSkip(slides, 1)).toEqual({ finish: false, target: 4 });
    // The move towards the summary stops at the slide that is not ready.
    expect(deckMove(slides, 1, 4)).toEqual({ index: 2, blocked: true });
    // On the summary, past the slide that is not ready, it leads out.
    expect(welcomeSkip(slides, 4)).toEqual({ finish: true });
    const ready = slides.map((s) => ({ ...s, ready: true }));
    expect(welcomeSkip(ready, 1)).toEqual({ finish: true });
  });

  it('marks the introduction seen once the third slide was reached, and never unmarks it', () => {
    expect(introMark(null, false)).toBe('skipped');
    expect(introMark('skipped', true)).toBe('seen');
    expect(introMark('seen', false)).toBe('seen');
  });
});

describe('device slide', () => {
  it.each([
    [1_250_000_000, 'en', '1.25 GB'],
    [1_250_000_000, 'es', '1,25 GB'],
    [980_000_000, 'en', '980 MB'],
    [980_000_000, 'es', '980 MB'],
    [980_400_000, 'en', '980 MB'],
    [999_400_000, 'en', '999 MB'],
    [999_600_000, 'en', '1,000 MB'], // rounded after the choice of unit
    [998_200_000, 'en', '998 MB'],
    [500_000, 'en', '1 MB'],
    [499_999, 'en', '0 MB'],
    [1_000_000_000, 'en', '1.00 GB'],
    [131_663_316, 'es', '132 MB'],
    [12_345_678_901, 'en', '12.35 GB'],
    [12_345_678_901, 'es', '12,35 GB'],
    [0, 'en', '0 MB'],
  ])('%i bytes in %s reads %s', (bytes, locale, text) => {
    expect(sizeText(bytes, locale)).toBe(text);
  });

  const catalog = catalogOf([
    entry('fastconformer-es', 'live', 'es', 100),
    entry('fastconformer-en', 'live', 'en', 100, 'unavailable'),
    entry('parakeet-v3', 'accurate', null, 600),
    entry('gemma-4-e2b', 'assistant', null, 300),
  ]);
  const plan = planOf({
    hardware: { ramBytes: 16 * 1024 ** 3, gpus: [] },
    gpu: null,
    disabled: null,
    recommended: 'gemma-4-e2b',
    allowed: ['gemma-4-e2b'],
  });
  const ids = (list: { id: string }[]) => list.map((m) => m.id);

  it('offers the speech model the reading of the language uses: the multilingual one for English here', () => {
    expect(ids(offeredModels(catalog, 'es', plan))).toEqual(['fastconformer-es', 'gemma-4-e2b']);
    expect(ids(offeredModels(catalog, 'en', plan))).toEqual(['parakeet-v3', 'gemma-4-e2b']);
    expect(
      ids(
        offeredModels(
          catalog,
          'en',
          planOf({ hardware: {}, disabled: 'not_enough_ram', recommended: null, allowed: [] }),
        ),
      ),
    ).toEqual(['parakeet-v3']);
    expect(ids(offeredModels(catalog, 'es', null))).toEqual(['fastconformer-es']);
    // Installed, the model the reading already uses is the one shown.
    const withParakeet = catalog.map((m) => (m.id === 'parakeet-v3' ? { ...m, state: 'installed' as const } : m));
    expect(ids(offeredModels(withParakeet, 'es', null))).toEqual(['parakeet-v3']);
    // A plan whose answer does not read offers no assistant model.
    expect(
      ids(
        offeredModels(
          catalog,
          'es',
          planOf({ hardware: { ramBytes: NaN }, disabled: 'no_gpu', recommended: 'gemma-4-e2b' }),
        ),
      ),
    ).toEqual(['fastconformer-es']);
  });

  it('never offers an entry the catalogue does not know', () => {
    const odd = catalogOf([
      { id: 'x', tier: 'other', language: 'es', status: { state: 'weird' }, totalBytes: -5 },
      entry('y', 'live', 'es', 10, 'weird'),
    ]);
    expect(odd).toEqual([
      { id: 'y', tier: 'live', language: 'es', totalBytes: 10, downloading: false, state: 'missing', credit: '' },
    ]);
    expect(catalogOf('not a list' as unknown as unknown[])).toEqual([]);
  });

  it('counts installed models whole and keeps the downloaded bytes within each model', () => {
    const offered = offeredModels(catalog, 'es', plan);
    expect(offeredDownloadPercent(offered, {})).toBe(0);
    expect(offeredDownloadPercent(offered, { 'fastconformer-es': 50, 'gemma-4-e2b': 100 })).toBe(37);
    expect(offeredDownloadPercent(offered, { 'fastconformer-es': 500, 'gemma-4-e2b': 300 })).toBe(100);
    expect(offeredDownloadPercent(offered, { 'fastconformer-es': -5 })).toBe(0);
    expect(offeredDownloadPercent([{ ...offered[0]!, state: 'installed' }, offered[1]!], {})).toBe(25);
    expect(
      offeredDownloadPercent(
        offered.map((m) => ({ ...m, totalBytes: 0 })),
        {},
      ),
    ).toBe(0);
  });

  it('is ready when the reading of the language has its model, a download started or one is in progress', () => {
    const install = (id: string) => catalog.map((m) => (m.id === id ? { ...m, state: 'installed' as const } : m));
    expect(deviceReady(catalog, 'es', false, 2)).toBe(false);
    expect(deviceReady(catalog, 'es', true, 2)).toBe(true);
    expect(
      deviceReady(
        catalog.map((m) => (m.id === 'parakeet-v3' ? { ...m, downloading: true } : m)),
        'es',
        false,
        2,
      ),
    ).toBe(true);
    expect(deviceReady(install('fastconformer-es'), 'es', false, 2)).toBe(true);
    // The Spanish live model does not read English; the multilingual one does.
    expect(deviceReady(install('fastconformer-es'), 'en', false, 2)).toBe(false);
    expect(deviceReady(install('parakeet-v3'), 'en', false, 2)).toBe(true);
    expect(deviceReady(install('gemma-4-e2b'), 'es', false, 2)).toBe(false);
    // Nothing this build can download: the slide does not hold the welcome forever.
    expect(
      deviceReady(
        catalog.map((m) => ({ ...m, state: 'unavailable' as const })),
        'es',
        false,
        0,
      ),
    ).toBe(true);
  });
});

describe('microphone test', () => {
  it.each([
    [null, 0],
    [-120, 0],
    [-60, 0],
    [-35, 0.5],
    [-10, 1],
    [0, 1],
    [Number.NaN, 0],
  ])('level of %s dBFS is %s', (dbfs, level) => {
    expect(micLevel(dbfs)).toBeCloseTo(level);
  });

  it('hears after five speaking reports in a row only', () => {
    const run = (events: boolean[]) => events.reduce((n, s) => speakingRun(n, s), 0);
    expect(run([true, true, true, true, false])).toBe(0);
    expect(run([true, true, true, true, false, true])).toBe(1);
    expect(run([true, true, true, true, true])).toBe(5);
  });

  it('scales the bars between 0.15 and 1', () => {
    expect(barScale(0, 3)).toBe(0.15);
    expect(barScale(1, 0)).toBeCloseTo(0.55);
    expect(barScale(2, 1)).toBe(1);
  });
});

describe('finishing the welcome', () => {
  const base: WelcomeOutcome = {
    withIntro: true,
    privacyReached: true,
    introReached: false,
    edited: null,
    privacy: null,
    heard: false,
    profileId: 11,
  };
  const decided = {
    configured: true,
    decided: true,
    usageStats: true,
    errorReports: false,
    surveys: false,
    noticeVersion: null,
    analyticsId: null,
  };
  it('sends the consents only when they were never decided or were changed', () => {
    expect(consentsToSave(base)).toEqual({ usage: false, errors: false, surveys: false });
    expect(consentsToSave({ ...base, privacy: decided })).toBeNull();
    expect(
      consentsToSave({ ...base, privacy: decided, edited: { usage: false, errors: true, surveys: false } }),
    ).toEqual({ usage: false, errors: true, surveys: false });
    expect(consentsToSave({ ...base, privacyReached: false })).toBeNull();
    expect(consentsToSave({ ...base, privacyReached: false, withIntro: false })).toEqual({
      usage: false,
      errors: false,
      surveys: false,
    });
  });
  it('stores the results in the preferences', () => {
    const p = finishedPrefs({ ...DEFAULT_PREFS }, { ...base, heard: true, introReached: true }, null);
    expect([p.welcomeSeen, p.activeProfile, p.setupMic, p.setupProtection]).toEqual([1, 11, true, true]);
    expect(finishedPrefs({ ...DEFAULT_PREFS, activeProfile: 3 }, base, 'seen')).toMatchObject({
      activeProfile: 3,
      setupMic: false,
      setupProtection: true,
    });
    expect(finishedPrefs({ ...DEFAULT_PREFS }, base, 'skipped').setupProtection).toBe(false);
  });
});

describe('frame onboarding', () => {
  it('counts readings for the microphone step too', () => {
    const done = setupDone({
      setupMic: false,
      setupProtection: false,
      sessions: 3,
      speechReady: false,
      calibrated: false,
    });
    expect(done).toEqual({ mic: true, voice: false, calibration: false, protection: false, reading: true });
  });

  const view = { width: 1280, height: 800 };
  it.each([
    [{ left: 100, top: 100, width: 200, height: 40 }, view, 'right', 316, 100],
    [{ left: 900, top: 50, width: 300, height: 40 }, view, 'below', 900, 106],
    [{ left: 600, top: 700, width: 600, height: 60 }, view, 'above', 600, 494],
    [{ left: 900, top: 100, width: 300, height: 650 }, view, 'left', 544, 100],
    [{ left: 10, top: 700, width: 200, height: 90 }, view, 'right', 226, 598],
  ] as const)('card for %j goes %s', (spot, v, side, left, top) => {
    expect(placeCard(spot, v)).toEqual({ side, left, top });
  });

  it.each([
    [
      { left: 100, top: 100, width: 200, height: 40 },
      { left: 100, top: 100, width: 200, height: 40 },
    ],
    [
      { left: 224, top: 36, width: 1064, height: 164 },
      { left: 224, top: 36, width: 1054, height: 164 },
    ],
    [
      { left: -8, top: -8, width: 100, height: 900 },
      { left: 2, top: 2, width: 90, height: 796 },
    ],
  ])('spot %j within the window is %j', (spot, cut) => {
    expect(within(spot, view, 2)).toEqual(cut);
  });

  it('shows the newest news above the seen one', () => {
    const news = [
      { id: 1, since: '0.1.0', key: 'practice', action: 'practice' },
      { id: 2, since: '0.1.1', key: 'other', action: 'none' },
    ];
    expect(newsToShow(news, 0)?.id).toBe(2);
    expect(newsToShow(news, 2)).toBeNull();
    expect(highestNewsId(news)).toBe(2);
  });

  it('picks the practice language and microphone', () => {
    expect(['en', 'en-GB', 'es', 'ES-mx', 'fr', 'esperanto'].map(practiceLang)).toEqual([
      'en',
      'en',
      'es',
      'es',
      'en',
      'en',
    ]);
    const devices = [
      { id: 'pulse:a', name: 'A', isDefault: false },
      { id: 'pulse:b', name: 'B', isDefault: true },
    ];
    expect(profileMicrophone(devices, null)?.id).toBe('pulse:b');
    expect(profileMicrophone(devices, 'pulse:a')?.id).toBe('pulse:a');
    expect(profileMicrophone(devices, 'pulse:gone')).toBeNull();
  });

  it.each([
    ['es', appEs.practice.script],
    ['en', appEn.practice.script],
  ])('the %s practice script reaches the reader with its emphasis and no stray asterisks', (_, script) => {
    const lines = parseScript(script);
    expect(lines.flatMap((l) => l.runs.filter((r) => r.bold))).toHaveLength(2);
    expect(lines.some((l) => l.text.includes('*'))).toBe(false);
  });
});

describe('licences', () => {
  const pkgs = [
    { name: 'react', version: '19', license: 'MIT', home: '' },
    { name: 'react-dom', version: '19', license: 'MIT', home: '' },
    { name: 'libsecret', version: '0.20', license: 'LGPL-2.1+', home: '' },
    { name: 'lucide-react', version: '1', license: 'ISC', home: '' },
  ];
  it.each([
    ['', ['react', 'react-dom', 'libsecret', 'lucide-react']],
    ['React', ['react', 'react-dom', 'lucide-react']],
    ['react mit', ['react', 'react-dom']],
    ['  MIT   react-dom ', ['react-dom']],
    ['lgpl react', []],
  ])('query %j matches %j', (query, names) => {
    expect(pkgs.filter((p) => licenseMatches(p, query)).map((p) => p.name)).toEqual(names);
  });

  it('lists each model credit once, in catalogue order, without empty ones', () => {
    const catalog = catalogOf([
      entry('a', 'live', 'es', 1, 'missing', 'X'),
      entry('b', 'live', 'en', 1, 'missing', ''),
      entry('c', 'accurate', null, 1, 'missing', 'Y'),
      entry('d', 'accurate', null, 1, 'missing', 'X'),
    ]);
    expect(modelCredits(catalog)).toEqual(['X', 'Y']);
  });
});
