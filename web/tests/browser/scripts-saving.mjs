// Browser tests of the editor's saving when a save fails or the text is too large, registered by
// run.mjs.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export default function register({ test, openPage, calls, baseAnswers, prefs, outDir }) {
  const nowSecs = Math.floor(Date.now() / 1000);
  const saves = (page) => page.evaluate(() => window.__calls.filter((c) => c.name === 'script_update').length);

  test('scripts: a refused save shows its failure and the next edit saves; text over the limit is refused unsent', async () => {
    const { page, context, outside, errors } = await openPage('', {
      answers: baseAnswers({
        prefs_get: { ...prefs, activeProfile: 11 },
        documents_info: { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: true },
        reading_counts: [],
        script_sections: [],
        script_get: {
          id: 3,
          title: 'Weekly update',
          body: 'Hola',
          recognitionLang: null,
          version: 'v1',
          updatedAt: nowSecs,
        },
        script_update: { version: 'v2', updatedAt: nowSecs },
      }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Guiones', exact: true }).click();
    await page.locator('tr[data-script-id="3"] .qx-script-open').click();
    const area = page.getByLabel('Texto del guion');
    await area.waitFor();

    // A lone surrogate (typed inside the page: the test's channel would replace it): the shell
    // cannot read the call and refuses it.
    await area.focus();
    await page.evaluate(() => {
      document.querySelector('#qx-script-body').select();
      document.execCommand('insertText', false, `Hola ${String.fromCharCode(0xd800)} mundo`);
    });
    const refusal = 'No se pudo completar: malformed call: the arguments are not valid JSON text';
    const refused = page.getByRole('alert').getByText(refusal, { exact: true });
    await refused.waitFor();
    assert.equal(await saves(page), 1);
    // The status line says the save failed instead of waiting on it.
    const line = page.locator('.qx-editor-status');
    await page.locator('.qx-editor-status[data-status="failed"]').waitFor();
    const said = await line.textContent();
    assert.ok(said.startsWith(`${refusal} · `), said);
    assert.ok(!said.includes('Guardando'), said);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: join(outDir, 'script-save-failed-es.png') });
    await area.fill('Hola mundo');
    await page.getByText('Guardado · 2 palabras').waitFor();
    await refused.waitFor({ state: 'detached' });
    const stored = (await calls(page, 'script_update')).at(-1).args;
    assert.deepEqual(stored, { id: 3, title: 'Weekly update', body: 'Hola mundo', base: 'v1' });

    // 2 MB pasted: refused at the editor, kept on screen, never sent.
    const before = (await calls(page)).length;
    await page.evaluate(() => {
      // Set as a paste lands: the browser's own typing of megabytes takes far longer than the page.
      const el = document.querySelector('#qx-script-body');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, 'palabra '.repeat(250_000));
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.getByRole('alert').getByText('No se pudo completar: script too large', { exact: true }).waitFor();
    assert.equal(await line.getAttribute('data-status'), 'failed');
    assert.ok((await line.textContent()).startsWith('No se pudo completar: script too large'));
    assert.equal(await page.evaluate(() => document.querySelector('#qx-script-body').value.length), 2_000_000);
    const sent = (await calls(page))
      .slice(before)
      .filter((c) => c.name === 'script_update' || c.name === 'script_sections');
    assert.deepEqual(sent, []);
    await page.screenshot({ path: join(outDir, 'script-too-large-es.png') });

    // Cut back under the limit, the text saves again.
    await area.fill('Hola de nuevo');
    await page.getByText('Guardado · 3 palabras').waitFor();
    assert.equal((await calls(page, 'script_update')).at(-1).args.body, 'Hola de nuevo');
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
}
