// The settings in the real program: opened from the frame, the theme and the reading font size
// changed on screen and still there after the program is closed and opened again; start at login
// switched on writes the desktop entry under $XDG_CONFIG_HOME/autostart and switched off removes it.
//   node tests/e2e/settings.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates, waitForHome } from './lib/gates.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { decodePng, isBlank, pixelDifference } from './lib/png.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { geometry, grabWindow, windowsNamed } from './lib/x11.mjs';

async function activeProfile(s) {
  const profiles = await invoke(s, 'profiles_list');
  const prefs = await invoke(s, 'prefs_get');
  return profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
}

await runSuite('settings e2e', async ({ launch, step }) => {
  const first = await launch('settings');
  let s = first.session;
  const entry = join(first.home, '.config', 'autostart', 'velmora-quilex.desktop');
  let again = null;

  await step('signs in and passes the gates', () => signInAndPassGates(s));
  await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));
  const t = await pageTexts(s);
  const font = (await activeProfile(s)).data.reader.fontPx;

  await step('opens the settings from the sidebar and chooses the dark theme', async () => {
    await (await s.waitByText('button', t.app('nav.settings'))).click();
    await s.waitFind('dialog.qx-settings[open] .qx-settings-section[data-section="general"]');
    await (await s.waitByText('button', t.common('settings.dark'))).click();
    await waitFor(async () => (await invoke(s, 'prefs_get')).theme === 'dark', { what: 'the dark theme stored' });
    assert.equal(await s.execute('return document.documentElement.dataset.theme;'), 'dark');
  });

  await step('makes the reading text two steps bigger; the profile stores it', async () => {
    await (await s.waitFind('.qx-settings-entry[data-section="reading"]')).click();
    const bigger = await s.waitFind(`button[aria-label="${t.app('settings.fontBigger')}"]`);
    await bigger.click();
    await bigger.click();
    await waitFor(async () => (await activeProfile(s)).data.reader.fontPx === font + 4 - (font % 2), {
      what: 'the font size stored',
    });
    saveScreenshot('settings-reading.png', await s.screenshot());
  });

  await step('start at login on writes the autostart entry, off removes it', async () => {
    await (await s.waitFind('.qx-settings-advanced [role="switch"]')).click();
    await (await s.waitFind('.qx-settings-entry[data-section="general"]')).click();
    const toggle = await s.waitFind(`[role="switch"][aria-label="${t.common('settings.autostart')}"]`);
    await waitFor(async () => (await toggle.enabled()) && (await toggle.attribute('aria-checked')) === 'false', {
      what: 'the start-at-login state read',
    });
    await toggle.click();
    await waitFor(async () => (await toggle.attribute('aria-checked')) === 'true', { what: 'the switch on' });
    assert.ok(existsSync(entry), entry);
    const text = readFileSync(entry, 'utf8');
    assert.match(text, /^Exec="?[^"\n]*velmora-quilex"? "?--autostart"?$/m);
    assert.equal(await invoke(s, 'autostart_get'), true);
    saveScreenshot('settings-general-autostart.png', await s.screenshot());
    await toggle.click();
    await waitFor(async () => (await toggle.attribute('aria-checked')) === 'false', { what: 'the switch off' });
    assert.equal(existsSync(entry), false);
    assert.equal(await invoke(s, 'autostart_get'), false);
  });

  await step('the settings close with their close button', async () => {
    await (await s.waitFind(`button[aria-label="${t.app('settings.close')}"]`)).click();
    await waitFor(async () => (await s.findAll('dialog.qx-settings')).length === 0, { what: 'the settings to close' });
  });

  await step('closed and opened again, the theme and the font size are still there', async () => {
    await first.stop();
    again = await launch('settings-again', { again: first });
    s = again.session;
    await waitForHome(s, 60_000);
    assert.equal((await invoke(s, 'prefs_get')).theme, 'dark');
    assert.equal((await activeProfile(s)).data.reader.fontPx, font + 4 - (font % 2));
    assert.equal(await s.execute('return document.documentElement.dataset.theme;'), 'dark');
    await (await s.waitByText('button', t.app('nav.settings'))).click();
    await (await s.waitFind('.qx-settings-entry[data-section="reading"]')).click();
    await s.waitByText('output', t.app('settings.px').replace('{value}', String(font + 4 - (font % 2))));
  });

  await step('a page process that ends is started again: the window shows the page, not a dead one', async () => {
    // The automation session goes with the page process, so the window is judged from the X
    // server and the program's log.
    const main = windowsNamed('Velmora Quilex BETA').find((w) => geometry(w).mapState === 'IsViewable');
    assert.ok(main, 'the main window is not on screen');
    const pages = readdirSync('/proc')
      .filter((pid) => /^\d+$/.test(pid))
      .filter((pid) => {
        try {
          return (
            readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProc') && // comm holds 15 characters
            readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${again.home}`)
          );
        } catch {
          return false;
        }
      });
    assert.ok(pages.length > 0, 'no page process of the program found');
    // The settings are open: the page loaded again shows the home page without them.
    const before = decodePng(grabWindow(main));
    for (const pid of pages) process.kill(Number(pid), 'SIGKILL');
    await waitFor(() => again.log().includes('loading the page of `main` again'), {
      what: 'the page to be loaded again',
    });
    await waitFor(
      () => {
        const now = decodePng(grabWindow(main));
        return !isBlank(now) && pixelDifference(before, now) > 0.2;
      },
      { timeout: 30_000, what: 'the home page drawn again' },
    );
    saveScreenshot('settings-page-process-restarted.png', grabWindow(main));
  });
});
