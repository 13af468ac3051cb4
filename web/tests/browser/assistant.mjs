// Browser tests of the writing assistant in the script editor, registered by run.mjs: every task
// against the fake bridge, progress and cancel, the review with keep, accept and edit, the fit
// dialog, the not-available states and the durations of the scripts list.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export default function register({ test, openPage, calls, baseAnswers, prefs, outDir }) {
  const nowSecs = Math.floor(Date.now() / 1000);
  const body = 'Primer párrafo largo.\n\nSegundo párrafo.\n\nTercero.';
  const parts = ['Primer párrafo largo.\n\n', 'Segundo párrafo.\n\nTercero.'];
  const plan = {
    hardware: { ramBytes: 16e9, gpus: [] },
    disabled: null,
    recommended: 'gemma-4-e2b',
    allowed: ['gemma-4-e2b', 'gemma-4-e4b'],
    gpu: null,
  };
  const models = [
    { id: 'parakeet-v3', tier: 'accurate', language: null, status: { state: 'installed' } },
    { id: 'gemma-4-e2b', tier: 'assistant', language: null, status: { state: 'installed' } },
  ];
  const pace = (over = {}) => ({
    words: 390,
    wpm: 130,
    fromProfile: false,
    currentSecs: 180,
    targetWords: null,
    ratioPermille: null,
    ...over,
  });
  const answers = (over = {}) =>
    baseAnswers({
      prefs_get: { ...prefs, activeProfile: 11 },
      documents_info: { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: true },
      reading_counts: [],
      script_sections: [],
      scripts_list: [{ id: 7, title: 'Charla', words: 260, updatedAt: nowSecs }],
      script_get: { id: 7, title: 'Charla', body, recognitionLang: null, version: 'v1', updatedAt: nowSecs },
      script_update: { version: 'v2', updatedAt: nowSecs },
      ai_plan: plan,
      model_list: models,
      assistant_fit_plan: pace(),
      assistant_language: 'es',
      proposal_split: parts,
      ...over,
    });

  async function openEditor(over = {}) {
    const opened = await openPage('', { answers: answers(over) });
    const { page } = opened;
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Guiones', exact: true }).click();
    await page.locator('tr[data-script-id="7"] .qx-script-open').click();
    await page.locator('#qx-script-title').waitFor();
    // Readiness and the pace of the text (400 ms after the text) are in.
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'assistant_language'));
    return opened;
  }
  const menu = (page) => page.getByRole('menu', { name: 'Asistente de escritura' });
  const openMenu = async (page) => {
    await page.locator('#qx-assistant').click();
    await menu(page).waitFor();
  };
  const held = (page) => page.evaluate(() => window.__held.map((h) => ({ name: h.name, args: h.args })));
  const waitHeld = (page, n) => page.waitForFunction((k) => window.__held.length >= k, n);
  const settle = (page, i, value, failure) =>
    page.evaluate(([a, b, c]) => window.__settle(a, b, c), [i, value, failure]);
  const shot = async (page, name, width, height) => {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: join(outDir, `${name}-${width}x${height}.png`) });
  };

  test('assistant: simplify part by part, progress, review with keep/accept/edit, applied as one undoable edit that autosaves', async () => {
    const { page, context, outside, errors } = await openEditor({
      assistant_run: { __hold: true },
      proposal_compare: {
        __byArg: 'original',
        values: {
          [parts[0]]: [
            { kind: 'same', text: 'Primer párrafo ' },
            { kind: 'change', removed: 'largo.', added: 'corto.' },
            { kind: 'same', text: '\n\n' },
          ],
          [parts[1]]: [
            { kind: 'same', text: 'Segundo párrafo.\n\n' },
            { kind: 'change', removed: 'Tercero.', added: 'Tercero y último.' },
          ],
        },
      },
      proposal_resolve: {
        __byArg: 'original',
        values: { [parts[0]]: 'Primer párrafo corto.\n\n', [parts[1]]: 'Segundo párrafo.\n\nTercero, por fin.' },
      },
    });
    // The scripts page asked once for the pace, with the text "a".
    assert.deepEqual((await calls(page, 'assistant_fit_plan'))[0].args, { text: 'a', targetSecs: null });
    assert.deepEqual((await calls(page, 'assistant_fit_plan')).at(-1).args, { text: body, targetSecs: null });
    await page.getByText('Guardado · 6 palabras · unos 3:00 a tu ritmo').waitFor();

    await openMenu(page);
    const items = menu(page).getByRole('menuitem');
    assert.deepEqual(await items.allTextContents(), [
      'Convertir notas en un guionEscribe un guion para leer en voz alta a partir de tus notas o viñetas',
      'Hacerlo más fácil de leer en voz altaDivide las frases largas y cambia las palabras difíciles de decir',
      'Añadir marcas de lecturaAñade / para pausar y *palabra* para enfatizar',
      'Ajustar a una duración…Ahora dura unos 3:00 a tu ritmo',
      'Traducir al inglésConserva los párrafos, los nombres y las marcas de lectura',
    ]);
    await menu(page).getByText('Nada cambia hasta que apruebes la propuesta.').waitFor();
    // The first entry has the focus; the arrow keys walk the menu.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.startsWith('Convertir notas')), true);
    await shot(page, 'assistant-menu-es', 1280, 800);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');

    await waitHeld(page, 1);
    assert.deepEqual((await held(page))[0], {
      name: 'assistant_run',
      args: { task: 'simplify', text: parts[0], ratioPermille: null },
    });
    assert.deepEqual((await calls(page, 'proposal_split')).at(-1).args, { text: body });
    await page.getByText('El asistente está trabajando en tu guion…').waitFor();
    assert.equal(await page.getByLabel('Texto del guion').getAttribute('readonly'), '');
    assert.equal(await page.locator('#qx-script-title').getAttribute('readonly'), '');
    await page.evaluate(() => window.__emit('assistant-progress', { loading: true, done: 0, total: 1 }));
    await page.getByText('Cargando el modelo de IA. La primera vez puede tardar un par de minutos.').waitFor();
    assert.equal(await page.locator('.qx-assist-working progress').count(), 0);
    await shot(page, 'assistant-loading-es', 1024, 700);
    await page.evaluate(() => window.__emit('assistant-progress', { loading: false, done: 0, total: 1 }));
    await page.getByText('Parte 1 de 2').waitFor();
    assert.equal(await page.locator('.qx-assist-working progress').getAttribute('value'), '0');
    await settle(page, 0, 'Primer párrafo corto.\n\n');
    await waitHeld(page, 2);
    assert.equal((await held(page))[1].args.text, parts[1]);
    await page.evaluate(() => window.__emit('assistant-progress', { loading: false, done: 1, total: 2 }));
    await page.waitForFunction(
      () => document.querySelector('.qx-assist-working progress')?.getAttribute('value') === '75',
    );
    await settle(page, 1, 'Segundo párrafo.\n\nTercero y último.');

    // Part 1 of 2: every change starts as keep; the keyboard chooses accept.
    await page.getByRole('heading', { name: 'Revisa la propuesta' }).waitFor();
    assert.equal(await page.getByRole('tablist').count(), 0);
    assert.deepEqual((await calls(page, 'proposal_compare')).at(-1).args, {
      original: parts[0],
      proposed: 'Primer párrafo corto.\n\n',
      unit: null,
    });
    await page.getByText('No se aplicará ningún cambio.').waitFor();
    const group = page.getByRole('radiogroup', { name: 'Decisión para el cambio 1' });
    assert.equal(await group.getByRole('radio', { name: 'Conservar' }).getAttribute('aria-checked'), 'true');
    assert.equal(await page.locator('.qx-change del').first().textContent(), 'Quitado: largo.');
    // The choice sits in the line of its change, not as a bar across the text.
    const [choiceWidth, textWidth] = await page.evaluate(() =>
      ['[role="radiogroup"]', '.qx-proposal-text'].map((q) => document.querySelector(q).getBoundingClientRect().width),
    );
    assert.ok(choiceWidth < textWidth / 3, `a choice ${choiceWidth} px wide in a text ${textWidth} px wide`);
    await group.getByRole('radio', { name: 'Conservar' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.getByText('Se aplicará 1 cambio.').waitFor();
    assert.equal(await group.getByRole('radio', { name: 'Aceptar' }).getAttribute('aria-checked'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Aceptar');
    await shot(page, 'proposal-review-es', 1280, 800);
    await page.getByRole('button', { name: 'Parte siguiente' }).click();

    // Part 2 of 2: edit, then apply.
    await page.getByText('Parte 2 de 2').waitFor();
    assert.deepEqual((await calls(page, 'proposal_resolve')).at(-1).args, {
      original: parts[0],
      proposed: 'Primer párrafo corto.\n\n',
      decisions: [{ kind: 'accept' }],
      unit: null,
    });
    await page
      .getByRole('radiogroup', { name: 'Decisión para el cambio 1' })
      .getByRole('radio', { name: 'Editar' })
      .click();
    const editField = page.getByLabel('Tu texto para el cambio 1');
    assert.equal(await editField.inputValue(), 'Tercero y último.');
    await editField.fill('Tercero, por fin.');
    await shot(page, 'proposal-edit-es', 1024, 700);
    await page.getByRole('button', { name: 'Aplicar al guion' }).click();
    const joined = 'Primer párrafo corto.\n\nSegundo párrafo.\n\nTercero, por fin.';
    const area = page.getByLabel('Texto del guion');
    await page.waitForFunction((j) => document.querySelector('#qx-script-body')?.value === j, joined);
    assert.deepEqual((await calls(page, 'proposal_resolve')).at(-1).args.decisions, [
      { kind: 'edit', text: 'Tercero, por fin.' },
    ]);
    assert.equal(await area.getAttribute('readonly'), null);
    await page.waitForFunction(
      (j) => window.__calls.some((c) => c.name === 'script_update' && c.args.body === j),
      joined,
    );
    assert.equal((await calls(page, 'script_set_lang')).length, 0);
    // The text area's own undo takes the whole result back.
    await area.focus();
    await page.keyboard.press('Control+z');
    assert.equal(await area.inputValue(), body);
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('assistant: in a window of 1024×700 the whole menu fits in it or scrolls to its last line', async () => {
    const { page, context } = await openEditor();
    await page.setViewportSize({ width: 1024, height: 700 });
    await openMenu(page);
    const note = menu(page).getByText('Nada cambia hasta que apruebes la propuesta.');
    const inWindow = (el) =>
      el.evaluate((n) => {
        const r = n.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      });
    const panel = await menu(page).evaluate((m) => ({
      bottom: m.getBoundingClientRect().bottom,
      scrolls: m.scrollHeight > m.clientHeight,
    }));
    // The panel itself ends inside the window, and what it cannot show is a scroll away.
    assert.ok(panel.bottom <= 700, `the menu ends at ${panel.bottom}`);
    if (panel.scrolls) await menu(page).evaluate((m) => m.scrollTo(0, m.scrollHeight));
    assert.equal(await inWindow(note), true);
    await page.screenshot({ path: join(outDir, 'assistant-menu-es-1024x700.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.equal(await inWindow(note), true);
    await context.close();
  });

  test('assistant: cancelling during part 2 of 3 discards everything and shows no error', async () => {
    const three = ['Uno.\n\n', 'Dos.\n\n', 'Tres.'];
    const { page, context, errors } = await openEditor({
      assistant_run: { __hold: true },
      proposal_split: three,
      assistant_cancel: null,
    });
    await openMenu(page);
    await menu(page)
      .getByRole('menuitem', { name: /^Añadir marcas de lectura/ })
      .click();
    await waitHeld(page, 1);
    await settle(page, 0, 'Uno. /\n\n');
    await waitHeld(page, 2);
    await page.getByText('Parte 2 de 3').waitFor();
    await page.locator('#qx-assistant-cancel').click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'assistant_cancel'));
    await settle(page, 1, undefined, 'canceled');
    assert.equal(await page.locator('.qx-assist-working').count(), 0);
    assert.equal(await page.getByRole('heading', { name: 'Revisa la propuesta' }).count(), 0);
    assert.equal(await page.locator('.vk-alert').count(), 0);
    assert.equal((await held(page)).length, 2);
    assert.equal(await page.getByLabel('Texto del guion').inputValue(), body);
    assert.equal(await page.getByLabel('Texto del guion').getAttribute('readonly'), null);
    assert.equal((await calls(page, 'proposal_compare')).length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('assistant: a plan without enough memory keeps every entry off and says why', async () => {
    const { page, context, errors } = await openEditor({
      ai_plan: { ...plan, disabled: 'not_enough_memory', allowed: [] },
    });
    await openMenu(page);
    const items = menu(page).getByRole('menuitem');
    assert.equal(await items.count(), 5);
    for (const d of await items.evaluateAll((els) => els.map((e) => e.getAttribute('aria-disabled'))))
      assert.equal(d, 'true');
    await menu(page).getByText('Este equipo no tiene memoria suficiente para el asistente de IA.').waitFor();
    await shot(page, 'assistant-disabled-es', 1024, 700);
    await items.first().click({ force: true });
    assert.equal((await calls(page, 'proposal_split')).length + (await calls(page, 'assistant_run')).length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('assistant: the editor and the menu say "at your pace" for either pace; the fit dialog names which one', async () => {
    for (const [fromProfile, intro] of [
      [false, 'a un ritmo estándar de 130'],
      [true, 'a tu ritmo calibrado de 130'],
    ]) {
      const { page, context, errors } = await openEditor({ assistant_fit_plan: pace({ fromProfile }) });
      await page.locator('.qx-editor-status', { hasText: 'unos 3:00 a tu ritmo' }).waitFor();
      await openMenu(page);
      await menu(page)
        .getByRole('menuitem', { name: 'Ajustar a una duración… Ahora dura unos 3:00 a tu ritmo', exact: true })
        .click();
      assert.match(
        await page.locator('dialog[open] .qx-fit-intro').textContent(),
        new RegExp(`^Charla dura unos 3:00 ${intro} palabras`),
      );
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('assistant: without the pace of this text the editor names no duration, whatever the list knew', async () => {
    // The list's own question ("a") has its pace; the editor's question about the text fails.
    const script = `window.__handlers = { assistant_fit_plan: (a) => (a.text === 'a' ? ${JSON.stringify(pace())} : Promise.reject('failed')) };`;
    const { page, context, errors } = await openPage('', { answers: answers() }, { script });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Guiones', exact: true }).click();
    await page.getByText('260 palabras · 2:00').waitFor();
    await page.locator('tr[data-script-id="7"] .qx-script-open').click();
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.name === 'assistant_fit_plan' && c.args.text !== 'a'),
    );
    await page.waitForFunction(
      () => document.querySelector('.qx-editor-status')?.textContent === 'Guardado · 6 palabras',
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('assistant: fit to a duration checks the field, skips a fit that is not needed, then runs with the ratio', async () => {
    const { page, context, errors } = await openEditor({ assistant_run: { __hold: true } });
    await openMenu(page);
    await menu(page)
      .getByRole('menuitem', { name: /^Ajustar a una duración/ })
      .click();
    const dialog = page.locator('dialog[open]');
    await dialog.getByRole('heading', { name: 'Ajustar a una duración' }).waitFor();
    assert.equal(
      await dialog.locator('.qx-fit-intro').textContent(),
      'Charla dura unos 3:00 a un ritmo estándar de 130 palabras por minuto. Calibra tu voz para una estimación más cercana.',
    );
    const field = dialog.getByLabel('Duración objetivo');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), '3:00');
    assert.equal(await dialog.getByRole('button', { name: 'Ajustar' }).isDisabled(), true);
    await field.fill('4:60');
    await dialog.getByRole('button', { name: 'Ajustar' }).click();
    await dialog.getByText('Escribe una duración en minutos, como 5, 4,5 o 4:30.').waitFor();
    await shot(page, 'assistant-fit-es', 1024, 700);

    await page.evaluate(
      (p) => window.__setAnswer('assistant_fit_plan', p),
      pace({ targetWords: 403, ratioPermille: 1040 }),
    );
    await field.fill('3,1');
    await field.press('Enter');
    await dialog.getByText('El guion ya dura más o menos eso. No hace falta ajustarlo.').waitFor();
    assert.deepEqual((await calls(page, 'assistant_fit_plan')).at(-1).args, { text: body, targetSecs: 186 });

    await page.evaluate(() => window.__setFailure('assistant_fit_plan', 'target'));
    await field.fill('0:30');
    await field.press('Enter');
    await dialog.getByText(/^Esa duración no se puede alcanzar con este guion/).waitFor();

    await page.evaluate(
      (p) => window.__setAnswer('assistant_fit_plan', p),
      pace({ targetWords: 585, ratioPermille: 1500 }),
    );
    await field.fill('4,5');
    await dialog.getByRole('button', { name: 'Ajustar' }).click();
    await waitHeld(page, 1);
    assert.equal(await dialog.isVisible(), false);
    assert.deepEqual((await calls(page, 'assistant_fit_plan')).at(-1).args, { text: body, targetSecs: 270 });
    assert.deepEqual((await held(page))[0].args, { task: 'fit', text: parts[0], ratioPermille: 1500 });
    await settle(page, 0, 'Primer párrafo, bastante más largo.\n\n');
    await waitHeld(page, 2);
    await page.evaluate((p) => window.__setAnswer('assistant_fit_plan', p), pace({ currentSecs: 268 }));
    await page.evaluate(() => window.__setAnswer('proposal_compare', [{ kind: 'same', text: 'x' }]));
    await settle(page, 1, 'Segundo párrafo.\n\nTercero.');
    await page
      .getByText(
        'Tu texto dura unos 3:00 y la propuesta unos 4:28 (objetivo: 4:30). Comprueba que no falte ningún detalle importante antes de aplicarla.',
      )
      .waitFor();
    assert.equal(
      (await calls(page, 'assistant_fit_plan')).at(-1).args.text,
      'Primer párrafo, bastante más largo.\n\nSegundo párrafo.\n\nTercero.',
    );
    await page.getByText('El asistente no propone ningún cambio en esta parte.').waitFor();
    await page.getByRole('button', { name: 'Descartar la propuesta' }).click();
    await page.getByRole('tablist').waitFor();
    assert.equal(await page.getByLabel('Texto del guion').inputValue(), body);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'qx-assistant');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('assistant: a translation is compared by lines and, once applied, changes the recognition language', async () => {
    const english = 'First paragraph.\n\nSecond one.\n\nThird.';
    const { page, context, errors } = await openEditor({
      proposal_split: [body],
      assistant_run: english,
      proposal_compare: [
        { kind: 'change', removed: 'Primer párrafo largo.', added: 'First paragraph.' },
        { kind: 'same', text: '\n\n' },
        { kind: 'change', removed: 'Segundo párrafo.', added: 'Second one.' },
        { kind: 'same', text: '\n\n' },
        { kind: 'change', removed: 'Tercero.', added: 'Third.' },
      ],
      proposal_resolve: english,
      script_set_lang: 'v3',
    });
    await openMenu(page);
    assert.equal(
      await menu(page)
        .getByRole('menuitem', { name: /^Traducir al español/ })
        .count(),
      0,
    );
    await menu(page)
      .getByRole('menuitem', { name: /^Traducir al inglés/ })
      .click();
    await page.getByRole('heading', { name: 'Revisa la propuesta' }).waitFor();
    assert.deepEqual((await calls(page, 'assistant_run')).at(-1).args, {
      task: 'to_english',
      text: body,
      ratioPermille: null,
    });
    assert.equal((await calls(page, 'proposal_compare')).at(-1).args.unit, 'line');
    await page.getByText(/^Esta es la traducción al inglés\./).waitFor();
    await page.getByRole('button', { name: 'Aceptar todo' }).click();
    await page.getByText('Se aplicarán 3 cambios.').waitFor();
    await page.getByRole('button', { name: 'Conservar todo' }).click();
    await page.getByText('No se aplicará ningún cambio.').waitFor();
    await page.getByRole('button', { name: 'Aceptar todo' }).click();
    await page.getByRole('button', { name: 'Aplicar al guion' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'script_set_lang'));
    const resolve = (await calls(page, 'proposal_resolve')).at(-1).args;
    assert.deepEqual(resolve.decisions, [{ kind: 'accept' }, { kind: 'accept' }, { kind: 'accept' }]);
    assert.equal(resolve.unit, 'line');
    assert.equal((await calls(page, 'script_set_lang')).at(-1).args.lang, 'en');
    // The save of the new text comes first, so the language change is based on it.
    const order = (await calls(page))
      .filter((c) => c.name === 'script_update' || c.name === 'script_set_lang')
      .map((c) => c.name);
    assert.deepEqual(order, ['script_update', 'script_set_lang']);
    assert.equal(await page.getByLabel('Texto del guion').inputValue(), english);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('assistant: English text offers the translation into Spanish, and an unknown language offers both', async () => {
    const { page, context, errors } = await openEditor({
      assistant_language: 'en',
      proposal_split: [body],
      assistant_run: 'Texto.',
      proposal_compare: [{ kind: 'change', removed: body, added: 'Texto.' }],
    });
    await openMenu(page);
    assert.equal(
      await menu(page)
        .getByRole('menuitem', { name: /^Traducir al inglés/ })
        .count(),
      0,
    );
    await menu(page)
      .getByRole('menuitem', { name: /^Traducir al español/ })
      .click();
    await page.getByText(/^Esta es la traducción al español\./).waitFor();
    assert.deepEqual((await calls(page, 'assistant_run')).at(-1).args, {
      task: 'to_spanish',
      text: body,
      ratioPermille: null,
    });
    // Discarded: the recognition language stays.
    await page.getByRole('button', { name: 'Descartar la propuesta' }).click();
    await page.getByRole('tablist').waitFor();
    assert.equal((await calls(page, 'script_set_lang')).length, 0);
    await page.evaluate(() => window.__setFailure('assistant_language', 'failed'));
    await page.getByLabel('Texto del guion').fill(`${body} Más.`);
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'assistant_language').length >= 2);
    await openMenu(page);
    await menu(page)
      .getByRole('menuitem', { name: /^Traducir al inglés/ })
      .waitFor();
    assert.equal(
      await menu(page)
        .getByRole('menuitem', { name: /^Traducir al español/ })
        .count(),
      1,
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('assistant: a text over 500,000 bytes is sent neither for its pace nor for its language, and fitting it says it is too long', async () => {
    const { page, context, errors } = await openEditor();
    await page.getByText('Guardado · 6 palabras · unos 3:00 a tu ritmo').waitFor();
    // 500,001 bytes in UTF-8, fewer than 500,000 characters.
    const big = `${'ñ'.repeat(250_000)}a`;
    await page.getByLabel('Texto del guion').fill(big);
    // The pace and the language are cleared as the native refusals would clear them.
    await page.waitForFunction(() => !document.querySelector('.qx-editor-status')?.textContent?.includes('ritmo'));
    await openMenu(page);
    await menu(page)
      .getByRole('menuitem', { name: /^Traducir al español/ })
      .waitFor();
    assert.equal(
      await menu(page)
        .getByRole('menuitem', { name: /^Ajustar a una duración…$/ })
        .count(),
      1,
    );
    await menu(page)
      .getByRole('menuitem', { name: /^Ajustar a una duración/ })
      .click();
    const dialog = page.locator('dialog[open]');
    assert.equal(await dialog.locator('.qx-fit-intro').count(), 0);
    await dialog.getByLabel('Duración objetivo').fill('4:30');
    await dialog.getByRole('button', { name: 'Ajustar' }).click();
    await dialog
      .getByText('El texto es demasiado largo para el asistente. Pruébalo con una parte más corta.')
      .waitFor();
    const sent = (await calls(page)).filter(
      (c) => (c.name === 'assistant_fit_plan' || c.name === 'assistant_language') && c.args.text === big,
    );
    assert.deepEqual(sent, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('assistant: ideas sends the whole text, a failure shows its message, and marks with every change kept changes nothing', async () => {
    const { page, context, errors } = await openEditor({
      assistant_run: { __hold: true },
      proposal_compare: [
        { kind: 'same', text: 'Primer párrafo ' },
        { kind: 'change', removed: 'largo.', added: '*largo*. /' },
        { kind: 'same', text: '\n\nSegundo párrafo.\n\nTercero.' },
      ],
      proposal_resolve: { __byArg: 'original', values: { [parts[0]]: parts[0], [parts[1]]: parts[1] } },
    });
    await openMenu(page);
    await menu(page)
      .getByRole('menuitem', { name: /^Convertir notas en un guion/ })
      .click();
    await waitHeld(page, 1);
    assert.deepEqual((await held(page))[0].args, { task: 'ideas', text: body, ratioPermille: null });
    assert.equal((await calls(page, 'proposal_split')).length, 0);
    await settle(page, 0, undefined, 'engine');
    await page.getByText('No se pudo iniciar el modelo de IA. Cierra otros programas e inténtalo de nuevo.').waitFor();
    assert.equal(await page.getByLabel('Texto del guion').getAttribute('readonly'), null);

    await openMenu(page);
    await menu(page)
      .getByRole('menuitem', { name: /^Añadir marcas de lectura/ })
      .click();
    await waitHeld(page, 2);
    assert.equal(await page.locator('.vk-alert-danger').count(), 0);
    await settle(page, 1, 'Primer párrafo *largo*. /\n\n');
    await waitHeld(page, 3);
    await settle(page, 2, 'Segundo párrafo.\n\nTercero.');
    // Two parts: keep everything in both.
    await page.getByRole('button', { name: 'Parte siguiente' }).click();
    await page.getByText('Parte 2 de 2').waitFor();
    await page.getByRole('button', { name: 'Aplicar al guion' }).click();
    await page.getByRole('tablist').waitFor();
    assert.deepEqual(
      (await calls(page, 'proposal_resolve')).map((c) => c.args.decisions),
      [[{ kind: 'discard' }], [{ kind: 'discard' }]],
    );
    // Nothing to apply: the focus goes back to the assistant's button.
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'qx-assistant');
    assert.equal(await page.getByLabel('Texto del guion').inputValue(), body);
    assert.equal((await calls(page, 'script_update')).length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
}
