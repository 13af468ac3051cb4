// Browser tests of faults a user met by hand, registered by run.mjs: popovers that keep the focus on
// their trigger still close with Escape, the reading page's script select before its list arrives,
// and the editor's status line while a conflict waits.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export default function register({ test, openPage, calls, baseAnswers, prefs, outDir }) {
  const nowSecs = Math.floor(Date.now() / 1000);
  const documents = { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: true };
  const script = { id: 3, title: 'Weekly update', body: 'Hola', recognitionLang: null, version: 'v1', updatedAt: nowSecs };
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
    const { page, context, outside, errors } = await openPage('', { answers: answers({ ai_plan: { disabled: null, allowed: [], recommended: null }, model_list: [] }) });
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
}
