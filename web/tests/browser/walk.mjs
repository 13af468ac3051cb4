// Browser tests of faults found by using the settings and the help menu by hand: keyboard reach,
// focus after a dialog, tips, readable buttons and the tray row. Registered by run.mjs.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export default function register({ test, openPage, baseAnswers, prefs, privacy, outDir }) {
  const ready = (over = {}) =>
    baseAnswers({ prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true }, autostart_get: false, ...over });
  const focused = (page) =>
    page.evaluate(() => {
      const a = document.activeElement;
      return a
        ? `${a.tagName.toLowerCase()}:${(a.getAttribute('aria-label') || a.textContent || '').trim().slice(0, 40)}`
        : '';
    });
  const openSettings = async (page, section) => {
    await page.getByRole('button', { name: 'Ajustes', exact: true }).click();
    await page.locator('dialog.qx-settings[open]').waitFor();
    await page.locator(`.qx-settings-entry[data-section="${section}"]`).click();
  };

  test('walk: the guide scrolls from the keyboard and closing it gives the focus back to the menu that opened it', async () => {
    const { page, context, errors } = await openPage('', { answers: ready() });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Ayuda' }).click();
    await page.getByRole('menuitem', { name: 'Guía de uso' }).click();
    // The text box is the dialog's first stop, and the page keys scroll it.
    const doc = page.getByRole('region', { name: 'Guía de uso' });
    await doc.waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'region');
    await page.keyboard.press('PageDown');
    await page.waitForFunction(() => document.querySelector('.qx-help-doc').scrollTop > 0);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
    // Back on the menu button that opened it.
    assert.equal(await focused(page), 'button:Ayuda');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: an info tip opens on click and a danger button stays readable under the pointer', async () => {
    const { page, context, errors } = await openPage('', { answers: ready({ stats_reset: null }) });
    await page.emulateMedia({ reducedMotion: 'reduce' }); // no background transition to wait for
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page, 'general');
    await page.getByRole('button', { name: 'Más información' }).click();
    await page.getByRole('tooltip').getByText('Para salir del todo', { exact: false }).waitFor();

    await page.locator('.qx-settings-entry[data-section="privacy"]').click();
    await page.getByRole('button', { name: 'Poner a cero' }).click();
    const yes = page.getByRole('button', { name: 'Sí, poner a cero' });
    const rest = await yes.evaluate((b) => getComputedStyle(b).backgroundColor);
    await yes.hover();
    assert.equal(await yes.evaluate((b) => getComputedStyle(b).backgroundColor), rest);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: without a tray the settings promise none', async () => {
    const { page, context, errors } = await openPage('', { answers: ready({ tray_host: false }) });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'tray_host'));
    await openSettings(page, 'general');
    const keep = page.getByRole('switch', { name: 'Al cerrar la ventana, seguir en la bandeja' });
    assert.equal(await keep.isDisabled(), true);
    assert.equal(await keep.isChecked(), false);
    assert.equal(await page.getByRole('button', { name: 'Más información' }).count(), 0);
    await page.getByText('Sin bandeja, cerrar la ventana sale del programa.', { exact: false }).waitFor();
    await page.screenshot({ path: join(outDir, 'settings-no-tray-es.png') });
    // A tray that appears later gives the switch back.
    await page.evaluate(() => window.__emit('tray-host', true));
    await page.waitForFunction(
      () =>
        !document.querySelector('[role="switch"][aria-label="Al cerrar la ventana, seguir en la bandeja"]')?.disabled,
    );
    assert.equal(await keep.isChecked(), true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: the device slide scrolls in a short window and drops its warning once a download started', async () => {
    const model = (id, tier, language, totalBytes) => ({
      id,
      tier,
      language,
      totalBytes,
      status: { state: 'missing' },
      downloading: false,
      credit: '',
    });
    const { page, context, errors } = await openPage(
      '',
      {
        answers: ready({
          prefs_get: { ...prefs, welcomeSeen: 0, activeProfile: 11 },
          privacy_status: privacy(false),
          model_list: [
            model('fastconformer-es', 'live', 'es', 131_663_316),
            model('gemma-4-e2b', 'assistant', null, 3_350_000_000),
          ],
          ai_plan: {
            hardware: { ramBytes: 16 * 1024 ** 3, gpus: [] },
            disabled: null,
            recommended: 'gemma-4-e2b',
            allowed: ['gemma-4-e2b'],
            gpu: null,
          },
          audio_devices: [],
        }),
        failures: { model_download: 'network' },
      },
      { storage: { 'velmora.welcomeIntro': 'skipped' } },
    );
    // Just above the height where the slides scroll anyway; WebKit's larger text hits it at 700.
    await page.setViewportSize({ width: 1024, height: 650 });
    await page.getByRole('heading', { name: 'Tú decides qué se comparte' }).waitFor();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.getByText('Descarga primero el modelo de voz').waitFor();
    await page.getByRole('button', { name: /^Descargar / }).click();
    await page.getByText('Se cortó la conexión', { exact: false }).waitFor();
    // A download was started, so the slide is ready: the warning that asks for one goes.
    assert.equal(await page.getByText('Descarga primero el modelo de voz').count(), 0);
    const button = page.getByRole('button', { name: /^Descargar / });
    await button.scrollIntoViewIfNeeded();
    const footTop = await page.locator('.qx-deck-foot').evaluate((f) => f.getBoundingClientRect().top);
    const box = await button.boundingBox();
    assert.ok(box.y + box.height <= footTop, `button ends at ${box.y + box.height}, footer starts at ${footTop}`);
    await page.screenshot({ path: join(outDir, 'welcome-device-error-1024x650.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: on the profiles page the keyboard stays on the row after renaming and deleting asks', async () => {
    const { page, context, errors } = await openPage('', { answers: ready({ profile_rename: null }) });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Perfiles', exact: true }).click();
    const mark = () =>
      page.evaluate(() => document.activeElement?.dataset.refocus ?? document.activeElement?.textContent);
    await page.getByRole('button', { name: 'Cambiar nombre: Grabación' }).click();
    await page.keyboard.type(' 2');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'profile_rename'));
    assert.equal(await mark(), 'rename-12');
    await page.keyboard.press('Tab'); // duplicate
    await page.keyboard.press('Tab'); // delete
    await page.keyboard.press('Enter');
    await page.getByText('¿Eliminar el perfil «Grabación»?').waitFor();
    assert.equal(await mark(), 'Cancelar');
    await page.keyboard.press('Enter');
    assert.equal(await mark(), 'delete-12');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: a shortcut capture ended from the keyboard gives the focus back to its row', async () => {
    const { page, context, errors } = await openPage('', { answers: ready() });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page, 'shortcuts');
    const row = (name) => page.getByRole('button', { name: `Cambiar: ${name}` });
    const mark = () => page.evaluate(() => document.activeElement?.dataset.refocus ?? document.activeElement?.tagName);
    await row('Detener').focus();
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Pulsa la combinación…' }).waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await mark(), 'stop');
    // The dialog is still open: Escape belonged to the capture.
    assert.equal(await page.locator('dialog.qx-settings[open]').count(), 1);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+Alt+KeyQ');
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.name === 'shortcuts_apply' && c.args.shortcuts?.stop === 'Ctrl+Alt+Q'),
    );
    assert.equal(await mark(), 'stop');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: a question asked in place in the settings takes the keyboard and gives it back', async () => {
    const { page, context, errors } = await openPage('', { answers: ready() });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page, 'privacy');
    const text = () => page.evaluate(() => document.activeElement?.textContent);
    await page.getByRole('button', { name: 'Poner a cero' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await text(), 'Cancelar');
    await page.keyboard.press('Enter');
    assert.equal(await text(), 'Poner a cero');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: a danger button is readable in the dark theme', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready({ prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true, theme: 'dark' } }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page, 'privacy');
    await page.getByRole('button', { name: 'Poner a cero' }).click();
    const ratio = await page.getByRole('button', { name: 'Sí, poner a cero' }).evaluate((b) => {
      const lum = (c) => {
        const [r, g, bl] = c
          .match(/\d+/g)
          .slice(0, 3)
          .map((v) => {
            const x = Number(v) / 255;
            return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
          });
        return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
      };
      const s = getComputedStyle(b);
      const [hi, lo] = [lum(s.color), lum(s.backgroundColor)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    });
    assert.ok(ratio >= 4.5, `contrast ${ratio.toFixed(2)}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('walk: each step of the account deletion hands the keyboard to the next one', async () => {
    const answers = ready({ account_delete_send_code: null, account_email_verify: null, account_legal_current: [] });
    const status = (over) =>
      page.evaluate((a) => window.__emit('account-status', a), { ...answers.account_status, ...over });
    const { page, context, errors } = await openPage('', { answers });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await openSettings(page, 'account');
    await page.getByRole('button', { name: 'Eliminar mi cuenta…' }).click();
    await status({ pendingDelete: true });
    await page.getByLabel('Código de 6 cifras').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('autocomplete')), 'one-time-code');
    await page.keyboard.type('123456');
    await page.keyboard.press('Enter');
    await status({ pendingDelete: false, deleteVerified: true });
    await page.getByText('Entiendo que no se puede deshacer').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'checkbox');
    assert.deepEqual(errors, []);
    await context.close();
  });
}
