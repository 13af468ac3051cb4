// Browser tests of the settings dialog, the profiles page and the account section, registered by
// run.mjs.
import assert from 'node:assert/strict';
import { join } from 'node:path';

const SECTIONS = [
  'general',
  'reading',
  'voice',
  'shortcuts',
  'models',
  'documents',
  'protection',
  'privacy',
  'account',
  'notices',
];

export default function register({ test, openPage, calls, baseAnswers, prefs, profiles, outDir }) {
  const nowSecs = Math.floor(Date.now() / 1000);
  const devices = [
    {
      id: 'dev-1',
      name: 'Portátil de Ana',
      os: 'Linux (x86_64)',
      appVersion: '0.1.0',
      lastSeenAt: '2026-12-01T10:30:00Z',
    },
    { id: 'dev-2', name: 'Oficina', os: 'Linux (x86_64)', appVersion: '0.1.0', lastSeenAt: 'ayer' },
  ];
  const ready = (over = {}) =>
    baseAnswers({
      prefs_get: { ...prefs, activeProfile: 11 },
      account_status: { ...baseAnswers().account_status, deviceId: 'dev-1', devices },
      autostart_get: false,
      autostart_set: true,
      audio_devices: [{ id: 'pulse:usb', name: 'USB microphone', isDefault: true }],
      rehearsal_settings: {
        enabled: true,
        items: [
          { id: 7, createdAt: nowSecs - 3600, durationSecs: 125, words: 240 },
          { id: 8, createdAt: nowSecs - 60, durationSecs: 30, words: 60 },
        ],
      },
      rehearsal_get: {
        id: 7,
        createdAt: nowSecs - 3600,
        durationSecs: 125,
        words: 240,
        text: 'hola a todos y bienvenidos',
      },
      documents_info: { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: true },
      account_legal_current: [
        { id: 'l1', title: 'Condiciones de uso', version: '3', body: 'Texto <b>plano</b> de las condiciones.' },
      ],
      ...over,
    });
  const openSettings = async (page, label = 'Ajustes') => {
    await page.getByRole('button', { name: label, exact: true }).click();
    await page.locator('dialog.qx-settings[open]').waitFor();
  };
  const section = (page, name) => page.locator('.qx-settings-nav').getByRole('button', { name, exact: true });
  const entries = (page) => page.locator('.qx-settings-entry').evaluateAll((b) => b.map((x) => x.dataset.section));

  test('settings: every section renders in both languages, advanced hides what it should', async () => {
    const { page, context, outside, errors } = await openPage('', { answers: ready() });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page);
    assert.deepEqual(await entries(page), ['general', 'reading', 'voice', 'protection', 'privacy', 'account']);
    assert.equal(await page.getByText('Animaciones', { exact: true }).count(), 0);
    assert.equal(await page.getByText('Inicio y bandeja').count(), 0);
    // Linux: the protection cannot be on, so there is no dot and the switch is off and disabled.
    assert.equal(await page.locator('.qx-settings-dot').count(), 0);
    await page.getByRole('switch', { name: 'Opciones avanzadas' }).click();
    assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.settingsAdvanced, true);
    assert.deepEqual(await entries(page), SECTIONS);
    await page.getByText('Animaciones', { exact: true }).waitFor();
    await page.getByText('Inicio y bandeja').waitFor();

    for (const locale of ['es', 'en']) {
      if (locale === 'en') {
        await section(page, 'General').click();
        await page.getByRole('combobox', { name: 'Idioma' }).selectOption('en');
        await page.getByRole('heading', { name: 'Settings', exact: true }).waitFor();
      }
      for (const id of SECTIONS) {
        await page.locator(`.qx-settings-entry[data-section="${id}"]`).click();
        await page.locator(`.qx-settings-section[data-section="${id}"]`).waitFor({ state: 'attached' });
        if (id === 'privacy')
          await page.getByRole('button', { name: locale === 'es' ? 'Ver o eliminar' : 'View or delete' }).click();
        if (id !== 'models') {
          await page.waitForTimeout(50);
          const text = await page.locator('.qx-settings-panel').innerText();
          assert.doesNotMatch(text, /quilex\/app\.|velmora\/common\.|\{[a-zA-Z]+\}/, `${locale} ${id}`);
        }
        await page.screenshot({ path: join(outDir, `settings-${id}-${locale}.png`) });
      }
    }
    assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.locale, 'en');
    // The dialog keeps 40 px of window around it on a small window too.
    await page.setViewportSize({ width: 1024, height: 700 });
    const box = await page.locator('dialog.qx-settings').boundingBox();
    assert.deepEqual([Math.round(box.width), Math.round(box.height)], [944, 620]);
    for (const id of ['general', 'shortcuts', 'account']) {
      await page.locator(`.qx-settings-entry[data-section="${id}"]`).click();
      await page.screenshot({ path: join(outDir, `settings-${id}-en-1024.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    const protection = page.getByRole('switch', { name: 'Hide Quilex when sharing the screen' });
    await page.locator('.qx-settings-entry[data-section="protection"]').click();
    assert.equal(await protection.isDisabled(), true);
    assert.equal(await protection.getAttribute('aria-checked'), 'false');

    // Switching advanced off while on an advanced-only section moves to general.
    await page.locator('.qx-settings-entry[data-section="notices"]').click();
    await page.getByRole('switch', { name: 'Advanced options' }).click();
    await page.locator('.qx-settings-section[data-section="general"]').waitFor();
    assert.deepEqual(await entries(page), ['general', 'reading', 'voice', 'protection', 'privacy', 'account']);

    // Escape from a menu inside closes only the menu; Escape on the dialog closes it.
    await page.locator('.qx-settings-entry[data-section="reading"]').click();
    await page.locator('dialog.qx-settings').getByRole('button', { name: 'Choose the reading profile' }).click();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('dialog.qx-settings[open]').count(), 1);
    await page.keyboard.press('Escape');
    await page.locator('dialog.qx-settings').waitFor({ state: 'detached' });
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('settings: theme, autostart read back, notices and privacy failures', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready({ prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true } }),
      failures: { privacy_save: 'rate_limited' },
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page);
    await page.getByRole('radio', { name: 'Oscuro' }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    const autostart = page.getByRole('switch', { name: 'Abrir Quilex al iniciar el sistema' });
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'autostart_get'));
    assert.equal(await autostart.getAttribute('aria-checked'), 'false');
    // The answer is what the system holds: asked for on, read back off.
    await page.evaluate(() => window.__setAnswer('autostart_set', false));
    await autostart.click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'autostart_set'));
    assert.deepEqual((await calls(page, 'autostart_set')).at(-1).args, { enabled: true });
    assert.equal(await autostart.getAttribute('aria-checked'), 'false');
    await page.evaluate(() => window.__setFailure('autostart_set', 'cannot write entry'));
    await autostart.click();
    await page.getByText('No se pudo cambiar el inicio con el sistema. Inténtalo de nuevo.').waitFor();

    await section(page, 'Avisos').click();
    await page.getByText('Recibir avisos no envía tus guiones ni tu audio.').waitFor();
    await page.getByRole('switch', { name: 'Mostrar también como notificación del sistema' }).click();
    assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.noticeToast, true);

    await section(page, 'Tus datos').click();
    const usage = page.getByRole('switch', { name: 'Estadísticas de uso' });
    await usage.click();
    await page.getByText('Demasiados intentos. Espera un momento.').waitFor();
    assert.equal(await usage.getAttribute('aria-checked'), 'false');
    assert.deepEqual((await calls(page, 'privacy_save')).at(-1).args, {
      usageStats: true,
      errorReports: false,
      surveys: false,
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("settings: each of the ten sections opens under its own heading; the profile's language drop-down shows its label", async () => {
    const { page, context } = await openPage('', {
      answers: ready({ prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true } }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page);
    const names = {
      general: 'General',
      reading: 'Lectura',
      voice: 'Voz y micrófono',
      shortcuts: 'Atajos',
      models: 'Modelos',
      documents: 'Documentos',
      protection: 'Protección',
      privacy: 'Tus datos',
      account: 'Cuenta',
      notices: 'Avisos',
    };
    for (const id of SECTIONS) {
      await section(page, names[id]).click();
      await page
        .locator('dialog.qx-settings .qx-settings-head h2')
        .filter({ hasText: names[id] })
        .waitFor({ timeout: 2000 });
      if (id === 'models') {
        for (const [width, height] of [
          [1280, 800],
          [1024, 700],
        ]) {
          await page.setViewportSize({ width, height });
          await page.screenshot({ path: join(outDir, `settings-models-head-${width}x${height}.png`) });
        }
      }
    }
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Perfiles', exact: true }).click();
    await page.getByRole('heading', { name: 'Perfiles' }).waitFor();
    // A label the eye reads beside the drop-down, and the profile's name for a screen reader.
    const select = page.getByRole('combobox', { name: `Idioma de reconocimiento del perfil ${profiles[0].name}` });
    assert.equal(
      await select.evaluate((s) => s.closest('label')?.querySelector('span')?.textContent),
      'Idioma de reconocimiento',
    );
    assert.equal(
      await select.evaluate((s) => s.closest('label').querySelector('span').getClientRects().length > 0),
      true,
    );
    for (const [width, height] of [
      [1280, 800],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: join(outDir, `profiles-lang-label-${width}x${height}.png`) });
    }
    await context.close();
  });

  test('profiles: create, rename, duplicate, use and delete, each followed by a reload', async () => {
    const one = [profiles[0]];
    const { page, context, errors } = await openPage('', { answers: ready({ profiles_list: one }) });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Perfiles', exact: true }).click();
    await page.getByRole('heading', { name: 'Perfiles' }).waitFor();
    await page.getByText('En uso').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Eliminar: Reunión' }).isDisabled(), true);

    const lists = async () => (await calls(page, 'profiles_list')).length;
    let before = await lists();
    const two = [profiles[0], { id: 20, name: 'Nuevo perfil', data: profiles[0].data }];
    await page.evaluate((l) => window.__setAnswer('profiles_list', l), two);
    await page.getByRole('button', { name: 'Nuevo perfil a partir del actual' }).click();
    await page.getByText('Nuevo perfil', { exact: true }).waitFor();
    assert.deepEqual((await calls(page, 'profile_create')).at(-1).args, {
      name: 'Nuevo perfil',
      data: profiles[0].data,
    });
    assert.equal(await lists(), before + 1);

    // Save is never held back: an empty name goes to the store, whose refusal shows; another
    // profile's name goes too. Escape cancels without sending.
    const renames = async () => (await calls(page, 'profile_rename')).length;
    const field = page.getByLabel('Nombre del perfil');
    await page.getByRole('button', { name: 'Cambiar nombre: Nuevo perfil' }).click();
    await field.fill('   ');
    assert.equal(await page.getByRole('button', { name: 'Guardar' }).isDisabled(), false);
    await page.evaluate(() => window.__setFailure('profile_rename', 'title is empty'));
    await field.press('Enter');
    await page.getByText('No se pudo completar: title is empty').waitFor();
    assert.deepEqual((await calls(page, 'profile_rename')).at(-1).args, { id: 20, name: '   ' });
    await page.evaluate(() => window.__setAnswer('profile_rename', null));
    await page.getByRole('button', { name: 'Cambiar nombre: Nuevo perfil' }).click();
    await field.fill(profiles[0].name);
    await page.getByRole('button', { name: 'Guardar' }).click();
    await page.waitForFunction(
      (n) => window.__calls.filter((c) => c.name === 'profile_rename').at(-1)?.args.name === n,
      profiles[0].name,
    );
    const sentBefore = await renames();
    await page.getByRole('button', { name: 'Cambiar nombre: Nuevo perfil' }).click();
    await field.press('Escape');
    await field.waitFor({ state: 'detached' });
    assert.equal(await renames(), sentBefore);
    await page.getByText('Nuevo perfil', { exact: true }).waitFor();

    // A failed rename still closes the field and shows the error.
    await page.getByRole('button', { name: 'Cambiar nombre: Nuevo perfil' }).click();
    await page.getByLabel('Nombre del perfil').fill('Radio');
    await page.evaluate(() => window.__setFailure('profile_rename', 'name taken'));
    await page.getByRole('button', { name: 'Guardar' }).click();
    await page.getByText('No se pudo completar: name taken').waitFor();
    assert.equal(await page.getByLabel('Nombre del perfil').count(), 0);
    await page.evaluate(() => window.__setAnswer('profile_rename', null));
    await page.evaluate((l) => window.__setAnswer('profiles_list', l), [two[0], { ...two[1], name: 'Radio' }]);
    await page.getByRole('button', { name: 'Cambiar nombre: Nuevo perfil' }).click();
    await page.getByLabel('Nombre del perfil').fill('Radio');
    await page.getByLabel('Nombre del perfil').press('Enter');
    await page.getByText('Radio', { exact: true }).waitFor();
    assert.deepEqual((await calls(page, 'profile_rename')).at(-1).args, { id: 20, name: 'Radio' });
    assert.equal(await page.getByText('No se pudo completar').count(), 0);

    await page.getByRole('button', { name: 'Duplicar: Radio' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'profile_duplicate'));
    assert.deepEqual((await calls(page, 'profile_duplicate')).at(-1).args, { id: 20, prefix: 'Copia de' });

    await page.getByRole('combobox', { name: 'Idioma de reconocimiento del perfil Radio' }).selectOption('en');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'profile_update'));
    const update = (await calls(page, 'profile_update')).at(-1).args;
    assert.equal(update.id, 20);
    assert.equal(update.data.recognitionLang, 'en');

    before = await lists();
    await page.getByRole('button', { name: 'Usar', exact: true }).click();
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.name === 'prefs_set' && c.args.prefs.activeProfile === 20),
    );
    await page.waitForFunction((n) => window.__calls.filter((c) => c.name === 'profiles_list').length > n, before);

    await page.getByRole('button', { name: 'Eliminar: Reunión' }).click();
    await page.getByText('¿Eliminar el perfil «Reunión»?').waitFor();
    await page.screenshot({ path: join(outDir, 'profiles-es.png') });
    await page.getByRole('button', { name: 'Cancelar' }).click();
    assert.equal(await page.getByText('¿Eliminar el perfil «Reunión»?').count(), 0);
    await page.evaluate((l) => window.__setAnswer('profiles_list', l), [{ ...two[1], name: 'Radio' }]);
    await page.getByRole('button', { name: 'Eliminar: Reunión' }).click();
    await page.getByRole('button', { name: 'Sí, eliminar' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'profile_delete'));
    assert.deepEqual((await calls(page, 'profile_delete')).at(-1).args, { id: 11 });
    await page.getByText('Reunión').waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('reading font: one save 500 ms after the last change, flushed on a profile switch', async () => {
    const { page, context, errors } = await openPage('', { answers: ready() }, { clock: true });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    await openSettings(page);
    await section(page, 'Lectura').click();
    await page.getByText('28 px').waitFor();
    const bigger = page.getByRole('button', { name: 'Texto más grande' });
    await bigger.click();
    await page.clock.runFor(300);
    await bigger.click();
    await page.getByText('32 px').waitFor();
    await page.clock.runFor(499);
    assert.equal((await calls(page, 'profile_update')).length, 0);
    await page.clock.runFor(1);
    let updates = await calls(page, 'profile_update');
    assert.equal(updates.length, 1);
    assert.equal(updates[0].args.data.reader.fontPx, 32);
    assert.equal(updates[0].args.id, 11);

    // A pending change is stored for its profile before another one is used.
    await page.getByRole('button', { name: 'Texto más pequeño' }).click();
    await page.getByRole('radio', { name: /Ventana flotante/ }).click();
    await page.locator('dialog.qx-settings').getByRole('button', { name: 'Elige el perfil de lectura' }).click();
    await page.getByRole('menuitemradio', { name: 'Presentación' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'prefs_set'));
    const order = (await calls(page)).filter((c) => c.name === 'profile_update' || c.name === 'prefs_set');
    assert.deepEqual(
      order.map((c) => c.name),
      ['profile_update', 'profile_update', 'prefs_set'],
    );
    assert.equal(order[1].args.id, 11);
    assert.deepEqual(
      [
        order[1].args.data.reader.fontPx,
        order[1].args.data.reader.mode,
        order[1].args.data.reader.width,
        order[1].args.data.reader.height,
      ],
      [30, 'floating', 520, 320],
    );
    await page.clock.runFor(1000);
    updates = await calls(page, 'profile_update');
    assert.equal(updates.length, 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('shortcuts: a clash warns and stores nothing; a native refusal shows its text and keeps the old keys', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready({ prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true } }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page);
    await section(page, 'Atajos').click();
    const applies = async () => (await calls(page, 'shortcuts_apply')).length;
    const before = await applies();
    await page.getByRole('button', { name: 'Cambiar: Pausar o reanudar' }).click();
    const press = page.getByRole('button', { name: 'Pulsa la combinación…' });
    await press.waitFor();
    assert.equal(await press.evaluate((b) => b === document.activeElement), true);
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await page.waitForTimeout(50);
    assert.equal(await press.count(), 1, 'modifiers alone keep waiting');
    await page.keyboard.press('KeyS');
    await page.getByText('«Empezar la lectura» ya la usa.').waitFor();
    assert.equal(await applies(), before);
    await page.evaluate(() => window.__setFailure('shortcuts_apply', 'pause: reserved by the system'));
    await page.keyboard.press('KeyQ');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await page
      .locator('dialog.qx-settings')
      .getByText('El atajo de «Pausar o reanudar» está reservado por el sistema.')
      .waitFor();
    const sent = (await calls(page, 'shortcuts_apply')).slice(before);
    assert.equal(sent[0].args.shortcuts.pause, 'Ctrl+Alt+Q');
    assert.equal(sent.at(-1).args.shortcuts.pause, 'Ctrl+Alt+P', 'the previous keys are applied again');
    assert.equal(await page.getByText('Ctrl+Alt+Q').count(), 0);
    await page.getByText('Ctrl+Alt+P').waitFor();
    await page.screenshot({ path: join(outDir, 'settings-shortcuts-failure-es.png') });
    // Escape ends a capture without closing the dialog.
    await page.getByRole('button', { name: 'Cambiar: Detener' }).click();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Cambiar: Detener' }).waitFor();
    assert.equal(await page.locator('dialog.qx-settings[open]').count(), 1);
    assert.equal((await calls(page, 'profile_update')).length, 0);
    assert.ok(
      errors.every((e) => e.includes('reserved by the system')),
      errors.join('\n'),
    );
    await context.close();
  });

  // The registration as the native side does it: validated first, then registered in action
  // order, stopping at the first combination another program holds (window.__taken).
  const desktop = `window.__taken = ['Ctrl+Alt+Left', 'Ctrl+Alt+Right'];
window.__handlers = { shortcuts_apply: ({ shortcuts }) => {
  const order = ['start', 'pause', 'stop', 'faster', 'slower', 'back', 'forward', 'nextSection', 'previousSection'];
  for (const a of order) if (!shortcuts[a].includes('+')) throw a + ': needs Ctrl, Alt or Win';
  for (const a of order) if (window.__taken.includes(shortcuts[a])) throw a + ': the combination is held by another program';
  return shortcuts;
} };`;
  test('shortcuts: the refused ones are named together, a free one is kept beside them, the notice goes once all register', async () => {
    const { page, context, errors } = await openPage(
      '',
      { answers: ready({ prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true } }) },
      { script: desktop },
    );
    const notice = page.locator('.qx-frame .vk-content > .vk-alert-danger');
    await notice.getByText('El sistema no dejó que Quilex registrara estos atajos: Retroceder y Avanzar.').waitFor();
    const capture = async (action, ...keys) => {
      await page.getByRole('button', { name: `Cambiar: ${action}` }).click();
      await page.getByRole('button', { name: 'Pulsa la combinación…' }).waitFor();
      for (const k of keys) await page.keyboard.press(k);
    };
    await notice.getByRole('button', { name: 'Cambiar atajos' }).click();
    await capture('Retroceder', 'Control+Alt+KeyK');
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.name === 'profile_update' && c.args.data.shortcuts.back === 'Ctrl+Alt+K'),
    );
    await notice
      .getByText('El sistema no dejó que Quilex registrara el atajo de «Avanzar». Puede que otra aplicación ya lo use.')
      .waitFor();
    // A combination its own rules refuse is said in the editor; the frame still names only the refused one.
    await capture('Pausar o reanudar', 'KeyQ');
    await page
      .locator('.qx-settings-section')
      .getByText('El atajo de «Pausar o reanudar» necesita Ctrl, Alt o Super.')
      .waitFor();
    await notice
      .getByText('El sistema no dejó que Quilex registrara el atajo de «Avanzar». Puede que otra aplicación ya lo use.')
      .waitFor();
    // The other program lets go: the next change registers them all.
    await page.evaluate(() => (window.__taken = []));
    await capture('Más rápido', 'Control+Alt+KeyU');
    await notice.waitFor({ state: 'detached' });
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.name === 'profile_update' && c.args.data.shortcuts.faster === 'Ctrl+Alt+U'),
    );
    const last = (await calls(page, 'profile_update')).at(-1).args.data.shortcuts;
    assert.deepEqual(
      [last.pause, last.back, last.forward, last.faster],
      ['Ctrl+Alt+P', 'Ctrl+Alt+K', 'Ctrl+Alt+Right', 'Ctrl+Alt+U'],
    );
    assert.deepEqual(
      errors.filter((e) => !/needs Ctrl|held by another program/.test(e)),
      [],
    );
    await context.close();
  });

  test('shortcuts: a plain letter or Ctrl+C refused by the rules leaves no notice on the pages', async () => {
    const { page, context } = await openPage(
      '',
      { answers: ready({ prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true } }) },
      { script: desktop.replace("['Ctrl+Alt+Left', 'Ctrl+Alt+Right']", '[]') },
    );
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page);
    await section(page, 'Atajos').click();
    await page.getByRole('button', { name: 'Cambiar: Detener' }).click();
    await page.keyboard.press('KeyQ');
    await page.locator('.qx-settings-section').getByText('El atajo de «Detener» necesita Ctrl, Alt o Super.').waitFor();
    const applied = (await calls(page, 'shortcuts_apply')).at(-1).args.shortcuts;
    assert.equal(applied.stop, 'Ctrl+Alt+X', 'the stored shortcuts are registered again');
    await page.keyboard.press('Escape');
    await page.locator('dialog.qx-settings[open]').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.qx-frame .vk-alert-danger').count(), 0);
    // The home page offers the start shortcut again.
    await page.locator('.qx-quick-meta', { hasText: /Ctrl/ }).waitFor();
    await context.close();
  });

  test('documents: cancel changes nothing, a move reports moved and left, a refused folder says why', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready({ prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true }, documents_choose: null }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page);
    await section(page, 'Documentos').click();
    await page.getByText('/home/ana/Velmora/Quilex').waitFor();
    const change = page.getByRole('button', { name: 'Cambiar carpeta…' });
    // The row and its button both say "Change folder…".
    assert.equal(
      await page
        .locator('.qx-settings-section[data-section="documents"]')
        .getByText('Cambiar carpeta…', { exact: true })
        .count(),
      2,
    );
    await change.click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'documents_choose'));
    assert.deepEqual((await calls(page, 'documents_choose')).at(-1).args, { title: 'Elige la carpeta de tus guiones' });
    assert.equal(await page.locator('.qx-settings-panel .vk-alert').count(), 0);
    await page.evaluate(() =>
      window.__setAnswer('documents_choose', {
        info: { dir: '/media/nube/Guiones', isDefault: false, sync: 'Nextcloud', noticeSeen: true },
        moved: { moved: 3, left: 1 },
      }),
    );
    await change.click();
    await page
      .getByText('Listo. Se movieron 3 guiones. 1 guion no se pudo mover y quedó en la carpeta anterior.')
      .waitFor();
    await page.getByText('/media/nube/Guiones').waitFor();
    await page.getByText('Esta carpeta la sincroniza Nextcloud: tus guiones también se copian allí.').waitFor();
    await page.screenshot({ path: join(outDir, 'settings-documents-moved-es.png') });
    await page.evaluate(() => window.__setFailure('documents_choose', 'folder_not_allowed'));
    await change.click();
    await page
      .getByText('Esa carpeta guarda datos internos o el programa, y al desinstalar se borra. Elige otra.')
      .waitFor();
    await page.evaluate(() => window.__setFailure('documents_open', 'documents_unavailable'));
    await page.getByRole('button', { name: 'Abrir carpeta' }).click();
    await page.getByText('No se encuentra la carpeta de tus guiones', { exact: false }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('your data: transcripts view, delete and delete all with the confirmation; statistics reset', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready({ prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true } }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page);
    await section(page, 'Tus datos').click();
    await page.getByRole('button', { name: 'Ver o eliminar' }).click();
    await page.getByText('240 palabras').waitFor();
    const row = page.locator('.qx-transcripts .vk-list-row').first();
    await row.getByRole('button', { name: 'Ver texto' }).click();
    await page.getByText('hola a todos y bienvenidos').waitFor();
    assert.deepEqual((await calls(page, 'rehearsal_get')).at(-1).args, { id: 7 });
    await row.getByRole('button', { name: 'Ocultar texto' }).click();
    await page.getByText('240 palabras').waitFor();

    const reloads = async () => (await calls(page, 'rehearsal_settings')).length;
    let before = await reloads();
    await row.getByRole('button', { name: 'Eliminar' }).click();
    await page.waitForFunction((n) => window.__calls.filter((c) => c.name === 'rehearsal_settings').length > n, before);
    assert.deepEqual((await calls(page, 'rehearsal_delete')).at(-1).args, { id: 7 });

    await page.getByRole('button', { name: 'Eliminar todas' }).click();
    await page.getByText('Se eliminarán todas las transcripciones. No se puede deshacer.').waitFor();
    await page.getByRole('button', { name: 'Cancelar' }).first().click();
    assert.equal((await calls(page, 'rehearsal_delete_all')).length, 0);
    await page.evaluate(() => window.__setAnswer('rehearsal_settings', { enabled: true, items: [] }));
    before = await reloads();
    await page.getByRole('button', { name: 'Eliminar todas' }).click();
    await page.getByRole('button', { name: 'Sí, eliminar todas' }).click();
    await page.getByText('No hay transcripciones.').waitFor();
    assert.equal((await calls(page, 'rehearsal_delete_all')).length, 1);

    await page.getByRole('button', { name: 'Poner a cero' }).click();
    await page.getByRole('button', { name: 'Cancelar' }).click();
    assert.equal((await calls(page, 'stats_reset')).length, 0);
    await page.getByRole('button', { name: 'Poner a cero' }).click();
    await page.getByRole('button', { name: 'Sí, poner a cero' }).click();
    await page.getByText('Las estadísticas volvieron a cero.').waitFor();
    assert.equal((await calls(page, 'stats_reset')).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('account: devices, export failure, legal texts and the deletion code', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready(),
      failures: { account_export: 'write_failed' },
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Cuenta', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Mi cuenta' }).click();
    await page.getByText('Sesión iniciada como ana@example.com.').waitFor();
    await page.getByText('Este equipo', { exact: true }).waitFor();
    assert.equal(
      await page
        .locator('dialog.qx-settings .vk-list')
        .getByRole('button', { name: 'Cerrar sesión', exact: true })
        .count(),
      1,
      'only the other computer can be closed',
    );
    await page.getByText('Linux (x86_64) · 0.1.0 · ayer').waitFor();
    await page.getByRole('button', { name: 'Exportar mis datos' }).click();
    await page.getByText('No se pudo guardar el archivo.').waitFor();
    await page.evaluate(() => window.__setAnswer('account_export', 'velmora-export-2026-12-16.json'));
    await page.getByRole('button', { name: 'Exportar mis datos' }).click();
    await page.getByText('Guardado en Descargas: velmora-export-2026-12-16.json').waitFor();
    await page.getByText('Condiciones de uso · 3').click();
    await page.getByText('Texto <b>plano</b> de las condiciones.').waitFor();

    await page.getByRole('button', { name: 'Eliminar mi cuenta…' }).click();
    assert.deepEqual((await calls(page, 'account_delete_send_code')).at(-1).args, { lang: 'es' });
    const status = ready().account_status;
    await page.evaluate((a) => window.__emit('account-status', a), { ...status, pendingDelete: true });
    await page.getByText('Enviamos un código a ana@example.com. Escríbelo para confirmar.').waitFor();
    const code = page.getByLabel('Código de 6 cifras');
    const verify = page.getByRole('button', { name: 'Iniciar sesión', exact: true });
    await code.fill('12 3-4');
    assert.equal(await verify.isDisabled(), true);
    await code.fill('12 3-45 6');
    assert.equal(await code.inputValue(), '123456');
    await verify.click();
    assert.deepEqual((await calls(page, 'account_email_verify')).at(-1).args, { code: '123456' });
    await page.evaluate((a) => window.__emit('account-status', a), {
      ...status,
      pendingDelete: false,
      deleteVerified: true,
    });
    const now = page.getByRole('button', { name: 'Eliminar ahora' });
    assert.equal(await now.isDisabled(), true);
    await page.getByText('Entiendo que no se puede deshacer').click();
    await now.click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'account_delete'));
    await page.screenshot({ path: join(outDir, 'settings-account-delete-es.png') });

    // Only this computer: no close-others button and no close button.
    await page.evaluate((a) => window.__emit('account-status', a), { ...status, devices: [devices[0]] });
    await page.getByText('Portátil de Ana').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Cerrar las demás sesiones' }).count(), 0);
    assert.equal(
      await page
        .locator('dialog.qx-settings .vk-list')
        .getByRole('button', { name: 'Cerrar sesión', exact: true })
        .count(),
      0,
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
}
