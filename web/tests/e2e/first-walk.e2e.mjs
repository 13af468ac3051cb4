// A new user's walk through the real program on a fresh HOME: in English under openbox (whose
// stock bindings hold the Ctrl+Alt arrows) by keyboard, then in Spanish without a window manager by
// mouse. Under openbox: no reading shortcut answers while some are refused, and the notice says so;
// once all can be registered they answer; Tab after the last control lands on the first; the close
// button's tooltip stays inside the window; a key no shortcut can use is said during the capture.
// Without a window manager: the welcome's wording, a profile added below the fold at 1024×700 comes
// into view with the focus, the microphone card after a calibration's capture, the sidebar's
// Scripts leads from the editor to the list. Pictures at
// 1280×800 and 1024×700 land in the build folder.
//   node tests/e2e/first-walk.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates, waitForHome } from './lib/gates.mjs';
import { chooseContinuous, switchLanguage } from './lib/reading.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { catalogTexts, pageTexts } from './lib/texts.mjs';
import { sleep, waitFor, xpathLiteral } from './lib/webdriver.mjs';
import { kMainWindowTitle, photographMain, resizeWindow } from './lib/window.mjs';
import { pressKeys, underOpenbox } from './lib/wm.mjs';
import { geometry, windowsNamed } from './lib/x11.mjs';

const kSizes = [
  [1280, 800],
  [1024, 700],
];
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10_000 }).trim();
// The whole screen, so a tooltip drawn outside the page would show too.
const screen = (name) =>
  saveScreenshot(
    `${name}.png`,
    execFileSync('import', ['-window', 'root', 'png32:-'], { timeout: 10_000, maxBuffer: 64 << 20 }),
  );
const byText = (s, wanted, opts) =>
  s.waitFind(`//*[normalize-space(.)=${xpathLiteral(wanted)}]`, { ...opts, using: 'xpath' });

await runSuite(
  'first walk e2e',
  async ({ launch, step }) => {
    await underOpenbox(step, 'openbox manages the display with its stock key bindings', (wm) =>
      walkUnderOpenbox(launch, step, wm),
    );
    await withoutWindowManager(launch, step);
  },
  { timeout: 280_000 },
);

