// Browser tests of what a new user meets walking the program by keyboard and by mouse: Tab stays
// on the screen's controls, the window buttons' focus ring is whole, the page's own tooltips keep
// inside the window and go with their control, a refused shortcut's notice says that none works, a
// key that cannot be a shortcut is said, pages that follow the files and the editor, a profile
// added below the fold, and the microphone card without a capture of its own.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export default function register({ test, openPage, calls, baseAnswers, prefs, profiles, outDir }) {
  const nowSecs = Math.floor(Date.now() / 1000);
  const ready = (over = {}) =>
    baseAnswers({
      prefs_get: { ...prefs, activeProfile: 11 },
      documents_info: { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: true },
      audio_devices: [],
      monitors: [],
      ...over,
    });
  const english = { languages: ['en-US'] };
  const readyEn = (over = {}) => ready({ prefs_get: { ...prefs, activeProfile: 11, locale: 'en' }, ...over });
  const describe = (page) =>
    page.evaluate(() => {
      const a = document.activeElement;
      return a && a !== document.body
        ? `${a.tagName.toLowerCase()}:${(a.getAttribute('aria-label') || a.textContent || '').trim().slice(0, 40)}`
        : 'nothing';
    });
  // The visible tooltip's text and box, or null.
  const shownTip = (page) =>
    page.evaluate(() => {
      const tip = [...document.querySelectorAll('[role="tooltip"]')].find(
        (t) => !t.hidden && t.getClientRects().length > 0,
      );
      if (!tip) return null;
      const r = tip.getBoundingClientRect();
      return {
        text: tip.textContent,
        left: r.left,
        right: r.right,
        top: r.top,
        bottom: r.bottom,
        width: innerWidth,
        height: innerHeight,
      };
    });

  test('first walk: Tab from the last control goes to the first and Shift+Tab back, on the frame and in a dialog', async () => {
    const { page, context, errors } = await openPage('', { answers: readyEn() }, english);
    await page.getByRole('heading', { name: 'Hello' }).waitFor();
    const ends = () =>
      page.evaluate(() => {
        const sel =
          'button:not(:disabled), a[href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';
        const all = [...document.querySelectorAll(sel)].filter(
          (e) => e.getClientRects().length > 0 && e.tabIndex >= 0 && !e.closest('dialog:not([open])'),
        );
        const root = document.querySelector('dialog[open]');
        const list = root ? all.filter((e) => root.contains(e)) : all;
        list.at(-1).focus();
        return [
          list[0].getAttribute('aria-label') || list[0].textContent.trim(),
          list.at(-1).getAttribute('aria-label') || list.at(-1).textContent.trim(),
        ];
      });
    const [first, last] = await ends();
    await page.keyboard.press('Tab');
    const afterLast = await describe(page);
    assert.ok(afterLast.endsWith(`:${first.slice(0, 40)}`), `Tab after "${last}" reached ${afterLast}, not "${first}"`);
    // The title bar's first control is where the page begins.
    assert.equal(await page.evaluate(() => document.activeElement.closest('.vk-titlebar') !== null), true);
    await page.keyboard.press('Shift+Tab');
    assert.ok((await describe(page)).endsWith(`:${last.slice(0, 40)}`), `Shift+Tab went to ${await describe(page)}`);

    // The settings dialog keeps the keyboard to itself, round and round.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator('dialog.qx-settings[open]').waitFor();
    const [dFirst, dLast] = await ends();
    await page.keyboard.press('Tab');
    assert.ok(
      (await describe(page)).endsWith(`:${dFirst.slice(0, 40)}`),
      `Tab after "${dLast}" in the dialog reached ${await describe(page)}`,
    );
    await page.keyboard.press('Shift+Tab');
    assert.ok((await describe(page)).endsWith(`:${dLast.slice(0, 40)}`));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('first walk: the window buttons show their whole focus ring', async () => {
    const { page, context } = await openPage('', { answers: readyEn() }, english);
    await page.getByRole('heading', { name: 'Hello' }).waitFor();
    await page.setViewportSize({ width: 1024, height: 700 });
    for (const name of ['Minimize', 'Maximize', 'Close (Quilex stays in the tray)']) {
      // Focus by keyboard, as the ring is drawn for the keyboard only.
      await page.getByRole('button', { name, exact: true }).focus();
      await page.keyboard.press('Shift');
      const ring = await page.getByRole('button', { name, exact: true }).evaluate((b) => {
        const s = getComputedStyle(b);
        const grow = parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth);
        const r = b.getBoundingClientRect();
        const bar = b.closest('.vk-titlebar').getBoundingClientRect();
        return {
          visible: b.matches(':focus-visible') && s.outlineStyle !== 'none',
          top: r.top - grow,
          bottom: r.bottom + grow,
          left: r.left - grow,
          right: r.right + grow,
          barBottom: bar.bottom,
          width: innerWidth,
        };
      });
      assert.equal(ring.visible, true, name);
      // Nothing clips it: the window's edges and the title bar's own bottom.
      assert.ok(
        ring.top >= 0 && ring.left >= 0 && ring.right <= ring.width && ring.bottom <= ring.barBottom,
        `${name}: ${JSON.stringify(ring)}`,
      );
    }
    await page.screenshot({
      path: join(outDir, 'first-walk-close-focus-1024x700.png'),
      clip: { x: 824, y: 0, width: 200, height: 60 },
    });
    await context.close();
  });

  test('first walk: tooltips stay in the window, go with their control and never cover an open panel', async () => {
    const { page, context, errors } = await openPage(
      '',
      {
        answers: readyEn({
          audio_start: 'USB microphone',
          script_get: {
            id: 3,
            title: 'Weekly update',
            body: 'Hello all',
            recognitionLang: null,
            version: 'v1',
            updatedAt: nowSecs,
          },
          profiles_list: profiles.map((p) => ({
            ...p,
            data: { ...p.data, reader: { ...p.data.reader, scrollMode: 'continuous' } },
          })),
        }),
      },
      english,
    );
    await page.getByRole('heading', { name: 'Hello' }).waitFor();
    // The close button at the window's right edge: its whole text, inside the window.
    await page.getByRole('button', { name: 'Close (Quilex stays in the tray)' }).hover();
    await page.waitForFunction(() => [...document.querySelectorAll('[role="tooltip"]')].some((t) => !t.hidden));
    const close = await shownTip(page);
    assert.equal(close.text, 'Close (Quilex stays in the tray)');
    assert.ok(
      close.left >= 0 && close.right <= close.width && close.top >= 0 && close.bottom <= close.height,
      JSON.stringify(close),
    );
    // The native tooltip is not asked for as well.
    assert.equal(await page.locator('.vk-titlebar [title]').count(), 0);
    await page.screenshot({
      path: join(outDir, 'first-walk-close-tooltip-en.png'),
      clip: { x: 980, y: 0, width: 300, height: 90 },
    });

    // The start button's tip goes once the reading started and the button became another.
    await page.getByRole('button', { name: 'Reading', exact: true }).click();
    const start = page.getByRole('button', { name: 'Start reading', exact: true });
    await start.hover();
    await page.waitForFunction(() => [...document.querySelectorAll('[role="tooltip"]')].some((t) => !t.hidden));
    assert.equal((await shownTip(page)).text, 'Start reading (Ctrl+Alt+S)');
    await page.evaluate(() => window.__emit('shortcut', 'start'));
    await page.getByRole('button', { name: 'Stop', exact: true }).waitFor();
    await page.waitForTimeout(700);
    // What shows now, if anything, is the tip of the control under the pointer.
    const after = await shownTip(page);
    assert.notEqual(after?.text, 'Start reading (Ctrl+Alt+S)', 'the start tip stays over the reading buttons');
    if (after)
      assert.equal(
        await page.evaluate(() => document.querySelector('[data-tip]:hover')?.getAttribute('data-tip')),
        after.text,
      );
    await page.evaluate(() => window.__emit('shortcut', 'stop'));

    // An open panel: the bell's tip goes when it opens, and no other tip shows over it.
    await page.getByRole('button', { name: 'Home', exact: true }).click();
    const bell = page.locator('.qx-bell');
    await bell.hover();
    await page.waitForFunction(() => [...document.querySelectorAll('[role="tooltip"]')].some((t) => !t.hidden));
    await bell.focus();
    await page.keyboard.press('Enter');
    await page.locator('.vk-popover').waitFor();
    await page.mouse.move(0, 0);
    await bell.hover();
    await page.waitForTimeout(700);
    assert.equal(await shownTip(page), null, 'a tooltip shows while the notices panel is open');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("first walk: a refused shortcut's notice says that no reading shortcut works until all are registered", async () => {
    const { page, context } = await openPage('', {
      answers: ready(),
      failures: { shortcuts_apply: 'faster: the combination is held by another program' },
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    const notice = page.locator('.qx-frame .vk-alert-danger');
    await notice
      .getByText('Ningún atajo de lectura funciona hasta que se puedan registrar todos.', { exact: false })
      .waitFor();
    assert.equal(
      (await notice.locator('.vk-alert-body').textContent()).trim(),
      'El sistema no dejó que Quilex registrara el atajo de «Más rápido». Puede que otra aplicación ya lo use. Ningún atajo de lectura funciona hasta que se puedan registrar todos.',
    );
    // The shortcuts section it leads to says the same.
    await notice.getByRole('button', { name: 'Cambiar atajos' }).click();
    await page
      .locator('dialog.qx-settings[open] .qx-settings-section[data-section="shortcuts"] .vk-alert-danger', {
        hasText: 'Ningún atajo de lectura funciona hasta que se puedan registrar todos.',
      })
      .waitFor();
    await context.close();
  });

  test('first walk: a key that cannot be a shortcut is said while the capture waits', async () => {
    const { page, context } = await openPage(
      '',
      { answers: readyEn({ prefs_get: { ...prefs, activeProfile: 11, locale: 'en', settingsAdvanced: true } }) },
      english,
    );
    await page.getByRole('heading', { name: 'Hello' }).waitFor();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator('.qx-settings-nav').getByRole('button', { name: 'Shortcuts', exact: true }).click();
    await page.getByRole('button', { name: 'Change: Faster' }).click();
    const press = page.getByRole('button', { name: 'Press the combination…' });
    await press.waitFor();
    const before = (await calls(page, 'shortcuts_apply')).length;
    await page.keyboard.press('Control+Alt+BracketRight');
    await page.getByText('The shortcut of “Faster” uses a key that is not known.').waitFor({ timeout: 2000 });
    // The capture goes on, and a usable combination is taken as before.
    assert.equal(await press.count(), 1);
    assert.equal((await calls(page, 'shortcuts_apply')).length, before);
    await page.keyboard.press('Control+Alt+KeyF');
    await page.waitForFunction((n) => window.__calls.filter((c) => c.name === 'shortcuts_apply').length > n, before);
    assert.equal((await calls(page, 'shortcuts_apply')).at(-1).args.shortcuts.faster, 'Ctrl+Alt+F');
    assert.equal(await page.getByText('uses a key that is not known').count(), 0);
    await context.close();
  });

  test('first walk: the reading page lists a script added outside when the window is focused again', async () => {
    const { page, context } = await openPage('', { answers: ready() });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Lectura', exact: true }).click();
    const select = page.getByLabel('Guion', { exact: true });
    await page.waitForFunction(() =>
      [...document.querySelectorAll('select option')].some((o) => o.textContent === 'Keynote'),
    );
    const scripts = await page.evaluate(() => window.__calls.filter((c) => c.name === 'scripts_list').length);
    assert.ok(scripts > 0);
    await page.evaluate(() =>
      window.__setAnswer('scripts_list', [
        { id: 9, title: 'Dropped in', words: 3, updatedAt: Math.floor(Date.now() / 1000) },
        { id: 1, title: 'Keynote', words: 1, updatedAt: 1 },
      ]),
    );
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(
      () => [...document.querySelectorAll('select option')].some((o) => o.textContent === 'Dropped in'),
      null,
      { timeout: 3000 },
    );
    assert.ok(await select.isVisible());
    await context.close();
  });

  test("first walk: the sidebar's Scripts leads from the editor to the list, saving the edit first", async () => {
    const { page, context } = await openPage('', {
      answers: ready({
        script_get: { id: 1, title: 'Keynote', body: 'Hola', recognitionLang: null, version: 'v1', updatedAt: nowSecs },
        script_update: { updatedAt: nowSecs, version: 'v2' },
        reading_counts: [],
        script_sections: [],
      }),
    });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    const nav = page.locator('.vk-sidebar-nav').getByRole('button', { name: 'Guiones', exact: true });
    await nav.click();
    await page.locator('.qx-script-open', { hasText: 'Keynote' }).click();
    const body = page.locator('.qx-scripts textarea');
    await body.waitFor();
    await body.fill('Hola y adiós');
    await nav.click();
    await page.locator('.qx-script-open').first().waitFor({ timeout: 3000 });
    const saved = await calls(page, 'script_update');
    assert.equal(saved.length, 1);
    assert.equal(saved[0].args.body, 'Hola y adiós');
    await context.close();
  });

  test('first walk: a new profile below the fold at 1024×700 is scrolled to and focused', async () => {
    const many = Array.from({ length: 9 }, (_, i) => ({ ...profiles[i % 3], id: 11 + i, name: `Perfil ${i + 1}` }));
    const added = { ...profiles[0], id: 40, name: 'Perfil nuevo' };
    const { page, context } = await openPage('', { answers: ready({ profiles_list: many, profile_create: 40 }) });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.getByRole('button', { name: 'Perfiles', exact: true }).click();
    await page.getByRole('heading', { name: 'Perfiles' }).waitFor();
    await page.evaluate((list) => window.__setAnswer('profiles_list', list), [...many, added]);
    await page.getByRole('button', { name: 'Nuevo perfil a partir del actual' }).click();
    const rename = page.getByRole('button', { name: 'Cambiar nombre: Perfil nuevo' });
    await rename.waitFor();
    await page.waitForFunction(
      () => document.activeElement?.getAttribute('aria-label') === 'Cambiar nombre: Perfil nuevo',
      null,
      { timeout: 3000 },
    );
    const box = await rename.evaluate((b) => {
      const r = b.closest('li').getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, height: innerHeight };
    });
    assert.ok(box.top >= 0 && box.bottom <= box.height, JSON.stringify(box));
    await page.screenshot({ path: join(outDir, 'first-walk-new-profile-1024x700.png') });
    await context.close();
  });

  test('first walk: the microphone card shows nothing of a capture it did not start', async () => {
    const { page, context } = await openPage('', { answers: ready() });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    // Another page's capture (a calibration) hears something and then ends.
    await page.evaluate(() => {
      window.__emit('audio-level', { dbfs: -61, speaking: false });
      window.__emit('audio-no-sound', true);
    });
    await page.getByRole('button', { name: 'Ayuda', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Probar el micrófono' }).click();
    await page.locator('.qx-level-line').waitFor();
    assert.equal(await page.locator('.qx-level-line').textContent(), 'Nivel: -120 dBFS · en silencio');
    assert.equal(await page.getByText('No llega sonido al micrófono', { exact: false }).count(), 0);
    await context.close();
  });
}
