// Browser tests of what a new user meets first: the sign-in and terms screens, the start shortcut
// from the home page, the focus between screens and the texts of the first failures.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export default function register({ test, openPage, calls, baseAnswers, prefs, profiles, outDir, account, privacy }) {
  const nowSecs = Math.floor(Date.now() / 1000);
  const ready = (over = {}) =>
    baseAnswers({
      prefs_get: { ...prefs, activeProfile: 11 },
      documents_info: { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: true },
      audio_devices: [],
      monitors: [],
      ...over,
    });
  const continuous = profiles.map((p) => ({
    ...p,
    data: { ...p.data, reader: { ...p.data.reader, scrollMode: 'continuous' } },
  }));
  const focused = (page) =>
    page.evaluate(() => {
      const a = document.activeElement;
      return a
        ? `${a.tagName.toLowerCase()}:${(a.getAttribute('aria-label') || a.textContent || a.getAttribute('name') || '').trim().slice(0, 60)}`
        : '';
    });

  test('first use: the start shortcut on the home page reads the offered script; the stop brings the window back', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready({
        profiles_list: continuous,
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
    await page.getByText('Weekly update · Ctrl+Alt+S').waitFor();
    await page.evaluate(() => window.__emit('shortcut', 'start'));
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'reader_open'));
    assert.deepEqual((await calls(page, 'script_get')).at(-1).args, { id: 3 });
    // The home page stays; the window went to the dock for the reading.
    assert.equal(await page.getByRole('heading', { name: 'Hola' }).isVisible(), true);
    assert.deepEqual(await page.evaluate(() => window.__windowOps), ['minimize']);
    await page.evaluate(() => window.__emit('shortcut', 'stop'));
    await page.waitForFunction(() => window.__windowOps.includes('show'));
    assert.deepEqual(await page.evaluate(() => window.__windowOps), ['minimize', 'show']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('first use: a start from the tray that cannot begin shows the reading page with the reason', async () => {
    const { page, context } = await openPage('', { answers: ready({ scripts_list: [] }) });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.evaluate(() => window.__emit('shortcut', 'start'));
    await page.getByRole('heading', { name: 'Lectura' }).waitFor();
    await page.getByText('Elige un guion para leer.').waitFor();
    await context.close();
  });

  test('first use: a refused shortcut registration is said on screen', async () => {
    const { page, context } = await openPage('', {
      answers: ready(),
      failures: { shortcuts_apply: 'faster: the combination is held by another program' },
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page
      .getByText(
        'El sistema no dejó que Quilex registrara el atajo de «Más rápido». Puede que otra aplicación ya lo use.',
      )
      .waitFor();
    // Neither the home page nor the reading page offers a key that does nothing.
    assert.equal(await page.locator('.qx-quick-meta').first().textContent(), 'Weekly update');
    await page.getByRole('button', { name: 'Lectura', exact: true }).click();
    await page
      .getByText('Los atajos no están activos: para terminar la lectura usa el botón «Detener» del lector.', {
        exact: false,
      })
      .waitFor();
    assert.equal(await page.locator('.qx-hide-note kbd').count(), 0);
    // Nor does the practice reading's introduction.
    await page.getByRole('button', { name: 'Ayuda' }).click();
    await page.getByRole('menuitem', { name: 'Lectura de práctica' }).click();
    await page.getByRole('heading', { name: 'Lectura de práctica' }).waitFor();
    await page
      .getByText('Los atajos no están activos: para terminar la lectura usa el botón «Detener» del lector.', {
        exact: true,
      })
      .waitFor();
    assert.equal(await page.getByText('Ctrl+Alt+X', { exact: false }).count(), 0);
    await context.close();
  });

  test('first use: the sign-in screen starts with the keyboard on its first way in, at a start and after the introduction', async () => {
    for (const storage of [{ 'velmora.welcomeIntro': 'skipped' }, {}]) {
      const { page, context } = await openPage(
        '',
        { answers: baseAnswers({ account_status: account('signed_out'), privacy_status: privacy(false) }) },
        { storage },
      );
      if (!storage['velmora.welcomeIntro']) await page.getByRole('button', { name: 'Saltar' }).click();
      await page.getByRole('heading', { name: 'Inicia sesión en Velmora' }).waitFor();
      await page.waitForFunction(() => document.activeElement?.tagName === 'BUTTON');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Continuar con Google');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__calls.some((c) => c.name === 'account_start_google'));
      await context.close();
    }
  });

  test('first use: the sign-in screen shows the browser text with the methods while the browser sign-in waits, focuses the code, then the next step its heading', async () => {
    const { page, context } = await openPage(
      '',
      {
        answers: baseAnswers({
          account_status: { ...account('signed_out'), pending: 'google' },
          privacy_status: privacy(false),
        }),
      },
      { storage: { 'velmora.welcomeIntro': 'skipped' } },
    );
    const waiting = page.getByText('Termina de iniciar sesión en el navegador', { exact: false });
    await waiting.waitFor();
    // The e-mail button carries the mail icon.
    assert.equal(
      await page.getByRole('button', { name: 'Continuar con correo electrónico' }).locator('svg.lucide-mail').count(),
      1,
    );
    await page.getByRole('button', { name: 'Continuar con correo electrónico' }).click();
    // The e-mail form is another way in: the browser's note stays with the methods.
    assert.equal(await waiting.count(), 0);
    await page.screenshot({ path: join(outDir, 'account-email-after-browser-es.png') });
    await page.getByRole('button', { name: 'Usar otra forma' }).click();
    await waiting.waitFor();
    await page.getByRole('button', { name: 'Continuar con correo electrónico' }).click();
    await page.getByLabel('Correo electrónico').fill('ana@example.com');
    await page.getByRole('button', { name: 'Envíame un código' }).click();
    await page.evaluate((a) => window.__emit('account-status', a), { ...account('signed_out'), pending: 'email' });
    await page.getByLabel('Código de 6 cifras').waitFor();
    assert.equal(await waiting.count(), 0);
    await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'code');
    // Signed in: the privacy gate replaces the screen and its heading has the focus.
    await page.evaluate((a) => window.__emit('account-status', a), account('ready'));
    await page.getByRole('heading', { name: 'Tu privacidad' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    assert.equal(await focused(page), 'h1:Tu privacidad');
    await context.close();
  });

  test('first use: the account check shows one spinner while it runs; a failed check offers Check now before Sign out', async () => {
    const { page, context } = await openPage(
      '',
      {
        answers: baseAnswers({ account_status: account('checking'), privacy_status: privacy(false) }),
      },
      { storage: { 'velmora.welcomeIntro': 'skipped' } },
    );
    const checking = page.locator('.qx-account .vk-alert', { hasText: 'Comprobando tu cuenta' });
    await checking.waitFor();
    assert.equal(await checking.locator('.vk-spinner').count(), 1);
    await page.evaluate((a) => window.__emit('account-status', a), { ...account('checking'), checkFailed: true });
    const buttons = page.locator('.qx-check-failed .qx-actions button');
    await buttons.first().waitFor();
    assert.deepEqual(await buttons.allTextContents(), ['Comprobar ahora', 'Cerrar sesión']);
    await page.screenshot({ path: join(outDir, 'account-check-failed-es.png') });
    await context.close();
  });

  test('first use: the terms screen keeps an open legal text and its buttons in the card; Tab follows the order shown, Accept right after the age box', async () => {
    const legal = [
      {
        id: '11111111-1111-4111-8111-111111111111',
        kind: 'terms',
        version: '1',
        language: 'es',
        title: 'Condiciones de uso',
      },
    ];
    const longLine = `${'Condiciones-sin-espacios-'.repeat(40)}fin`;
    const body = `1. Objeto\n${longLine}\n${'Texto de las condiciones de uso del programa. '.repeat(120)}`;
    const { page, context } = await openPage(
      '',
      {
        answers: baseAnswers({
          account_status: { ...account('needs_terms'), legal },
          privacy_status: privacy(false),
          account_legal_texts: [{ ...legal[0], body }],
        }),
      },
      { storage: { 'velmora.welcomeIntro': 'skipped' } },
    );
    await page.getByRole('heading', { name: 'Condiciones y privacidad' }).waitFor();
    await page.getByText('Condiciones de uso', { exact: true }).click();
    const box = page.locator('.qx-legal-body');
    await box.waitFor();
    assert.equal(await box.evaluate((el) => getComputedStyle(el).whiteSpace), 'pre-wrap');
    for (const [width, height] of [
      [1280, 800],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      const card = await page.locator('.qx-gate-card').boundingBox();
      const text = await box.boundingBox();
      assert.ok(text.width <= card.width && text.x >= card.x, `legal text out of the card at ${width}×${height}`);
      // The box scrolls inside itself instead of growing.
      assert.ok(await box.evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollWidth <= el.clientWidth + 1));
      for (const name of ['Aceptar y continuar', 'Cerrar sesión']) {
        const b = await page.getByRole('button', { name }).boundingBox();
        assert.ok(
          b.x >= card.x && b.x + b.width <= card.x + card.width,
          `"${name}" outside the card at ${width}×${height}`,
        );
      }
      await page.screenshot({ path: join(outDir, `terms-open-${width}x${height}.png`) });
    }
    const age = page.getByRole('checkbox');
    await age.focus();
    await page.keyboard.press('Space');
    assert.equal(await age.isChecked(), true);
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'button:Aceptar y continuar');
    // From the top of the card, Tab visits its controls in the order they are shown: line by line,
    // left to right on a line.
    await page.locator('.qx-gate-card h1').evaluate((h) => {
      h.tabIndex = -1;
      h.focus();
    });
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      const inCard = await page.evaluate((n) => {
        const a = document.activeElement;
        if (!a?.closest('.qx-gate-card')) return false;
        a.dataset.stop = String(n);
        return true;
      }, i);
      if (!inCard) break;
    }
    // Measured together, as Tab scrolls the card between stops.
    const stops = await page.locator('[data-stop]').evaluateAll((els) =>
      els
        .sort((a, b) => Number(a.dataset.stop) - Number(b.dataset.stop))
        .map((a) => {
          const r = a.getBoundingClientRect();
          return {
            name: (a.getAttribute('aria-label') || a.textContent || '').trim().slice(0, 30),
            x: r.x,
            y: r.y,
            bottom: r.bottom,
          };
        }),
    );
    const names = stops.map((s) => s.name);
    assert.equal(names[names.indexOf('Aceptar y continuar') + 1], 'Cerrar sesión', String(names));
    for (let i = 1; i < stops.length; i++) {
      const [a, b] = [stops[i - 1], stops[i]];
      const sameLine = b.y < a.bottom && a.y < b.bottom;
      assert.ok(sameLine ? b.x > a.x : b.y >= a.bottom, `"${b.name}" is reached after "${a.name}" but shown before it`);
    }
    assert.equal((await calls(page, 'account_sign_out')).length, 0);
    await context.close();
  });

  test('first use: radio groups move with the arrow keys; a model failure goes with the voice-guided mode; primary focus ring', async () => {
    const { page, context } = await openPage('', {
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
        recognition_lang: 'es',
        model_list: [{ id: 'fastconformer-es', language: 'es', tier: 'live', status: { state: 'missing' } }],
      }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Lectura', exact: true }).click();
    await page.waitForFunction(() => [...document.querySelectorAll('select')].some((s) => s.value === '3'));
    await page.locator('#qx-reading-start').click();
    const failure = page.locator('.qx-start .vk-alert-danger');
    await failure.waitFor();

    const mode = page.locator('#qx-reading-mode [role="radio"]');
    assert.deepEqual(await mode.evaluateAll((rs) => rs.map((r) => r.tabIndex)), [0, -1]);
    await mode.first().focus();
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() =>
      document
        .querySelector('#qx-reading-mode [role="radio"][aria-checked="true"]')
        ?.textContent?.startsWith('Continuo'),
    );
    assert.equal(await focused(page).then((f) => f.startsWith('button:Continuo')), true);
    await failure.waitFor({ state: 'detached' });
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() =>
      document
        .querySelector('#qx-reading-mode [role="radio"][aria-checked="true"]')
        ?.textContent?.startsWith('Guiado por voz'),
    );

    // Keyboard focus on the primary start button: a light inner ring besides the outer one.
    await page.locator('#qx-reading-start').focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    const ring = await page.locator('#qx-reading-start').evaluate((el) => {
      const s = getComputedStyle(el);
      return {
        offset: parseFloat(s.outlineOffset),
        shadow: s.boxShadow,
        onAccent: getComputedStyle(document.documentElement).getPropertyValue('--vk-on-accent').trim(),
      };
    });
    assert.ok(ring.offset >= 2, JSON.stringify(ring));
    assert.match(ring.shadow, /inset/);
    assert.match(ring.shadow, /rgb\(255, 255, 255\)/);
    await context.close();
  });

  test('first use: calibration with a silent microphone still times the paragraph, a muted one measures the quietest room; a refusal shows its text', async () => {
    const { page, context } = await openPage(
      '',
      {
        answers: ready({ audio_set_voice: null, audio_start: 'USB mic', audio_stop: null }),
      },
      { clock: true },
    );
    // The native side's range check, and a result that carries the noise it was given.
    await page.evaluate(() => {
      window.__handlers = {
        calibration_result: ({ noiseDbfs }) => {
          if (!(noiseDbfs >= -120 && noiseDbfs <= 0)) throw 'noise_dbfs out of range';
          return { calibration: { wpm: 150, noiseDbfs }, speedPxS: 60, fontPx: 28, sensitivity: 50 };
        },
      };
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByRole('button', { name: 'Calibración', exact: true }).click();
    const measure = async (level) => {
      await page.getByRole('button', { name: 'Calibrar de nuevo' }).click();
      await page.getByText('Guarda silencio', { exact: false }).waitFor();
      for (let i = 0; i < 3; i++)
        await page.evaluate((dbfs) => window.__emit('audio-level', { dbfs, speaking: false, dropped: 0 }), level);
      await page.clock.runFor(3000);
      await page.getByRole('button', { name: 'Listo' }).click();
    };
    // Null reports leave nothing collected (−60 dBFS); a muted source or a noise gate reports the
    // capture's floor, the quietest room there is, which goes in at the calibration's own floor.
    for (const [level, sent] of [
      [null, -60],
      [-180, -120],
      [-38, -38],
    ]) {
      await measure(level);
      await page.getByText(`Ruido de la sala: ${sent} dBFS`, { exact: false }).waitFor();
      assert.equal((await calls(page, 'calibration_result')).at(-1).args.noiseDbfs, sent, String(level));
    }
    await page.evaluate(() => window.__setFailure('calibration_result', 'reading too short'));
    await measure(-180);
    await page.getByText('No se pudo completar: reading too short').waitFor();
    await context.close();
  });

  test('first use: the frame asks for its scripts once the profiles are in; a failure shows its text as it came', async () => {
    const { page, context } = await openPage('', { answers: ready({ profiles_list: { __hold: true } }) });
    await page.waitForFunction(() => window.__held.some((h) => h.name === 'profiles_list'));
    // Both would be asked in the same turn if they went together.
    assert.equal((await calls(page, 'scripts_list')).length, 0);
    await page.evaluate(
      (list) =>
        window.__settle(
          window.__held.findIndex((h) => h.name === 'profiles_list'),
          list,
        ),
      profiles,
    );
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'scripts_list'));
    await context.close();

    const failed = await openPage('', { answers: ready(), failures: { scripts_list: 'sign_in_required' } });
    await failed.page.getByText('No se pudo completar: sign_in_required').waitFor();
    await failed.context.close();
  });

  test('first use: without a tray host closing quits and the tray notice never shows', async () => {
    const { page, context } = await openPage('', { answers: ready({ tray_host: false }) });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'tray_host'));
    await page.getByRole('button', { name: 'Cerrar', exact: true }).click();
    await page.waitForFunction(() => window.__windowOps.includes('close'));
    assert.equal(await page.getByText('Quilex sigue en la bandeja').count(), 0);
    // A host that appears later brings the tray back into the close button and its notice.
    await page.evaluate(() => window.__emit('tray-host', true));
    await page.getByRole('button', { name: 'Cerrar (Quilex sigue en la bandeja)' }).click();
    await page.getByRole('heading', { name: 'Quilex sigue en la bandeja' }).waitFor();
    await context.close();
  });

  test('first use: deleting a script says it goes to the Trash; a menu choice leaves the focus on the screen', async () => {
    const { page, context } = await openPage('', { answers: ready({ reading_counts: [] }) });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Guiones', exact: true }).click();
    await page.getByRole('button', { name: 'Eliminar' }).first().click();
    await page.getByText(/^¿Mover «.+» a la papelera\?$/).waitFor();
    await page.getByRole('button', { name: 'Cancelar' }).click();

    await page.getByRole('button', { name: /^Idioma/ }).click();
    await page
      .getByRole('menuitemradio', { name: 'Español' })
      .or(page.getByRole('menuitem', { name: 'Español' }))
      .first()
      .click();
    await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
    assert.equal(await focused(page), 'h1:Guiones');
    await context.close();
  });

  test('first use: Help › Test the microphone shows the microphone part with its device choice focused', async () => {
    const { page, context, errors } = await openPage('', { answers: ready() });
    for (const [width, height] of [
      [1280, 800],
      [1024, 700],
    ]) {
      await page.setViewportSize({ width, height });
      await page.getByRole('button', { name: 'Inicio', exact: true }).click();
      await page.getByRole('heading', { name: 'Hola' }).waitFor();
      await page.getByRole('button', { name: 'Ayuda', exact: true }).click();
      await page.getByRole('menuitem', { name: 'Probar el micrófono' }).click();
      const card = page.locator('section[aria-labelledby="qx-voice-title"]');
      await page.waitForFunction(() => document.activeElement?.tagName === 'SELECT');
      assert.equal(await card.evaluate((el) => el.contains(document.activeElement)), true);
      const box = await card.locator('h2').evaluate((el) => el.getBoundingClientRect().toJSON());
      assert.ok(box.top >= 0 && box.bottom <= height, JSON.stringify(box));
      await page.screenshot({ path: join(outDir, `help-microphone-es-${width}x${height}.png`) });
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('first use: a download in the settings keeps the focus in its row, so Escape still closes them; a dialog gives the focus back to what opened it', async () => {
    const { page, context, errors } = await openPage('', {
      answers: ready({
        model_list: [
          {
            id: 'fastconformer-es',
            language: 'es',
            tier: 'live',
            totalBytes: 131_663_316,
            status: { state: 'missing' },
          },
        ],
        ai_plan: {
          hardware: { ramBytes: 8 * 2 ** 30, gpus: [] },
          disabled: 'not_enough_ram',
          recommended: null,
          allowed: [],
          gpu: null,
        },
        model_download: { __hold: true },
        prefs_get: { ...prefs, activeProfile: 11, settingsAdvanced: true },
      }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Ajustes', exact: true }).click();
    const settings = page.locator('dialog[open]');
    await settings.getByRole('button', { name: 'Modelos' }).click();
    const row = settings.locator('[data-model="fastconformer-es"]');
    await row.getByRole('button', { name: 'Descargar' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__held.length === 1);
    assert.equal(
      await row.getByRole('button', { name: 'Cancelar' }).evaluate((b) => b === document.activeElement),
      true,
    );
    await page.evaluate(() =>
      window.__emit('model-progress', { id: 'fastconformer-es', downloaded: 131_663_316, total: 131_663_316 }),
    );
    await page.evaluate(() =>
      window.__setAnswer('model_list', [
        {
          id: 'fastconformer-es',
          language: 'es',
          tier: 'live',
          totalBytes: 131_663_316,
          status: { state: 'installed' },
        },
      ]),
    );
    await page.evaluate(() => window.__settle(0, null));
    await row.getByRole('button', { name: 'Quitar' }).waitFor();
    assert.equal(await settings.evaluate((d) => d.contains(document.activeElement)), true);
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });

    // Help › User guide, opened from the keyboard: closing it returns to the Help button.
    await page.getByRole('button', { name: 'Ayuda', exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Guía de uso' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Guía de uso' }).or(page.locator('dialog[open]')).first().waitFor();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await page.waitForFunction(() => document.activeElement !== document.body);
    assert.equal(await focused(page), 'button:Ayuda');
    assert.deepEqual(errors, []);
    await context.close();
  });
}