async function walkUnderOpenbox(launch, step, wm) {
  const app = await launch('first-walk-en');
  const s = app.session;
  await step('signs in and passes the gates', () => signInAndPassGates(s));
  await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));
  let t = await pageTexts(s);
  if (t.lang !== 'en') t = await switchLanguage(s, t);
  await waitForHome(s);
  await invoke(s, 'script_create', { title: 'Board meeting', body: 'Good morning, everyone.\nThank you for coming.' });
  const [main] = windowsNamed(kMainWindowTitle);
  // Every "shortcut" event the page receives from here on.
  await s.execute(
    "window.__shortcuts = []; window.__VQ__.listen('shortcut', (e) => window.__shortcuts.push(e.payload)); return true;",
  );
  const pressed = async (keys) => {
    xdotool('windowactivate', '--sync', String(main));
    await s.execute('window.__shortcuts.length = 0; return true;');
    for (const k of keys) pressKeys(k);
    await sleep(1500);
    return s.execute('return window.__shortcuts.slice();');
  };

  await step(
    'openbox holds the Ctrl+Alt arrows: the notice names the four and says none of the nine works',
    async () => {
      const refused = new Intl.ListFormat('en', { type: 'conjunction' }).format(
        ['faster', 'slower', 'back', 'forward'].map((a) => t.app(`settings.actions.${a}`)),
      );
      await byText(
        s,
        `${t.app('settings.shortcutErrors.takenSeveral').replace('{actions}', refused)} ${t.app('settings.shortcutErrors.noneActive')}`,
        { timeout: 10_000 },
      );
      await photographMain(s, 'first-walk-home-refused-en', kSizes);
    },
  );

  await step('and indeed the free combinations (Ctrl+Alt+S, P, X, PageDown) do nothing either', async () => {
    assert.deepEqual(await pressed(['ctrl+alt+s', 'ctrl+alt+p', 'ctrl+alt+x', 'ctrl+alt+Next']), []);
  });

  await step('the reading page leaves the keys out of its hide note', async () => {
    await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-reading"]')).click();
    await s.waitFind('#qx-reading-start');
    await chooseContinuous(s, t);
    assert.equal(
      await (await s.waitFind('.qx-hide-note')).text(),
      t.app('reading.hideNoteNoShortcuts').replace(/<\/?\w+>/g, ''),
    );
    await photographMain(s, 'first-walk-reading-refused-en', kSizes);
  });

  await step(
    "Tab typed after the last control lands on the title bar's first, Shift+Tab back on the last",
    async () => {
      const where = (focusLast = false) =>
        s.execute(
          `const stops = [...document.querySelectorAll('button, a[href], input, select, textarea, [tabindex]')]
          .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0 && !e.closest('dialog:not([open])'));
        if (arguments[0]) stops.at(-1).focus();
        const a = document.activeElement;
        return a === stops[0] ? 'first' : a === stops.at(-1) ? 'last' : a && a !== document.body ? a.outerHTML.slice(0, 80) : 'nothing';`,
          [focusLast],
        );
      assert.equal(await where(true), 'last');
      pressKeys('Tab');
      await sleep(300);
      assert.equal(await where(), 'first', 'Tab after the last control');
      assert.equal(await s.execute("return document.activeElement.closest('.vk-titlebar') !== null;"), true);
      pressKeys('shift+Tab');
      await sleep(300);
      assert.equal(await where(), 'last', 'Shift+Tab from the first control');
    },
  );

  await step('the close button: its focus ring whole, its tooltip inside the window, at both sizes', async () => {
    for (const [width, height] of kSizes) {
      await resizeWindow(s, width, height);
      await s.execute(`document.querySelector('.vk-winbtn-close').focus(); return true;`);
      pressKeys('shift');
      await sleep(300);
      const g = geometry(main);
      const box = await s.execute(
        `const r = document.querySelector('.vk-winbtn-close').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];`,
      );
      xdotool(
        'mousemove',
        '--sync',
        String(g.x + Math.round(box[0] + box[2] / 2)),
        String(g.y + Math.round(box[1] + box[3] / 2)),
      );
      const tip = await waitFor(
        () =>
          s.execute(`const t = [...document.querySelectorAll('[role="tooltip"]')].find((e) => !e.hidden);
          if (!t) return null; const r = t.getBoundingClientRect();
          return { text: t.textContent, inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight };`),
        { timeout: 5_000, what: "the close button's tooltip" },
      );
      // "Close", or "Close (Quilex stays in the tray)" where a tray host keeps the program.
      const label = await s.execute("return document.querySelector('.vk-winbtn-close').getAttribute('aria-label');");
      assert.ok([t.common('frame.close'), t.common('frame.closeToTray')].includes(label), label);
      assert.deepEqual(tip, { text: label, inside: true });
      screen(`first-walk-close-tooltip-en-${width}x${height}`);
      xdotool('mousemove', '--sync', String(g.x + 400), String(g.y + 300));
    }
    await resizeWindow(s, 1280, 800);
  });

  await step('a key no shortcut can use, pressed while setting one, is said beside the capture', async () => {
    await resizeWindow(s, 1024, 700);
    // The notice leads there.
    await (await s.waitByText('button', t.app('settings.shortcutErrors.change'))).click();
    await s.waitFind('dialog.qx-settings[open] .qx-settings-section[data-section="shortcuts"]');
    await (
      await s.waitFind(`button[aria-label="${t.app('settings.change')}: ${t.app('settings.actions.faster')}"]`)
    ).click();
    await byText(s, t.app('settings.press'));
    pressKeys('ctrl+alt+bracketright');
    await byText(s, t.app('settings.shortcutErrors.unknownKey').replace('{action}', t.app('settings.actions.faster')), {
      timeout: 5_000,
    });
    screen('first-walk-shortcut-capture-en-1024x700');
    pressKeys('Escape');
    pressKeys('Escape');
    await resizeWindow(s, 1280, 800);
  });

  await step("without openbox's own bindings, choosing a profile registers all nine and they answer", async () => {
    await wm.start({ bindings: 'none' });
    await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-home"]')).click();
    await (await s.waitFind('.qx-home .qx-pill')).click();
    const profiles = await invoke(s, 'profiles_list');
    const prefs = await invoke(s, 'prefs_get');
    const other = profiles.find((p) => p.id !== prefs.activeProfile);
    await (
      await s.waitFind(
        `//*[@role="menu"]//*[starts-with(@role, "menuitem")][normalize-space(.)=${xpathLiteral(other.name)}]`,
        { using: 'xpath' },
      )
    ).click();
    await waitFor(async () => (await s.findAll('.qx-frame .vk-alert-danger')).length === 0, {
      what: 'the shortcut notice to go',
    });
    assert.deepEqual(await pressed(['ctrl+alt+p', 'ctrl+alt+Up']), ['pause', 'faster']);
  });
  // The Spanish walk finds its main window by title: this one goes first.
  await app.stop();
}

