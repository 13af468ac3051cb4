// Browser tests of faults a user met by hand, registered by run.mjs: popovers that keep the focus on
// their trigger still close with Escape, the reading page's script select before its list arrives,
// and the editor's status line while a conflict waits.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export default function register({ test, openPage, calls, baseAnswers, prefs, outDir }) {
  const nowSecs = Math.floor(Date.now() / 1000);
  const documents = { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: true };
  const script = {
    id: 3,
    title: 'Weekly update',
    body: 'Hola',
    recognitionLang: null,
    version: 'v1',
    updatedAt: nowSecs,
  };
  const answers = (over = {}) =>
    baseAnswers({
      prefs_get: { ...prefs, activeProfile: 11 },
      documents_info: documents,
      reading_counts: [],
      script_sections: [],
      script_get: script,
      script_update: { version: 'v2', updatedAt: nowSecs },
      notices_server: [],
      ...over,
    });
  const openEditor = async (page) => {
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Guiones', exact: true }).click();
    await page.locator('tr[data-script-id="3"] .qx-script-open').click();
    await page.getByLabel('Texto del guion').waitFor();
  };

  test('walk: Escape closes a menu with every entry disabled and the notices panel, focus on their button', async () => {
    // No assistant model: every entry of the assistant menu is disabled, so the focus stays on the button.
    const { page, context, outside, errors } = await openPage('', {
      answers: answers({ ai_plan: { disabled: null, allowed: [], recommended: null }, model_list: [] }),
    });
    await openEditor(page);
    const trigger = page.locator('#qx-assistant');
    const menu = page.getByRole('menu', { name: 'Asistente de escritura' });
    await trigger.click();
    await menu.getByText('Descarga el modelo del asistente', { exact: false }).waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'qx-assistant');

    const bell = page.getByRole('button', { name: 'Avisos', exact: true });
    await bell.click();
    const panel = page.getByRole('dialog', { name: 'Avisos' });
    await panel.waitFor();
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Avisos');
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: join(outDir, 'walk-menu-escape-1024x700.png') });
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: the reading page does not say "no scripts" while its list is on the way', async () => {
    const { page, context, errors } = await openPage('', { answers: answers({ scripts_list: { __hold: true } }) });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Lectura', exact: true }).click();
    const select = page.getByLabel('Guion', { exact: true });
    await select.waitFor();
    await page.waitForFunction(() => window.__held.some((h) => h.name === 'scripts_list'));
    assert.equal(await select.locator('option').count(), 1);
    assert.equal(await select.locator('option').textContent(), '');
    // Every held list (home page and reading page) answers: the titles replace the blank entry.
    const held = await page.evaluate(() => window.__held.length);
    const list = [{ id: 3, title: 'Weekly update', words: 250, updatedAt: nowSecs }];
    for (let i = 0; i < held; i++) await page.evaluate(([k, v]) => window.__settle(k, v), [i, list]);
    await select.locator('option', { hasText: 'Weekly update' }).waitFor({ state: 'attached' });
    assert.deepEqual(await select.locator('option').allTextContents(), ['Weekly update']);
    // An empty answer says so.
    assert.deepEqual(errors, []);
    await context.close();

    const empty = await openPage('', { answers: answers({ scripts_list: [] }) });
    await empty.page.getByRole('heading', { name: 'Hola' }).waitFor();
    await empty.page.getByRole('button', { name: 'Lectura', exact: true }).click();
    await empty.page
      .getByLabel('Guion', { exact: true })
      .locator('option', { hasText: 'Aún no hay guiones' })
      .waitFor({ state: 'attached' });
    await empty.context.close();
  });

  test('walk: a waiting conflict is named in the status line and keeps Back and New in the editor; leaving keeps the text as a new script; Save mine overwrites', async () => {
    const { page, context, outside, errors } = await openPage('', {
      answers: answers(),
      failures: { script_update: 'changed_outside' },
    });
    await openEditor(page);
    await page.getByLabel('Texto del guion').fill('Hola mundo');
    await page.getByRole('button', { name: 'Guardar el mío' }).waitFor();
    const line = page.locator('.qx-editor-status');
    await page.locator('.qx-editor-status[data-status="conflict"]').waitFor();
    assert.equal(await line.textContent(), 'El guion cambió fuera · 2 palabras');
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: join(outDir, 'walk-conflict-status-es.png') });

    // Back and New save first: with the conflict waiting that save fails at once and the user
    // stays in the editor with the choice in front of them.
    const updates = (await calls(page, 'script_update')).length;
    await page.getByRole('button', { name: 'Volver a los guiones' }).click();
    await page.locator('#qx-script-new').click();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    assert.equal(await page.locator('#qx-script-title').inputValue(), 'Weekly update');
    await page.getByRole('button', { name: 'Guardar el mío' }).waitFor();
    assert.equal((await calls(page, 'script_update')).length, updates);
    assert.equal((await calls(page, 'script_create')).length, 0);
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: join(outDir, 'walk-conflict-back-es-1024x700.png') });

    // Leaving the section keeps the typed text as a new script, which the list shows.
    await page.evaluate(() => window.__setAnswer('script_create', { __hold: true }));
    await page.getByRole('button', { name: 'Inicio', exact: true }).click();
    await page.waitForFunction(() => window.__held.some((h) => h.name === 'script_create'));
    const held = await page.evaluate(() => window.__held.findIndex((h) => h.name === 'script_create'));
    assert.deepEqual((await page.evaluate(() => window.__held.map((h) => h.args)))[held], {
      title: 'Weekly update (mi versión)',
      body: 'Hola mundo',
    });
    const copy = { id: 9, title: 'Weekly update (mi versión)', words: 2, updatedAt: nowSecs };
    await page.evaluate(
      (list) => window.__setAnswer('scripts_list', list),
      [copy, { id: 3, title: 'Weekly update', words: 1, updatedAt: nowSecs - 60 }],
    );
    await page.evaluate((i) => window.__settle(i, 9), held);
    await page.getByRole('button', { name: 'Guiones', exact: true }).click();
    await page.locator('tr[data-script-id="9"]').waitFor();
    await page.locator('tr[data-script-id="3"] .qx-script-open').click();
    await page.getByLabel('Texto del guion').fill('Hola mundo');
    await page.getByRole('button', { name: 'Guardar el mío' }).waitFor();

    // Keeping mine overwrites the file and the line says it is saved.
    await page.evaluate(() => window.__setAnswer('script_update', { version: 'v3', updatedAt: 0 }));
    await page.getByRole('button', { name: 'Guardar el mío' }).click();
    await page.getByText('Guardado · 2 palabras').waitFor();
    assert.equal((await calls(page, 'script_update')).at(-1).args.base, null);
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: each step of the account deletion takes the keyboard focus from the one it replaces', async () => {
    const ready = answers({ account_legal_current: [] });
    const { page, context, errors } = await openPage('', { answers: ready });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Cuenta', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Mi cuenta' }).click();
    await page.getByText('Sesión iniciada como ana@example.com.').waitFor();
    const focused = () =>
      page.evaluate(
        () =>
          document.activeElement?.getAttribute('autocomplete') ??
          document.activeElement?.type ??
          document.activeElement?.tagName,
      );
    await page.getByRole('button', { name: 'Eliminar mi cuenta…' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'account_delete_send_code'));
    const status = ready.account_status;
    await page.evaluate((a) => window.__emit('account-status', a), { ...status, pendingDelete: true });
    await page.getByLabel('Código de 6 cifras').waitFor();
    assert.equal(await focused(), 'one-time-code');
    await page.keyboard.type('123456');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'account_email_verify'));
    await page.evaluate((a) => window.__emit('account-status', a), {
      ...status,
      pendingDelete: false,
      deleteVerified: true,
    });
    await page.getByText('Entiendo que no se puede deshacer').waitFor();
    assert.equal(await focused(), 'checkbox');
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: join(outDir, 'walk-account-delete-focus-1024x700.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: asking in place and withdrawing in "Your data" keep the keyboard focus on the row', async () => {
    const items = [{ id: 1, createdAt: nowSecs - 60, durationSecs: 60, words: 100 }];
    const { page, context, errors } = await openPage('', {
      answers: answers({
        prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true },
        rehearsal_settings: { enabled: true, items },
      }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Ajustes', exact: true }).click();
    await page.getByRole('button', { name: 'Tus datos' }).click();
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    const press = async (name) => {
      await page.getByRole('button', { name, exact: true }).focus();
      await page.keyboard.press('Enter');
    };
    await press('Poner a cero');
    await press('Cancelar');
    await page.getByRole('button', { name: 'Poner a cero' }).waitFor();
    assert.equal(await focused(), 'Poner a cero');

    await page.getByRole('button', { name: 'Ver o eliminar' }).click();
    await press('Eliminar todas');
    await page.getByText('Se eliminarán todas las transcripciones', { exact: false }).waitFor();
    assert.equal(await focused(), 'Cancelar');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Eliminar todas' }).waitFor();
    assert.equal(await focused(), 'Eliminar todas');
    assert.equal((await calls(page, 'rehearsal_delete_all')).length, 0);
    assert.equal((await calls(page, 'stats_reset')).length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: marking notices read keeps the keyboard focus inside the open panel', async () => {
    const { page, context, errors } = await openPage('', { answers: answers() });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.evaluate(() => window.__emit('model-progress', { id: 'parakeet-v3', downloaded: 10, total: 10 }));
    await page.getByRole('button', { name: 'Avisos, 1 sin leer' }).click();
    const panel = page.getByRole('dialog', { name: 'Avisos' });
    await panel.getByRole('button', { name: 'Marcar todo como leído' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Avisos', exact: true }).waitFor();
    // A frame later the page's focus rescue has had its turn.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.equal(await panel.isVisible(), true);
    assert.equal(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]')), true);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: the reading results dialog keeps every figure inside its card', async () => {
    const items = [{ id: 31, createdAt: nowSecs - 600, durationSecs: 100, words: 233 }];
    const report = {
      durationSecs: 100,
      words: 233,
      averageWpm: 140,
      slowest: null,
      fastest: null,
      target: { low: 130, high: 160, calibrated: true },
      fillers: [],
      fillersTotal: 0,
      fillersPartial: false,
      script: 'matched',
      timed: true,
      skipped: [],
      repeated: [],
      unfinished: null,
      suggestions: [{ kind: 'steady', wpm: 140 }],
    };
    const { page, context, errors } = await openPage('', {
      answers: answers({
        prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true },
        rehearsal_settings: { enabled: true, items },
        rehearsal_feedback: report,
      }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole('button', { name: 'Ajustes', exact: true }).click();
    await page.getByRole('button', { name: 'Tus datos' }).click();
    await page.getByRole('button', { name: 'Ver o eliminar' }).click();
    await page.getByRole('button', { name: 'Resultados' }).click();
    const dialog = page.locator('dialog.vk-dialog[open]');
    await dialog.getByText('Buen ritmo', { exact: false }).waitFor();
    const sticking = await dialog
      .locator('.qx-figure')
      .evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));
    assert.deepEqual(sticking, []);
    await page.screenshot({ path: join(outDir, 'walk-report-dialog-es-1280x800.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });
}
