// Browser tests of the slide decks, the setup checklist, the guided tour, the practice reading, the
// news card and the help menu with its dialogs, registered by run.mjs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const PRACTICE_TEXT = JSON.parse(
  readFileSync(new URL('../../src/messages/es/quilex/app.json', import.meta.url), 'utf8'),
).practice.script;

const MB = 1_000_000;
const model = (id, tier, language, totalBytes, state = 'missing', credit = '') => ({
  id,
  tier,
  language,
  totalBytes,
  status: { state },
  downloading: false,
  credit,
});
const CATALOG = [
  model(
    'fastconformer-es',
    'live',
    'es',
    131_663_316,
    'missing',
    'NVIDIA stt_es_fastconformer_hybrid_large_pc, CC-BY-4.0',
  ),
  model(
    'fastconformer-en',
    'live',
    'en',
    131_663_924,
    'unavailable',
    'NVIDIA stt_en_fastconformer_hybrid_large_pc, CC-BY-4.0',
  ),
  model('parakeet-v3', 'accurate', null, 670_478_772, 'missing', 'NVIDIA parakeet-tdt-0.6b-v3, CC-BY-4.0'),
  model('gemma-4-e2b', 'assistant', null, 1_250_000_000, 'missing', 'Google Gemma 4, Apache-2.0'),
];
const PLAN = {
  hardware: { ramBytes: 16 * 1024 ** 3, gpus: [] },
  disabled: null,
  recommended: 'gemma-4-e2b',
  allowed: ['gemma-4-e2b'],
  gpu: null,
};
const SMALL_PLAN = {
  hardware: { ramBytes: 8 * 1024 ** 3, gpus: [] },
  disabled: 'not_enough_ram',
  recommended: null,
  allowed: [],
  gpu: null,
};
const DEVICES = [
  { id: 'pulse:usb', name: 'USB microphone', isDefault: true },
  { id: 'pulse:desk', name: 'Desk microphone', isDefault: false },
];