async function withoutWindowManager(launch, step) {
  const app = await launch('first-walk-es');
  const s = app.session;
  const t = catalogTexts('es');
  const [main] = await waitFor(() => (windowsNamed(kMainWindowTitle).length ? windowsNamed(kMainWindowTitle) : null), {
    what: 'the main window',
  });
  const click = async (el) => {
    const g = geometry(main);
    const r = await s.execute(
      'const r = arguments[0].getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];',
      [el],
    );
    // Without --sync: it waits for a move that never comes when the pointer is there already.
    xdotool('mousemove', String(g.x + Math.round(r[0])), String(g.y + Math.round(r[1])));
    await sleep(100);
    xdotool('click', '1');
  };
  // The interface in Spanish, however the session's language resolved.
  if ((await waitFor(() => pageTexts(s), { what: 'the page language' })).lang !== 'es') {
    const prefs = await invoke(s, 'prefs_get');
    await invoke(s, 'prefs_set', { prefs: { ...prefs, locale: 'es' } });
    await s.execute("localStorage.setItem('velmora.locale', 'es'); location.reload(); return true;");
    await waitFor(async () => (await pageTexts(s).catch(() => ({}))).lang === 'es', { what: 'the page in Spanish' });
  }

  await step('the welcome says "franja" for the strip, as the reading page does', async () => {
    const next = await s.waitFind(`button[aria-label="${t.common('onboarding.next')}"]`);
    const sw = await waitFor(
      async () => {
        const found = await s.findAll(`//*[normalize-space(.)=${xpathLiteral(t.app('welcome.others.try'))}]`, 'xpath');
        if (found.length) return found[0];
        await click(next);
        await sleep(400);
        return null;
      },
      { timeout: 20_000, what: 'the slide about what others see' },
    );
    assert.match(await sw.text(), /franja/);
    await photographMain(s, 'first-walk-welcome-others-es', kSizes);
  });

  await step('signs in and passes the gates', async () => {
    await signInAndPassGates(s);
    await acknowledgeDocumentsNotice(s);
  });

  await step('at 1024×700 a new profile below the fold is scrolled to and has the focus', async () => {
    await resizeWindow(s, 1024, 700);
    const active = (await invoke(s, 'profiles_list'))[0];
    for (let i = 0; i < 5; i++) await invoke(s, 'profile_create', { name: `Perfil ${i + 1}`, data: active.data });
    await click(await s.waitFind('.vk-sidebar-nav [data-tour="nav-profiles"]'));
    const add = await byText(s, t.app('profiles.new'));
    await click(add);
    await waitFor(
      () =>
        s.execute(`const a = document.activeElement; const li = a && a.closest('li');
        if (!li || !(a.getAttribute('aria-label') || '').startsWith(${JSON.stringify(`${t.app('profiles.rename')}: ${t.app('profiles.newName')}`)})) return false;
        const r = li.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight;`),
      { timeout: 5_000, what: "the new profile's row in view with its rename button focused" },
    );
    await sleep(300);
    screen('first-walk-new-profile-es-1024x700');
    await resizeWindow(s, 1280, 800);
  });

  await step('after a calibration heard 7 s of silence, Help → Test the microphone shows nothing of it', async () => {
    await click(await s.waitFind('.vk-sidebar-nav [data-tour="nav-calibration"]'));
    await click(await s.waitByText('button', t.app('calibration.begin')));
    // The session's microphone is a silent sink: 5 s of it is "no sound".
    await sleep(7000);
    await click(await s.waitByText('button', t.app('calibration.cancel')));
    await click(await s.waitByText('button', t.app('nav.help')));
    await click(await s.waitByText('button', t.app('help.microphone')));
    const line = await s.waitFind('.qx-level-line');
    await sleep(500);
    assert.equal(await line.text(), `${t.app('voice.level').replace('{db}', '-120')} · ${t.app('voice.silent')}`);
    assert.equal(
      (await s.findAll(`//*[normalize-space(.)=${xpathLiteral(t.app('voice.noSound'))}]`, 'xpath')).length,
      0,
      "the calibration's no-sound warning",
    );
    await photographMain(s, 'first-walk-microphone-es', kSizes);
  });

  await step("the sidebar's Scripts leads from the open editor to the list, the edit saved", async () => {
    const id = await invoke(s, 'script_create', { title: 'Reunión', body: 'Buenos días.' });
    const scripts = await s.waitFind('.vk-sidebar-nav [data-tour="nav-scripts"]');
    await click(scripts);
    await click(await s.waitFind(`tr[data-script-id="${id}"] .qx-script-open`));
    const area = await s.waitFind('.qx-scripts textarea');
    await click(area);
    await area.type(' Gracias.');
    await click(scripts);
    await s.waitFind(`tr[data-script-id="${id}"] .qx-script-open`, { timeout: 5_000 });
    await waitFor(async () => (await invoke(s, 'script_get', { id })).body.endsWith('Gracias.'), {
      what: 'the edit stored',
    });
    await photographMain(s, 'first-walk-scripts-list-es', kSizes);
  });
}
