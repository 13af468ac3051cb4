// Browser tests of the scripts section and the reading page, registered by run.mjs.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export default function register({ test, openPage, calls, baseAnswers, prefs, profiles, scripts, outDir }) {
  const nowSecs = Math.floor(Date.now() / 1000);
  const ready = (over = {}) =>
    baseAnswers({
      prefs_get: { ...prefs, activeProfile: 11 },
      documents_info: { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: true },
      // The pace of a 301-word text, which is what the editor's text here holds.
      assistant_fit_plan: {
        words: 301,
        wpm: 150,
        fromProfile: true,
        currentSecs: 120,
        targetWords: null,
        ratioPermille: null,
      },
      reading_counts: [],
      script_sections: [],
      monitors: [
        { index: 0, name: 'DP-1', x: 0, y: 0, width: 1920, height: 1080, scale: 1, primary: true, refreshHz: 60 },
        {
          index: 1,
          name: 'HDMI-1',
          x: 1920,
          y: 0,
          width: 1280,
          height: 1024,
          scale: 1,
          primary: false,
          refreshHz: null,
        },
      ],
      audio_devices: [{ id: 'pulse:usb', name: 'USB microphone', isDefault: true }],
      ...over,
    });
  const names = async (page, wanted) => (await calls(page)).map((c) => c.name).filter((n) => wanted.includes(n));
  const withReader = (reader) =>
    profiles.map((p) => ({ ...p, data: { ...p.data, reader: { ...p.data.reader, ...reader } } }));

  test('scripts: a new script autosaves 600 ms after the last edit, shows in the list, and a conflict keeps the text', async () => {
    const body = `# Intro\n${'palabra '.repeat(299)}fin`;
    const { page, context, outside, errors } = await openPage(
      '',
      {
        answers: ready({
          scripts_list: [],
          script_create: 5,
          script_get: {
            id: 5,
            title: 'Guion sin título',
            body: '',
            recognitionLang: null,
            version: 'v1',
            updatedAt: nowSecs,
          },
          script_update: { version: 'v2', updatedAt: nowSecs },
        }),
      },
      { clock: true },
    );
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByRole('button', { name: 'Guiones', exact: true }).click();
    await page.getByText('Aún no tienes guiones. Crea el primero.').waitFor();
    assert.equal(await page.getByRole('searchbox').count(), 0);
    await page.locator('#qx-script-new').click();
    await page.locator('#qx-script-title').waitFor();
    assert.deepEqual((await calls(page, 'script_create')).at(-1).args, { title: 'Guion sin título', body: '' });
    assert.deepEqual((await calls(page, 'script_get')).at(-1).args, { id: 5 });

    // The new script's title has the keyboard, selected: typing names the script.
    await page.waitForFunction(() => document.activeElement?.id === 'qx-script-title');
    await page.keyboard.type('Discurso');
    assert.equal(await page.locator('#qx-script-title').inputValue(), 'Discurso');
    // Typing on: one save 600 ms after the last change only.
    await page.locator('#qx-script-title').fill('Discurso');
    await page.clock.runFor(300);
    await page.getByLabel('Texto del guion').fill(body);
    await page.evaluate(() => window.__setAnswer('script_sections', [{ title: 'Intro', line: 0 }]));
    await page.clock.runFor(599);
    assert.equal((await calls(page, 'script_update')).length, 0);
    await page.clock.runFor(1);
    await page.getByText('Guardado · 301 palabras · unos 2:00 a tu ritmo').waitFor();
    const updates = await calls(page, 'script_update');
    assert.equal(updates.length, 1);
    assert.deepEqual(updates[0].args, { id: 5, title: 'Discurso', body, base: 'v1' });
    assert.deepEqual((await calls(page, 'script_sections')).at(-1).args, { body });
    await page.getByRole('button', { name: 'Ir a la sección Intro' }).waitFor();
    // The next save is based on the version the first one returned.
    const long = 'Una sección con un título muy largo que no cabe en la columna del editor';
    await page.evaluate((title) => window.__setAnswer('script_sections', [{ title, line: 0 }]), long);
    await page.getByLabel('Texto del guion').fill(`${body} más`);
    await page.clock.runFor(600);
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'script_update').length === 2);
    // A long section title is cut in its chip; the page does not widen.
    await page.getByRole('button', { name: `Ir a la sección ${long}` }).waitFor();
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    assert.ok(await page.locator('.qx-editor-aside').evaluate((a) => a.scrollWidth <= a.clientWidth));
    assert.equal((await calls(page, 'script_update'))[1].args.base, 'v2');
    await page.screenshot({ path: join(outDir, 'script-editor-es.png'), fullPage: true });

    // Back in the list: length with its duration and the last reading.
    await page.evaluate(
      ([s, c]) => (window.__setAnswer('scripts_list', s), window.__setAnswer('reading_counts', c)),
      [
        [{ id: 5, title: 'Discurso', words: 302, updatedAt: nowSecs }, ...scripts],
        [{ scriptId: 5, count: 2, lastAt: nowSecs - 3600 }],
      ],
    );
    await page.getByRole('button', { name: 'Volver a los guiones' }).click();
    const row = page.locator('tr[data-script-id="5"]');
    await row.waitFor();
    assert.equal(await row.locator('.qx-script-length').textContent(), '302 palabras · 2:00');
    assert.match(await row.locator('.qx-script-last').textContent(), / · 2 lecturas$/);
    assert.equal(await page.locator('tr[data-script-id="1"] .qx-script-length').textContent(), '1 palabra · 0:00');
    // Typing asks once, 150 ms after the last keystroke; clearing the search asks at once.
    const searches = async () => (await calls(page, 'scripts_list')).map((c) => c.args.query).filter((q) => q !== '');
    await page.evaluate(() => window.__setAnswer('scripts_list', []));
    await page.getByRole('searchbox').fill('z');
    await page.clock.runFor(100);
    await page.getByRole('searchbox').fill('zz');
    await page.clock.runFor(149);
    assert.deepEqual(await searches(), []);
    await page.clock.runFor(1);
    await page.getByRole('button', { name: 'Borrar la búsqueda' }).waitFor();
    assert.deepEqual(await searches(), ['zz']);
    await page.evaluate(
      (s) => window.__setAnswer('scripts_list', s),
      [{ id: 5, title: 'Discurso', words: 302, updatedAt: nowSecs }, ...scripts],
    );
    await page.getByRole('button', { name: 'Borrar la búsqueda' }).click();
    await row.waitFor();
    await page.screenshot({ path: join(outDir, 'scripts-list-es.png'), fullPage: true });

    // The file changed outside: the conflict alert; "Save mine" overwrites.
    await page.evaluate((s) => window.__setAnswer('script_get', s), {
      id: 5,
      title: 'Discurso',
      body,
      recognitionLang: null,
      version: 'v3',
      updatedAt: nowSecs,
    });
    await row.locator('.qx-script-open').click();
    await page.locator('#qx-script-title').waitFor();
    // A clean working copy takes the file's newer text when the window gets the focus again.
    await page.evaluate((s) => window.__setAnswer('script_get', s), {
      id: 5,
      title: 'Discurso',
      body: 'desde fuera',
      recognitionLang: null,
      version: 'v5',
      updatedAt: nowSecs,
    });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(() => document.querySelector('#qx-script-body')?.value === 'desde fuera');
    await page.evaluate(() => window.__setFailure('script_update', 'changed_outside'));
    await page.getByLabel('Texto del guion').fill('mi texto');
    await page.clock.runFor(600);
    const conflict = page.getByText('Este guion cambió fuera de Quilex mientras lo editabas.', { exact: false });
    await conflict.waitFor();
    await page.screenshot({ path: join(outDir, 'script-conflict-es.png') });
    assert.equal((await calls(page, 'script_update')).at(-1).args.base, 'v5');
    await page.evaluate(() => window.__setAnswer('script_update', { version: 'v4', updatedAt: 1 }));
    await page.getByRole('button', { name: 'Guardar el mío' }).click();
    await page.waitForFunction(
      () => window.__calls.filter((c) => c.name === 'script_update').at(-1).args.base === null,
    );
    assert.equal((await calls(page, 'script_update')).at(-1).args.body, 'mi texto');
    await conflict.waitFor({ state: 'detached' });

    // Leaving with a conflict open keeps the user's text as a new script.
    await page.evaluate(() => window.__setFailure('script_update', 'changed_outside'));
    await page.getByLabel('Texto del guion').fill('otra vez mío');
    await page.clock.runFor(600);
    await conflict.waitFor();
    const updatesBefore = (await calls(page, 'script_update')).length;
    await page.getByRole('button', { name: 'Inicio', exact: true }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'script_create').length === 2);
    assert.deepEqual((await calls(page, 'script_create')).at(-1).args, {
      title: 'Discurso (mi versión)',
      body: 'otra vez mío',
    });
    assert.equal((await calls(page, 'script_update')).length, updatesBefore);
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('documents notice: shown once, "See how" marks it seen and opens the settings', async () => {
    const { page, context } = await openPage('', {
      answers: ready({
        documents_info: { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: false },
      }),
    });
    await page.getByRole('heading', { name: 'Tus guiones son tuyos' }).waitFor();
    await page.getByText('/home/ana/Velmora/Quilex').waitFor();
    await page.getByRole('button', { name: 'Ver cómo protegerlos' }).click();
    await page.getByRole('heading', { name: 'Ajustes' }).waitFor();
    assert.equal((await calls(page, 'documents_notice_seen')).length, 1);
    await context.close();
  });

  test('reading: a scrolling start opens capture then reader, minimizes and flips the reading flag; stop closes in order', async () => {
    const { page, context, outside, errors } = await openPage('', {
      answers: ready({
        profiles_list: withReader({ scrollMode: 'continuous' }),
        script_get: {
          id: 3,
          title: 'Weekly update',
          body: 'Hola a todos',
          recognitionLang: null,
          version: 'v1',
          updatedAt: nowSecs,
        },
        audio_start: 'USB microphone: 48000 Hz, 1 ch',
      }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Lectura', exact: true }).click();
    // With no choice the most recently updated script is chosen.
    const select = page.getByLabel('Guion', { exact: true });
    await page.waitForFunction(() => document.querySelector('#qx-reading-start') !== null);
    await page.waitForFunction(() => [...document.querySelectorAll('select')].some((s) => s.value === '3'));
    assert.equal(await select.inputValue(), '3');
    // The hide note's sentence ends with the stop keys in a key cap.
    assert.equal(
      await page.locator('.qx-hide-note').textContent(),
      'La ventana principal se oculta mientras lees. Para terminar la lectura pulsa Ctrl+Alt+X.',
    );
    assert.deepEqual(await page.locator('.qx-hide-note kbd').allTextContents(), ['Ctrl+Alt+X']);
    await page
      .getByRole('option', { name: 'HDMI-1 · 1280×1024 · frecuencia no informada' })
      .waitFor({ state: 'attached' });
    // No capture of its own runs yet: what another page's capture heard is not this card's.
    await page.evaluate(() => window.__emit('audio-level', { dbfs: -45.4, speaking: true, dropped: 0 }));
    await page.getByText('Nivel: -120 dBFS · en silencio').waitFor();
    await page.screenshot({ path: join(outDir, 'reading-es.png'), fullPage: true });

    await page.locator('#qx-reading-start').click();
    await page.locator('#qx-reading-stop').waitFor();
    // The setup checklist reads the catalogue on its own; the reading flow itself asks no model.
    const flow = [
      'script_get',
      'audio_set_voice',
      'audio_start',
      'reader_open',
      'recognition_lang',
      'follow_start',
      'telemetry_event',
    ];
    assert.deepEqual(await names(page, flow), [
      'script_get',
      'audio_set_voice',
      'audio_start',
      'reader_open',
      'telemetry_event',
    ]);
    assert.deepEqual((await calls(page, 'audio_start'))[0].args, { deviceId: null });
    const open = (await calls(page, 'reader_open'))[0].args;
    assert.equal(open.script, 'Hola a todos');
    assert.equal(open.settings.scrollMode, 'continuous');
    assert.deepEqual((await calls(page, 'telemetry_event'))[0].args, { name: 'reading_started' });
    assert.deepEqual(await page.evaluate(() => window.__windowOps.filter((o) => o === 'minimize')), ['minimize']);
    await page.getByText('Micrófono abierto: USB microphone: 48000 Hz, 1 ch').waitFor();
    await page.waitForFunction(
      () => window.__calls.filter((c) => c.name === 'tray_update').at(-1).args.model.reading === true,
    );
    assert.equal(await select.isDisabled(), true);
    await page.evaluate(() => window.__emit('audio-level', { dbfs: -45.4, speaking: true, dropped: 0 }));
    await page.getByText('Nivel: -45 dBFS · hablando').waitFor();
    assert.equal(await page.locator('meter.vk-meter').getAttribute('value'), '50');
    // Out of sight the meter does not follow; back on the page it shows the level heard last.
    await page.getByRole('button', { name: 'Inicio', exact: true }).click();
    await page.evaluate(() => window.__emit('audio-level', { dbfs: -30.2, speaking: false, dropped: 0 }));
    await page.getByRole('button', { name: 'Lectura', exact: true }).click();
    await page.getByText('Nivel: -30 dBFS · en silencio').waitFor();

    // A reader edit while reading is stored and applied at once.
    await page.getByLabel('Tamaño de letra (px)').fill('40');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'reader_apply'));
    assert.equal((await calls(page, 'reader_apply')).at(-1).args.settings.fontPx, 40);

    // A microphone that cannot be opened: the profile keeps the one in use.
    await page.evaluate(() => window.__setFailure('audio_switch', 'device not found'));
    const mic = page.getByRole('combobox', { name: 'Micrófono', exact: true });
    await mic.selectOption('pulse:usb');
    await page.getByText('No se encontró el micrófono guardado en este perfil.', { exact: false }).waitFor();
    assert.deepEqual((await calls(page, 'audio_switch')).at(-1).args, { deviceId: 'pulse:usb', previousId: null });
    assert.equal(await mic.inputValue(), '');
    await page.evaluate(() =>
      window.__setAnswer('audio_switch', { info: 'USB microphone: 48000 Hz, 1 ch', gapMs: 41.6 }),
    );
    await mic.selectOption('pulse:usb');
    await page.getByText('Micrófono cambiado en 42 ms: USB microphone: 48000 Hz, 1 ch').waitFor();
    assert.equal(await mic.inputValue(), 'pulse:usb');

    // The global stop shortcut ends it: follow, reader, capture.
    const before = (await calls(page)).length;
    await page.evaluate(() => window.__emit('shortcut', 'stop'));
    await page.locator('#qx-reading-start').waitFor();
    const after = (await calls(page))
      .slice(before)
      .map((c) => c.name)
      .filter((n) => ['follow_stop', 'reader_close', 'audio_stop'].includes(n));
    assert.deepEqual(after, ['follow_stop', 'reader_close', 'audio_stop']);
    await page.waitForFunction(
      () => window.__calls.filter((c) => c.name === 'tray_update').at(-1).args.model.reading === false,
    );
    // Stop again while nothing runs does nothing.
    const idle = (await calls(page)).length;
    await page.evaluate(() => window.__emit('shortcut', 'stop'));
    await page.getByText('Nivel: -120 dBFS · en silencio').waitFor();
    assert.equal((await names(page, ['follow_stop'])).length, 1);
    assert.ok((await calls(page)).slice(idle).every((c) => c.name !== 'reader_close'));
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('reading: a number field hands on what is typed, an emptied one 0, which the profile refuses; a refused update leaves the stored record', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready({ profiles_list: withReader({ scrollMode: 'continuous' }) }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Lectura', exact: true }).click();
    const font = page.getByLabel('Tamaño de letra (px)');
    const width = page.getByLabel('Ancho (px)');
    const updates = () => calls(page, 'profile_update');
    await page.evaluate(() => window.__setFailure('profile_update', 'font_px out of range'));
    await font.fill('');
    await page.getByText('No se pudo completar: font_px out of range').waitFor();
    assert.deepEqual(
      (await updates()).map((c) => c.args.data.reader.fontPx),
      [0],
    );
    await page.waitForFunction((el) => el.value === '28', await font.elementHandle());
    await page.evaluate(() => window.__setAnswer('profile_update', null));
    await width.fill('900');
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'profile_update').length === 2);
    // The later edit goes over the stored record, not over the refused one.
    assert.deepEqual(
      (await updates()).map((c) => [c.args.data.reader.width, c.args.data.reader.fontPx]),
      [
        [800, 0],
        [900, 28],
      ],
    );

    // The store refuses an update: the fields show the stored record again, and a later edit goes
    // over that record.
    await page.evaluate(() => window.__setFailure('profile_update', 'width out of range'));
    await width.fill('1000');
    await page.getByText('No se pudo completar: width out of range').waitFor();
    await page.waitForFunction(
      () =>
        document.querySelector('input[type=number]') &&
        [...document.querySelectorAll('input[type=number]')].some((i) => i.value === '900'),
    );
    await page.evaluate(() => window.__setAnswer('profile_update', null));
    await page.getByLabel('Cuenta atrás (s)').fill('5');
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'profile_update').length === 4);
    const last = (await updates()).at(-1).args.data.reader;
    assert.deepEqual([last.width, last.fontPx, last.countdownSecs], [900, 28, 5]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('reading: starting without a script asks for one and opens nothing', async () => {
    const { page, context } = await openPage('', { answers: ready({ scripts_list: [] }) });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Lectura', exact: true }).click();
    await page.getByRole('option', { name: 'Aún no hay guiones' }).waitFor({ state: 'attached' });
    await page.locator('#qx-reading-start').click();
    await page.getByText('Elige un guion para leer.').waitFor();
    assert.deepEqual(await names(page, ['script_get', 'audio_start', 'reader_open']), []);
    await context.close();
  });

  test('reading: voice-guided without a model offers the download; with one it follows, and a saved reading opens its script', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready({
        script_get: {
          id: 3,
          title: 'Weekly update',
          body: 'Hola a todos',
          recognitionLang: null,
          version: 'v1',
          updatedAt: nowSecs,
        },
        audio_start: 'USB microphone: 48000 Hz, 1 ch',
        recognition_lang: 'en',
        model_list: [
          { id: 'fastconformer-es', language: 'es', tier: 'live', status: { state: 'installed' } },
          { id: 'fastconformer-en', language: 'en', tier: 'live', status: { state: 'missing' } },
          { id: 'gemma-4-e2b', language: null, tier: 'assistant', status: { state: 'installed' } },
        ],
      }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Lectura', exact: true }).click();
    const needs = page.getByText('La lectura guiada por voz necesita el modelo de voz en inglés.', { exact: false });
    // The warning under the mode choice comes before any start.
    await needs.waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('select')].some((s) => s.value === '3'));
    await page.locator('#qx-reading-start').click();
    await page.waitForFunction(
      () =>
        window.__calls.some((c) => c.name === 'model_list') &&
        window.__calls.filter((c) => c.name === 'audio_stop').length === 1,
    );
    const flow = [
      'script_get',
      'audio_set_voice',
      'audio_start',
      'reader_open',
      'recognition_lang',
      'model_list',
      'reader_close',
      'audio_stop',
      'follow_start',
      'telemetry_event',
    ];
    const seen = await names(page, flow);
    assert.deepEqual(seen.slice(seen.indexOf('script_get')), [
      'script_get',
      'audio_set_voice',
      'audio_start',
      'reader_open',
      'recognition_lang',
      'model_list',
      'reader_close',
      'audio_stop',
    ]);
    assert.deepEqual((await calls(page, 'recognition_lang')).at(-1).args, { scriptId: 3, interfaceLocale: 'es' });
    await needs.waitFor();
    assert.equal(await needs.count(), 1);
    assert.equal(await page.locator('#qx-reading-stop').count(), 0);
    await page.screenshot({ path: join(outDir, 'reading-needs-model-es.png'), fullPage: true });
    await page.getByRole('button', { name: 'Descargar el modelo' }).click();
    await page.getByRole('heading', { name: 'Ajustes' }).waitFor();
    // Advanced options are off, yet the models section it was opened on is listed.
    await page.locator('.qx-settings-entry.is-on[data-section="models"]').waitFor();
    await page.getByRole('button', { name: 'Cerrar los ajustes' }).click();

    // Installed now: the start follows the voice with the English model.
    await page.evaluate(() =>
      window.__setAnswer('model_list', [
        { id: 'parakeet-v3', language: null, tier: 'accurate', status: { state: 'installed' } },
        { id: 'fastconformer-en', language: 'en', tier: 'live', status: { state: 'installed' } },
      ]),
    );
    await page.locator('#qx-reading-start').click();
    await page.locator('#qx-reading-stop').waitFor();
    assert.deepEqual((await calls(page, 'follow_start')).at(-1).args, { modelId: 'fastconformer-en', scriptId: 3 });
    assert.equal(
      await page
        .locator('#qx-reading-mode [role="radio"][aria-checked="true"]')
        .textContent()
        .then((t) => t.startsWith('Guiado por voz')),
      true,
    );

    // The speech engine failed: the reading stops and says why.
    await page.evaluate(() => window.__emit('follow-failed', 'engine'));
    await page.getByText('El seguimiento por voz se detuvo porque falló el motor de voz', { exact: false }).waitFor();
    await page.locator('#qx-reading-start').waitFor();
    assert.equal((await calls(page, 'reader_close')).length, 2);

    // The rehearsal saved by the follow worker opens that script's readings.
    await page.evaluate(() => window.__emit('rehearsal-saved', 42));
    await page.getByRole('heading', { name: 'Guiones' }).waitFor();
    await page.getByRole('tab', { name: /Lecturas/ }).waitFor();
    assert.equal(await page.getByRole('tab', { name: /Lecturas/ }).getAttribute('aria-selected'), 'true');
    assert.deepEqual((await calls(page, 'script_get')).at(-1).args, { id: 3 });
    assert.deepEqual(errors, []);
    await context.close();
  });
}
