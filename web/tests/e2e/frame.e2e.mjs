// The main frame of the real program under openbox with its stock key bindings: the shortcuts
// openbox holds are named together and mended one at a time, each new combination kept while
// others are still refused, and the shortcuts work once all are free; then a signed release from
// the local download host shows its banner with its notes on the pages that carry it, and Install
// starts the stub installer.
//   node tests/e2e/frame.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { startUpdateHost } from './lib/download-host.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { programPid, sessionDir } from './lib/program.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { waitFor, xpathLiteral } from './lib/webdriver.mjs';
import { pressKeys, underOpenbox } from './lib/wm.mjs';
import { geometry, grabWindow, windowsNamed } from './lib/x11.mjs';

const work = mkdtempSync(join(sessionDir(), 'e2e-frame.'));
const marker = join(work, 'installer-ran');
let host = null;

try {
  host = await startUpdateHost(work, marker);
  host.publish('9.0.0');
  await runSuite(
    'frame e2e',
    async ({ launch, step }) => {
      await underOpenbox(step, 'openbox manages the display with its stock key bindings', () => frame(launch, step), {
        work,
      });
    },
    { timeout: 280_000 },
  );
} finally {
  host?.stop();
}

async function frame(launch, step) {
  const app = await launch('frame', { env: host.env });
  const s = app.session;
  await step('signs in to the home page', () => signInAndPassGates(s));
  await acknowledgeDocumentsNotice(s);
  const t = await pageTexts(s);
  const action = (a) => t.app(`settings.actions.${a}`);
  // While any stored one is refused none is registered, and the texts say so after the names.
  const refusedText = (actions) =>
    `${
      actions.length === 1
        ? t.app('settings.shortcutErrors.taken').replace('{action}', action(actions[0]))
        : t
            .app('settings.shortcutErrors.takenSeveral')
            .replace('{actions}', new Intl.ListFormat(t.lang, { type: 'conjunction' }).format(actions.map(action)))
    } ${t.app('settings.shortcutErrors.noneActive')}`;
  const text = (wanted, opts) =>
    s.waitFind(`//*[normalize-space(.)=${xpathLiteral(wanted)}]`, { ...opts, using: 'xpath' });
  const stored = async () => {
    const prefs = await invoke(s, 'prefs_get');
    return (await invoke(s, 'profiles_list')).find((p) => p.id === prefs.activeProfile).data.shortcuts;
  };
  // A new combination through the editor's capture, pressed as the user would.
  const capture = async (a, keys) => {
    await (
      await s.waitFind(`button[aria-label=${JSON.stringify(`${t.app('settings.change')}: ${action(a)}`)}]`)
    ).click();
    await s.waitByText('button', t.app('settings.press'));
    await waitFor(
      () => s.execute('return document.activeElement && document.activeElement.classList.contains("qx-capture");'),
      { what: 'the capture focused' },
    );
    pressKeys(keys);
  };

  await step('openbox holds the four Ctrl+Alt arrows: the notice names all four', async () => {
    await text(refusedText(['faster', 'slower', 'back', 'forward']), { timeout: 15_000 });
    await (await s.waitByText('button', t.app('settings.shortcutErrors.change'))).click();
    await s.waitFind('dialog.qx-settings[open] .qx-settings-section[data-section="shortcuts"]');
  });

  await step('a free combination is kept while the others are still refused', async () => {
    await capture('faster', 'ctrl+alt+u');
    await waitFor(async () => (await stored()).faster === 'Ctrl+Alt+U', { what: 'the new faster combination stored' });
    await text(refusedText(['slower', 'back', 'forward']), { timeout: 15_000 });
    await capture('slower', 'ctrl+alt+j');
    await capture('back', 'ctrl+alt+k');
    await waitFor(async () => (await stored()).back === 'Ctrl+Alt+K', { what: 'the new back combination stored' });
    await text(refusedText(['forward']), { timeout: 15_000 });
  });

  await step('a combination its own rules refuse is said in the editor and not kept', async () => {
    await capture('pause', 'q');
    await text(t.app('settings.shortcutErrors.needsModifier').replace('{action}', action('pause')), {
      timeout: 15_000,
    });
    assert.equal((await stored()).pause, 'Ctrl+Alt+P');
  });

  await step('once the last refused one is free, all are registered and work', async () => {
    await capture('forward', 'ctrl+alt+n');
    await waitFor(async () => (await s.findAll('.vk-alert-danger')).length === 0, {
      timeout: 15_000,
      what: 'the shortcut notices to go',
    });
    await waitFor(async () => (await stored()).forward === 'Ctrl+Alt+N', {
      what: 'the new forward combination stored',
    });
    assert.deepEqual(await stored(), {
      start: 'Ctrl+Alt+S',
      pause: 'Ctrl+Alt+P',
      stop: 'Ctrl+Alt+X',
      faster: 'Ctrl+Alt+U',
      slower: 'Ctrl+Alt+J',
      back: 'Ctrl+Alt+K',
      forward: 'Ctrl+Alt+N',
      nextSection: 'Ctrl+Alt+PageDown',
      previousSection: 'Ctrl+Alt+PageUp',
    });
    await (await s.waitFind(`button[aria-label="${t.app('settings.close')}"]`)).click();
    await waitFor(async () => (await s.findAll('dialog.qx-settings')).length === 0, { what: 'the settings to close' });
    await s.executeAsync(`const done = arguments[arguments.length - 1]; window.__shortcuts = [];
window.__vqBridge.listen('shortcut', (e) => window.__shortcuts.push(e.payload)).then(() => done(true));`);
    pressKeys('ctrl+alt+u');
    await waitFor(async () => (await s.execute('return window.__shortcuts;')).includes('faster'), {
      what: 'the faster shortcut heard',
    });
  });

  const ready = t.common('update.ready').replace('{version}', '9.0.0');
  const banner = () =>
    s.findAll(
      `//*[contains(concat(" ", @class, " "), " vk-alert ")][.//*[normalize-space(.)=${xpathLiteral(ready)}]]`,
      'xpath',
    );
  await step('a signed release is downloaded: the home page shows its banner with the notes', async () => {
    await invoke(s, 'update_check');
    await text(ready, { timeout: 30_000 });
    assert.equal((await banner()).length, 1);
    await s.waitByText('strong', 'Nine');
    await s.waitByText('p', '• A stub');
    await s.waitByText('p', t.common('update.onClose'));
    // From the X server: the driver's own screenshot may not answer under a window manager.
    const main = windowsNamed('Velmora Quilex BETA').find((w) => geometry(w).mapState === 'IsViewable');
    if (main) saveScreenshot(`frame-update-banner-${t.lang}.png`, grabWindow(main));
  });

  await step('the banner stays off the reading and feedback pages and is on the scripts page', async () => {
    await (await s.waitFind('button[data-tour="nav-reading"]')).click();
    await s.waitFind('button[data-tour="nav-reading"][aria-current="page"]');
    assert.equal((await banner()).length, 0, 'banner on the reading page');
    await (await s.waitByText('button', t.app('nav.help'))).click();
    await (await s.waitByText('button', t.app('nav.feedback'))).click();
    await s.waitByText('h1', t.app('nav.feedback'));
    assert.equal((await banner()).length, 0, 'banner on the feedback page');
    await (await s.waitFind('button[data-tour="nav-scripts"]')).click();
    await s.waitFind('button[data-tour="nav-scripts"][aria-current="page"]');
    await waitFor(async () => (await banner()).length === 1, { what: 'the banner on the scripts page' });
  });

  await step('Install starts the installer and the program ends', async () => {
    // The program ends on this click, so the driver may not see it answered.
    await (await s.waitByText('button', t.common('update.install'))).click().catch(() => undefined);
    await waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8').trim() === '--passive', {
      timeout: 30_000,
      what: 'the installer marker',
    });
    await waitFor(() => programPid(app) === null, { what: 'the program to end' });
  });
}