export default function register({ test, openPage, calls, baseAnswers, prefs, profiles, account, privacy, outDir }) {
  const shot = async (
    page,
    name,
    sizes = [
      [1280, 800],
      [900, 700],
    ],
  ) => {
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: join(outDir, `${name}-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  };
  const slide = (page) => page.locator('.qx-deck-main').getAttribute('data-slide');
  const welcomeAnswers = (over = {}) =>
    baseAnswers({
      prefs_get: { ...prefs, welcomeSeen: 0, activeProfile: 11 },
      privacy_status: privacy(false),
      model_list: CATALOG,
      ai_plan: PLAN,
      audio_devices: DEVICES,
      privacy_save: { ...privacy(true), usageStats: true },
      ...over,
    });

  test('introduction: keys, dots and the sign-in button; every slide at both sizes', async () => {
    const { page, context, errors } = await openPage('', {
      answers: baseAnswers({ account_status: account('signed_out') }),
    });
    await page.getByRole('heading', { name: 'Lee sin apartar la mirada' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Atrás' }).isDisabled(), true);
    // A disabled arrow must not look like one that moves.
    const opacity = (name) =>
      page.getByRole('button', { name, exact: true }).evaluate((b) => Number(getComputedStyle(b).opacity));
    assert.deepEqual([await opacity('Atrás'), await opacity('Siguiente')], [0.5, 1]);
    const dots = page.locator('.qx-deck-dot');
    assert.equal(await dots.count(), 5);
    assert.equal(await dots.nth(1).getAttribute('aria-label'), '2 de 5: Cómo funciona');
    for (const id of ['hello', 'how', 'others', 'prepare', 'scripts']) {
      assert.equal(await slide(page), id);
      await shot(page, `intro-${id}`);
      await page.keyboard.press('ArrowRight');
    }
    assert.equal(await slide(page), 'scripts');
    assert.equal(await page.locator('.qx-deck-skip').count(), 0);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await slide(page), 'prepare');
    await page.keyboard.press('ArrowRight');
    await page.getByRole('button', { name: 'Crea una cuenta o inicia sesión' }).click();
    await page.getByRole('heading', { name: 'Inicia sesión en Velmora' }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.welcomeIntro')), 'seen');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('introduction: the others slide shows the strip in what others see and never says it is hidden, both languages', async () => {
    const cases = [
      [
        'es',
        {
          shown: 'Con la franja',
          hint: 'Los demás ven la franja de lectura en tu pantalla compartida.',
          unavailable: 'No disponible en este sistema',
          hidden: ['No visible', 'Los demás solo ven tu presentación.', 'Sin la franja'],
        },
      ],
      [
        'en',
        {
          shown: 'Strip included',
          hint: 'Others see the reading strip on your shared screen.',
          unavailable: 'Not available on this system',
          hidden: ['Not visible', 'Others see only your presentation.', 'Strip left out'],
        },
      ],
    ];
    for (const [locale, texts] of cases) {
      const { page, context, errors } = await openPage('', {
        answers: baseAnswers({ prefs_get: { ...prefs, locale }, account_status: account('signed_out') }),
      });
      await page.locator('.qx-deck-main[data-slide="hello"]').waitFor();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      await page.locator('.qx-deck-main[data-slide="others"]').waitFor();
      const main = page.locator('.qx-deck-main');
      const demo = main.getByRole('switch');
      assert.equal(await demo.getAttribute('aria-checked'), 'true', locale);
      assert.equal(await demo.isDisabled(), true, locale);
      await main.locator('.qx-sim-share.is-shown .qx-sim-strip').waitFor();
      const text = await main.innerText();
      for (const wanted of [texts.shown, texts.hint, texts.unavailable])
        assert.ok(text.includes(wanted), `${locale}: "${wanted}" missing`);
      for (const hidden of texts.hidden) assert.ok(!text.includes(hidden), `${locale}: "${hidden}" shown`);
      await demo.click({ force: true });
      assert.equal(await demo.getAttribute('aria-checked'), 'true', locale);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('introduction: pressing Next by keyboard up to the last slide leaves the focus on its sign-in button', async () => {
    const { page, context, errors } = await openPage('', {
      answers: baseAnswers({ account_status: account('signed_out') }),
    });
    await page.getByRole('heading', { name: 'Lee sin apartar la mirada' }).waitFor();
    await page.getByRole('button', { name: 'Siguiente', exact: true }).focus();
    for (let i = 0; i < 4; i++) await page.keyboard.press('Enter');
    assert.equal(await slide(page), 'scripts');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Crea una cuenta o inicia sesión');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Inicia sesión en Velmora' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('welcome: device slide blocks until a download starts; sizes, percent, failure and finishing', async () => {
    const { page, context, errors } = await openPage(
      '',
      {
        answers: welcomeAnswers({
          model_download: { __byArg: 'id', values: { 'fastconformer-es': null }, missing: 'network' },
        }),
      },
      { storage: { 'velmora.welcomeIntro': 'skipped' } },
    );
    // After an introduction that was skipped, the set-up part starts at once.
    await page.getByRole('heading', { name: 'Tú decides qué se comparte' }).waitFor();
    assert.equal(await page.locator('.qx-deck-dot').count(), 4);
    await shot(page, 'welcome-privacy');
    await page.getByText('Estadísticas de uso').click();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    // Forward stops at the device slide with the warning.
    await page.getByText('Descarga primero el modelo de voz').waitFor();
    assert.equal(await slide(page), 'device');
    assert.equal(await page.locator('.qx-deck-main').getAttribute('data-blocked'), 'true');
    await page.keyboard.press('ArrowRight');
    assert.equal(await slide(page), 'device');
    // The Spanish live model and the recommended assistant.
    assert.deepEqual(await page.locator('.qx-device-model').evaluateAll((r) => r.map((x) => x.dataset.model)), [
      'fastconformer-es',
      'gemma-4-e2b',
    ]);
    await page.getByText('132 MB').waitFor();
    await page.getByText('1,25 GB').first().waitFor();
    await page.getByText('Memoria: 16 GB').waitFor();
    await shot(page, 'welcome-device');
    await page.getByRole('button', { name: 'Descargar 1,38 GB' }).click();
    await page.evaluate(() =>
      window.__emit('model-progress', { id: 'gemma-4-e2b', downloaded: 500 * 1_000_000, total: 1_250_000_000 }),
    );
    await page.getByText('40 % · 500 MB de 1,25 GB').waitFor();
    // The first model went through; the second fails and stops the series.
    await page
      .getByText(
        'Se cortó la conexión. Inténtalo de nuevo: la descarga sigue donde se quedó. Puedes descargarlo más tarde en Ajustes > Modelos.',
      )
      .waitFor();
    assert.deepEqual(
      (await calls(page, 'model_download')).map((c) => c.args.id),
      ['fastconformer-es', 'gemma-4-e2b'],
    );
    await shot(page, 'welcome-device-error');
    // The failure text asks to try again: the button is there for it.
    await page.getByRole('button', { name: /^Descargar / }).waitFor();
    // A download was started: the slide no longer blocks.
    await page.keyboard.press('ArrowRight');
    assert.equal(await slide(page), 'mic');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'audio_start'));
    assert.deepEqual((await calls(page, 'audio_start')).at(-1).args, { deviceId: null });
    const level = (dbfs, speaking) =>
      page.evaluate((p) => window.__emit('audio-level', p), { dbfs, speaking, dropped: 0 });
    for (let i = 0; i < 4; i++) await level(-20, true);
    await level(-70, false);
    await level(-20, true);
    await page.getByText('Di algo en voz alta…').waitFor();
    assert.equal(await page.locator('.qx-mic-meter').getAttribute('data-level'), '0.80');
    for (let i = 0; i < 4; i++) await level(-20, true);
    await page.getByText('Te oímos bien').waitFor();
    await shot(page, 'welcome-mic');
    // Another microphone clears heard, is stored in the profile and restarts the test.
    await page.getByRole('combobox', { name: 'Micrófono' }).selectOption('pulse:desk');
    await page.getByText('Di algo en voz alta…').waitFor();
    assert.equal((await calls(page, 'profile_update')).at(-1).args.data.deviceId, 'pulse:desk');
    await page.waitForFunction(
      () => window.__calls.filter((c) => c.name === 'audio_start').at(-1).args.deviceId === 'pulse:desk',
    );
    for (let i = 0; i < 5; i++) await level(-25, true);
    await page.getByText('Te oímos bien').waitFor();
    await page.keyboard.press('ArrowRight');
    assert.equal(await slide(page), 'done');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'audio_stop'));
    await page.getByText('Compartes lo que permitiste').waitFor();
    await page.getByText('Desk microphone').waitFor();
    // The device slide was ready once the download started: its row is done, failure or not.
    assert.equal(await page.locator('.qx-done-row[data-row="models"]').getAttribute('class'), 'qx-done-row is-done');
    await shot(page, 'welcome-done');
    await page.getByRole('button', { name: 'Ir a Quilex' }).click();
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    assert.deepEqual((await calls(page, 'privacy_save')).at(-1).args, {
      usageStats: true,
      errorReports: false,
      surveys: false,
    });
    const stored = (await calls(page, 'prefs_set')).find((c) => c.args.prefs.welcomeSeen === 1).args.prefs;
    assert.equal(stored.setupMic, true);
    assert.equal(stored.setupProtection, false);
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.welcomeIntro')), 'skipped');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('slides in wide windows: what floats over an illustration stays inside it', async () => {
    // The floating pieces of the current slide that stand out of its picture, by name.
    const outside = (page) =>
      page.evaluate(() => {
        const stage = document.querySelector('.qx-slide-stage');
        const art = stage?.querySelector('.qx-slide-art, .qx-sim-share');
        if (!art) return [];
        const a = art.getBoundingClientRect();
        return [
          ...stage.querySelectorAll('.qx-slide-chips, .qx-sim-notes, .qx-sim-file, .qx-device-card, .qx-sim-strip'),
        ]
          .filter((el) => {
            const r = el.getBoundingClientRect();
            return r.left < a.left - 0.5 || r.right > a.right + 0.5 || r.top < a.top - 0.5 || r.bottom > a.bottom + 0.5;
          })
          .map((el) => `${el.className} "${el.textContent.slice(0, 24)}"`);
      });
    const decks = [
      {
        answers: baseAnswers({ prefs_get: { ...prefs, locale: 'en' }, account_status: account('signed_out') }),
        storage: {},
        slides: 5,
      },
      {
        answers: welcomeAnswers({ prefs_get: { ...prefs, locale: 'en', welcomeSeen: 0, activeProfile: 11 } }),
        storage: { 'velmora.welcomeIntro': 'skipped' },
        slides: 4,
      },
    ];
    for (const [width, height] of [
      [1280, 800],
      [1600, 900],
      [1120, 800],
    ]) {
      for (const deck of decks) {
        const { page, context } = await openPage('', { answers: deck.answers }, { storage: deck.storage });
        await page.setViewportSize({ width, height });
        await page.locator('.qx-deck-main').waitFor();
        for (let i = 0; i < deck.slides; i++) {
          if (i > 0) await page.getByRole('button', { name: 'Next', exact: true }).last().click();
          await page.waitForTimeout(50);
          const id = await slide(page);
          assert.deepEqual(await outside(page), [], `${id} at ${width}×${height}`);
          if (width === 1280 && ['hello', 'prepare', 'device'].includes(id))
            await shot(page, `slide-art-${id}`, [
              [1280, 800],
              [1600, 900],
            ]);
        }
        await context.close();
      }
    }
  });

  test("welcome by keyboard: the download's end and the summary give the keyboard to the slide's main button", async () => {
    const speechOnly = [CATALOG[0]];
    const { page, context } = await openPage(
      '',
      { answers: welcomeAnswers({ model_list: speechOnly, ai_plan: SMALL_PLAN, model_download: { __hold: true } }) },
      { storage: { 'velmora.welcomeIntro': 'skipped' } },
    );
    await page.getByRole('heading', { name: 'Tú decides qué se comparte' }).waitFor();
    const focused = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        return `${a?.closest('header, main, footer')?.tagName ?? ''} ${a?.textContent || a?.getAttribute('aria-label') || a?.tagName}`;
      });
    await page.keyboard.press('ArrowRight');
    assert.equal(await slide(page), 'device');
    await page.getByRole('button', { name: 'Descargar 132 MB' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__held.length === 1);
    // Ended with a failure: the button that tries again has the keyboard.
    await page.evaluate(() => window.__settle(0, undefined, 'network'));
    await page.getByRole('button', { name: 'Descargar 132 MB' }).waitFor();
    assert.equal(await focused(), 'MAIN Descargar 132 MB');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__held.length === 2);
    await page.evaluate(
      (list) => window.__setAnswer('model_list', list),
      [{ ...CATALOG[0], status: { state: 'installed' } }],
    );
    await page.evaluate(() => window.__settle(1, null));
    await page.getByText('Modelos descargados').waitFor();
    // Ended: the slide's way on, not the footer.
    await page.waitForFunction(
      () => document.activeElement?.closest('main') && document.activeElement.classList.contains('vk-btn-primary'),
    );
    assert.equal(await focused(), 'MAIN Siguiente');
    await shot(page, 'welcome-device-done', [
      [1280, 800],
      [1024, 700],
    ]);
    await page.keyboard.press('Enter');
    assert.equal(await slide(page), 'mic');
    // Moved on from the back arrow with the keys: the summary's button takes the keyboard.
    await page.getByRole('button', { name: 'Atrás' }).focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await slide(page), 'done');
    await page.waitForFunction(() => document.activeElement?.textContent === 'Ir a Quilex');
    assert.equal(await focused(), 'MAIN Ir a Quilex');
    await context.close();
  });

  test('welcome: Finish later before a download stops at the device slide with its warning in view; once one started it finishes', async () => {
    const { page, context, errors } = await openPage(
      '',
      { answers: welcomeAnswers({ model_download: { __hold: true } }) },
      { storage: { 'velmora.welcomeIntro': 'skipped' } },
    );
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.getByRole('heading', { name: 'Tú decides qué se comparte' }).waitFor();
    await page.getByRole('button', { name: 'Terminar más tarde' }).click();
    assert.equal(await slide(page), 'device');
    assert.equal(await page.locator('.qx-deck-main').getAttribute('data-blocked'), 'true');
    // The warning is in view as the slide first shows, nothing scrolled to reach it.
    const warning = page.getByText('Descarga primero el modelo de voz');
    await warning.waitFor();
    const seen = await warning.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const main = document.querySelector('.qx-deck-main');
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return {
        inside: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,
        scrolled: scrollY + main.scrollTop,
        onTop: el.contains(hit),
      };
    });
    assert.deepEqual(seen, { inside: true, scrolled: 0, onTop: true });
    await page.getByText('La lectura guiada por voz lo necesita.', { exact: false }).waitFor();
    await shot(page, 'welcome-later-blocked-es', [
      [1024, 700],
      [1280, 800],
    ]);
    assert.equal((await calls(page, 'prefs_set')).filter((c) => c.args.prefs.welcomeSeen === 1).length, 0);
    // With the download running the slide is ready: Finish later finishes at once.
    await page.getByRole('button', { name: /^Descargar / }).click();
    await page.getByRole('button', { name: 'Terminar más tarde' }).click();
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    assert.deepEqual(
      (await calls(page, 'model_download')).map((c) => c.args.id),
      ['fastconformer-es'],
    );
    assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.welcomeSeen, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('welcome: a cancelled download ends the series in its failure state with the later note', async () => {
    const { page, context, errors } = await openPage(
      '',
      { answers: welcomeAnswers(), failures: { model_download: 'canceled' } },
      { storage: { 'velmora.welcomeIntro': 'skipped' } },
    );
    await page.getByRole('heading', { name: 'Tú decides qué se comparte' }).waitFor();
    await page.keyboard.press('ArrowRight');
    await page.getByRole('button', { name: /^Descargar / }).click();
    await page
      .locator('.qx-deck-main .vk-alert', { hasText: 'Puedes descargarlo más tarde en Ajustes > Modelos.' })
      .waitFor();
    assert.equal(await page.locator('.qx-deck-status').count(), 0);
    assert.deepEqual(
      (await calls(page, 'model_download')).map((c) => c.args.id),
      ['fastconformer-es'],
    );
    await page.getByRole('button', { name: /^Descargar / }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('checklist in English: the multilingual model the reading uses ticks the voice step, the Spanish one does not', async () => {
    for (const [installed, done] of [
      ['fastconformer-es', false],
      ['parakeet-v3', true],
    ]) {
      const list = CATALOG.map((m) => (m.id === installed ? { ...m, status: { state: 'installed' } } : m));
      const { page, context } = await openPage('', {
        answers: baseAnswers({ prefs_get: { ...prefs, locale: 'en', activeProfile: 12 }, model_list: list }),
      });
      await page.locator('.qx-setup').waitFor();
      await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'model_list').length > 0);
      await page.locator(`.qx-setup-step[data-step="voice"]${done ? '.is-done' : ':not(.is-done)'}`).waitFor();
      await context.close();
    }
  });

  test('welcome in English on a small computer: voice only; a replay keeps the consents', async () => {
    const { page, context } = await openPage(
      '',
      {
        answers: welcomeAnswers({
          prefs_get: { ...prefs, locale: 'en', activeProfile: 11 },
          privacy_status: privacy(true),
          ai_plan: SMALL_PLAN,
          model_download: null,
        }),
      },
      { storage: { 'velmora.welcomeIntro': 'seen' } },
    );
    await page.getByRole('heading', { name: 'Hello' }).waitFor();
    await page.getByRole('button', { name: 'Help' }).click();
    await page.getByRole('menuitem', { name: 'See the welcome' }).click();
    // A replay includes the introduction.
    await page.getByRole('heading', { name: 'Read without looking away' }).waitFor();
    assert.equal(await page.locator('.qx-deck-dot').count(), 9);
    await page.getByRole('button', { name: 'Skip' }).click();
    assert.equal(await slide(page), 'privacy');
    await page.keyboard.press('ArrowRight');
    await page.getByRole('heading', { name: 'Your voice, on your computer' }).waitFor();
    // English readings use the multilingual model in this build: that is the one offered.
    assert.deepEqual(await page.locator('.qx-device-model').evaluateAll((r) => r.map((x) => x.dataset.model)), [
      'parakeet-v3',
    ]);
    await page.getByText('This computer has too little memory for the writing assistant', { exact: false }).waitFor();
    await page.getByText('Memory: 8 GB').waitFor();
    await page.getByRole('button', { name: 'Download 670 MB' }).click();
    assert.deepEqual(
      (await calls(page, 'model_download')).map((c) => c.args.id),
      ['parakeet-v3'],
    );
    await page.getByText('Everything is downloaded.').waitFor();
    await page.getByText('Models downloaded').waitFor();
    await shot(page, 'welcome-device-en', [
      [1280, 800],
      [1024, 700],
    ]);
    await page.getByRole('button', { name: 'Finish later' }).click();
    await page.getByRole('heading', { name: 'Hello' }).waitFor();
    // Consents were decided and not changed: nothing is sent.
    assert.equal((await calls(page, 'privacy_save')).length, 0);
    await context.close();
  });

  // A first start: the documents notice still to be seen, the tour never seen.
  const noticeAnswers = () =>
    baseAnswers({
      prefs_get: { ...prefs, activeProfile: 12, tourSeen: false },
      model_list: CATALOG,
      documents_info: { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: false },
    });

  test('a first start shows the documents notice first; the tour starts once it is closed', async () => {
    const { page, context } = await openPage('', { answers: noticeAnswers() });
    await page.getByRole('heading', { name: 'Tus guiones son tuyos' }).waitFor();
    assert.equal(await page.locator('.qx-tour-card').count(), 0);
    await page.getByRole('button', { name: 'Entendido' }).click();
    await page.locator('.qx-tour-card').waitFor();
    await context.close();
  });

  test("the notice's way to the documents settings: the tour waits for them and then has the keyboard", async () => {
    const { page, context } = await openPage('', { answers: noticeAnswers() });
    await page.getByRole('button', { name: 'Ver cómo protegerlos' }).click();
    await page.locator('dialog.qx-settings[open]').waitFor();
    await page.waitForTimeout(300);
    // Nothing of the tour hides behind the settings.
    assert.equal(await page.locator('.qx-tour-card').count(), 0);
    await page.keyboard.press('Escape');
    const card = page.locator('.qx-tour-card');
    await card.waitFor();
    await page.getByText('1 de 6').waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('.qx-tour-card') !== null);
    // In front of everything: the card's middle is the card's, and no dialog is open.
    assert.equal(await page.locator('dialog[open]').count(), 0);
    assert.equal(
      await card.evaluate((c) => {
        const r = c.getBoundingClientRect();
        return c.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      }),
      true,
    );
    await shot(page, 'tour-after-documents-settings', [
      [1280, 800],
      [1024, 700],
    ]);
    await page.keyboard.press('Enter');
    await page.getByText('2 de 6').waitFor();
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      assert.equal(
        await page.evaluate(() => document.activeElement?.closest('.qx-tour-card') !== null),
        true,
        `Tab ${i + 1}`,
      );
    }
    await context.close();
  });

  test('checklist counts, hide and show again; the tour in order with Escape and its end toast', async () => {
    const { page, context } = await openPage('', {
      answers: baseAnswers({ prefs_get: { ...prefs, activeProfile: 12, tourSeen: false }, model_list: CATALOG }),
    });
    // The tour starts by itself: its stops in order, the card keeps the focus.
    const card = page.locator('.qx-tour-card');
    await card.waitFor();
    // Tab goes round the card's buttons and never reaches the page behind.
    await page.waitForFunction(() => document.activeElement?.classList.contains('qx-tour-card'));
    for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Saltar la visita');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Siguiente');
    // Enter on the card goes on as Siguiente does; Atrás comes back.
    await card.focus();
    await page.keyboard.press('Enter');
    await page.getByText('2 de 6').waitFor();
    await page.getByRole('button', { name: 'Atrás' }).click();
    await page.getByText('1 de 6').waitFor();
    await card.focus();
    const stops = [];
    for (;;) {
      await page.waitForFunction(() => document.activeElement?.classList.contains('qx-tour-card'));
      stops.push(await page.locator('.qx-tour').getAttribute('data-stop'));
      if (stops.length === 1) await shot(page, 'tour-first');
      const next = page.getByRole('button', { name: 'Siguiente' });
      if ((await next.count()) === 0) break;
      await next.click();
    }
    assert.deepEqual(stops, ['protection', 'nav-scripts', 'read', 'profile', 'setup', 'tour']);
    await page.getByText('6 de 6').waitFor();
    await page.getByRole('button', { name: 'Atrás' }).click();
    await page.getByText('5 de 6').waitFor();
    await page.keyboard.press('Escape');
    await card.waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.tourSeen, true);
    assert.equal(await page.locator('.qx-tour-end').count(), 0);

    // A user with readings but no microphone test: mic and reading done, the voice model not.
    const checklist = page.locator('.qx-setup');
    await checklist.waitFor();
    await page.waitForFunction(() => document.querySelector('.qx-setup-count')?.textContent === '2 de 5');
    const done = await checklist
      .locator('.qx-setup-step')
      .evaluateAll((b) => b.map((x) => [x.dataset.step, x.classList.contains('is-done')]));
    assert.deepEqual(done, [
      ['mic', true],
      ['voice', false],
      ['calibration', false],
      ['protection', false],
      ['reading', true],
    ]);
    assert.equal(await checklist.locator('.is-next').getAttribute('data-step'), 'voice');
    await checklist.getByRole('button', { name: 'Ocultar' }).click();
    await checklist.waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.setupHidden, true);

    // Without the checklist the tour has five stops; finishing it shows the end toast.
    await page.getByRole('button', { name: 'Visita guiada' }).click();
    await page.getByText('1 de 5').waitFor();
    for (let i = 0; i < 4; i++) await page.getByRole('button', { name: 'Siguiente' }).click();
    await page.getByRole('button', { name: 'Hecho' }).click();
    await page.getByText('Fin de la visita').waitFor();

    await page.getByRole('button', { name: 'Ayuda' }).click();
    await page.getByRole('menuitem', { name: 'Mostrar «Configura Quilex»' }).click();
    await checklist.waitFor();
    assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.setupHidden, false);
    await context.close();
  });

  test('tour card near the right edge of a narrow window goes below its spot', async () => {
    const { page, context } = await openPage('', {
      answers: baseAnswers({ prefs_get: { ...prefs, activeProfile: 11, tourSeen: false } }),
    });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.locator('.qx-tour-card').waitFor();
    await page.getByRole('button', { name: 'Siguiente' }).click();
    await page.getByRole('button', { name: 'Siguiente' }).click();
    await page.getByRole('button', { name: 'Siguiente' }).click();
    assert.equal(await page.locator('.qx-tour').getAttribute('data-stop'), 'profile');
    assert.equal(await page.locator('.qx-tour-card').getAttribute('data-side'), 'below');
    await shot(page, 'tour-profile', [[1024, 700]]);
    await context.close();
  });

  test('help menu: entries, guide, what is new, licences with a two-word search', async () => {
    const { page, context, errors } = await openPage('', {
      answers: baseAnswers({ prefs_get: { ...prefs, activeProfile: 11, locale: 'en' }, model_list: CATALOG }),
    });
    await page.getByRole('heading', { name: 'Hello' }).waitFor();
    await page.getByRole('button', { name: 'Help' }).click();
    const items = await page.getByRole('menu').locator('[role="menuitem"], .vk-menu-label').allTextContents();
    assert.deepEqual(items, [
      'Getting started',
      'See the welcome',
      'Practice reading',
      'User guide',
      'Keyboard shortcuts',
      'Test the microphone',
      'Calibrate your voice',
      "What's new",
      'Contact us',
      'Send feedback',
      'Report a problem',
      'About Velmora Quilex',
    ]);
    await page.getByRole('menuitem', { name: 'User guide' }).click();
    assert.equal(await page.getByRole('menu').count(), 0);
    await page.getByRole('heading', { name: 'The system tray' }).waitFor();
    assert.equal(await page.locator('.qx-help-section').count(), 7);
    await shot(page, 'help-guide');
    await page.getByRole('button', { name: 'Close', exact: true }).click();

    // Keyboard shortcuts open the settings on their section, with the keyboard on its entry.
    await page.getByRole('button', { name: 'Help' }).click();
    await page.getByRole('menuitem', { name: 'Keyboard shortcuts' }).click();
    await page.waitForFunction(() => document.activeElement?.dataset?.section === 'shortcuts');
    await page.keyboard.press('Escape');
    await page.locator('dialog.qx-settings').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Help' }).click();
    await page.getByRole('menuitem', { name: "What's new" }).click();
    await page.getByRole('heading', { name: 'What is new in version 0.1.19' }).waitFor();
    await page.getByText('First release for Linux').waitFor();
    await page.getByText('• Calibration of the reading pace and the font size.').waitFor();
    await page.getByRole('button', { name: 'Try the practice reading' }).waitFor();
    await shot(page, 'help-whatsnew');
    await page.getByRole('button', { name: 'Close', exact: true }).click();

    // The about window routes to the licences.
    await page.evaluate(() => window.__emit('route', 'licenses'));
    await page.getByRole('heading', { name: 'Speech and AI models' }).waitFor();
    assert.equal(await page.locator('.qx-help-credits li').count(), 4);
    await page.getByText('ZETETIC LLC', { exact: false }).first().waitFor();
    const rows = page.locator('.qx-help-packages li');
    const all = await rows.count();
    await page.getByText(`${all} packages`).waitFor();
    await page.getByRole('searchbox', { name: 'Search by name or license' }).fill('React  MIT');
    await page.waitForFunction((n) => document.querySelectorAll('.qx-help-packages li').length < n, all);
    const found = await rows.allTextContents();
    assert.ok(found.length >= 2 && found.some((r) => r.startsWith('react 19.3.1 · MIT')), found.join('\n'));
    for (const r of found) assert.match(r.toLowerCase(), /react.*mit/);
    await page.getByText(`${found.length} packages`).waitFor();
    await shot(page, 'help-licenses');
    await page.getByRole('searchbox', { name: 'Search by name or license' }).fill('react gpl');
    await page.getByText('No package matches the search.').waitFor();
    await page.getByText('0 packages').waitFor();
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('practice: checks, one script reused, help entries hidden while reading, end toast; news card', async () => {
    const { page, context, errors } = await openPage('', {
      answers: baseAnswers({
        prefs_get: { ...prefs, activeProfile: 11, newsSeen: 0 },
        model_list: [model('fastconformer-es', 'live', 'es', 131_663_316, 'installed')],
        audio_devices: DEVICES,
        script_create: 41,
        script_get: {
          __byArg: 'id',
          values: {
            41: {
              id: 41,
              title: 'Lectura de práctica',
              body: `${PRACTICE_TEXT}\n`,
              recognitionLang: null,
              version: 'v1',
              updatedAt: 1,
            },
          },
          missing: 'script not found',
        },
        recognition_lang: 'es',
        monitors: [],
      }),
    });
    // The news card of this version, and "learn more" marks it seen and opens what's new.
    await page.getByText('Novedad de la versión 0.1.19').waitFor();
    await shot(page, 'news-card', [[1280, 800]]);
    await page.locator('.qx-news').getByRole('button', { name: 'Saber más' }).click();
    await page.getByRole('heading', { name: 'Novedades de la versión 0.1.19' }).waitFor();
    assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.newsSeen, 1);
    await page.getByRole('button', { name: 'Probar la lectura de práctica' }).click();
    // Opening the practice closes the help dialog.
    await page.getByRole('heading', { name: 'Lectura de práctica' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Novedades de la versión 0.1.19' }).count(), 0);
    await page.getByText('Micrófono: USB microphone').waitFor();
    await page.getByText('Modelo de voz en español listo').waitFor();
    await page.getByText('Pulsa Ctrl+Alt+X o el botón de parar', { exact: false }).waitFor();
    // The stop keys in a key cap, the marks marked and the stress word in bold.
    const points = page.locator('.qx-practice-points');
    assert.deepEqual(await points.locator('kbd').allTextContents(), ['Ctrl+Alt+X']);
    assert.deepEqual(await points.locator('mark').allTextContents(), ['/', '//']);
    assert.deepEqual(await points.locator('b').allTextContents(), ['negrita']);
    await shot(page, 'practice-intro');
    await page.getByRole('button', { name: 'Empezar la práctica' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'follow_start'));
    assert.deepEqual((await calls(page, 'script_create'))[0].args.title, 'Lectura de práctica');
    assert.deepEqual((await calls(page, 'script_set_lang')).at(-1).args, { id: 41, lang: 'es', base: 'v1' });
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.practiceScript')), '41');
    assert.equal((await calls(page, 'reader_open')).at(-1).args.settings.scrollMode, 'hybrid');
    // While reading, neither the welcome nor the practice are offered.
    await page.locator('#qx-reading-stop').waitFor();
    await page.getByRole('button', { name: 'Ayuda' }).click();
    await page.getByRole('menuitem', { name: 'Guía de uso' }).waitFor();
    assert.equal(await page.getByRole('menuitem', { name: 'Ver la bienvenida' }).count(), 0);
    assert.equal(await page.getByRole('menuitem', { name: 'Lectura de práctica' }).count(), 0);
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__emit('shortcut', 'stop'));
    await page.locator('#qx-reading-start').waitFor();
    await page.evaluate(() => window.__emit('rehearsal-saved', 7));
    await page.getByText('¡Muy bien!').waitFor();
    await shot(page, 'practice-end', [[1280, 800]]);
    // Again: the same script is found by its id and text and read again.
    await page.getByRole('button', { name: 'Practicar otra vez' }).click();
    await page.getByRole('button', { name: 'Empezar la práctica' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'follow_start').length === 2);
    assert.equal((await calls(page, 'script_create')).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a fresh installation never shows the news card of its own version', async () => {
    const { page, context } = await openPage('', {
      answers: baseAnswers({
        prefs_get: { ...prefs, activeProfile: 11, newsSeen: 0 },
        profiles_seed: true,
        scripts_list: [],
        script_create: 9,
      }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'prefs_set' && c.args.prefs.newsSeen === 1));
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.firstRun')), null);
    assert.equal(await page.locator('.qx-news').count(), 0);
    await context.close();
  });
}
