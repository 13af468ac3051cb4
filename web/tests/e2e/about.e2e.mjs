// The about window of the real program against the fake download host: the help menu opens it,
// its "What's new" link routes the main window, "Check for updates" shows the statuses of a check
// that finds nothing and of one that downloads a signed installer, in both languages; quitting
// then starts that installer with "--passive".
//   node tests/e2e/about.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { startUpdateHost } from './lib/download-host.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { decodePng, isBlank } from './lib/png.mjs';
import { programPid, sessionDir } from './lib/program.mjs';
import { switchLanguage } from './lib/reading.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { viewHandles } from './lib/window.mjs';
import { geometry, grabWindow, netWmState, windowsNamed } from './lib/x11.mjs';

const work = mkdtempSync(join(sessionDir(), 'e2e-updates.'));
const marker = join(work, 'installer-ran');

// The about window as the X server shows it (the driver's screenshots cover the main window): a
// 480 × 560 window without a taskbar entry.
async function aboutPicture(name) {
  const id = await waitFor(
    () =>
      windowsNamed('Velmora Quilex').find((w) => geometry(w).width === 480 && geometry(w).mapState === 'IsViewable'),
    { what: 'the about X window' },
  );
  const g = geometry(id);
  assert.equal(g.height, 560);
  assert.ok(netWmState(id).includes('_NET_WM_STATE_SKIP_TASKBAR'), 'no taskbar entry');
  const png = grabWindow(id);
  const path = saveScreenshot(name, png);
  assert.ok(!isBlank(decodePng(png)), `blank screenshot ${path}`);
}

async function statusText(s) {
  const el = await s.find('.qx-about-status');
  return (await el.text()).trim();
}

async function openAboutFromHelpMenu(s, t) {
  await (await s.waitByText('button', t.app('nav.help'))).click();
  await (await s.waitByText('button', t.app('help.about'))).click();
  const handle = await waitFor(async () => (await viewHandles(s, 'about'))[0], { what: 'the about window' });
  await s.switchToWindow(handle);
  await s.waitFind('.qx-about h1');
  return handle;
}

// The statuses the about window hears, collected in the page.
const COLLECT = `const done = arguments[arguments.length - 1]; window.__statuses = [];
if (window.__collecting) { done(true); return; }
window.__collecting = true;
window.__vqBridge.listen('update-status', (e) => window.__statuses.push(e.payload.state)).then(() => done(true));`;

let host = null;
try {
  host = await startUpdateHost(work, marker);
  host.publish('0.0.1');

  await runSuite('about e2e', async ({ launch, step }) => {
    const app = await launch('about', { env: host.env });
    const s = app.session;
    await step('signs in to the home page', () => signInAndPassGates(s));
    const mainHandle = await s.windowHandle();
    let t = await pageTexts(s);
    await step('the documents notice is acknowledged', () => acknowledgeDocumentsNotice(s));
    await s.executeAsync(`const done = arguments[arguments.length - 1]; window.__routes = [];
window.__vqBridge.listen('route', (e) => window.__routes.push(e.payload)).then(() => done(true));`);

    await step('the help menu opens the about window; its check finds nothing newer', async () => {
      await openAboutFromHelpMenu(s, t);
      assert.equal(await (await s.find('.qx-about h1')).text().then((x) => x.includes('Velmora Quilex')), true);
      assert.equal(await statusText(s), '');
      await s.executeAsync(COLLECT);
      await (await s.waitByText('button', t.app('update.check'))).click();
      await waitFor(async () => (await statusText(s)) === t.app('update.upToDate'), { what: 'the up-to-date text' });
      assert.deepEqual(await s.execute('return window.__statuses;'), ['checking', 'idle']);
    });

    await step('a newer signed release is downloaded and shown as ready', async () => {
      host.publish('9.0.0');
      await s.executeAsync(COLLECT);
      await (await s.waitByText('button', t.app('update.check'))).click();
      const ready = `${t.app('update.ready').replace('{version}', '9.0.0')} ${t.app('update.onClose')}`;
      await waitFor(async () => (await statusText(s)) === ready, { timeout: 30_000, what: 'the ready text' });
      assert.deepEqual(await s.execute('return window.__statuses;'), ['checking', 'downloading', 'ready']);
      await aboutPicture(`about-${t.lang}.png`);
    });

    await step("the what's-new link routes the main window and closes the about window", async () => {
      await (await s.waitByText('button', `${t.app('about.whatsNew')}›`)).click();
      await waitFor(async () => (await viewHandles(s, 'about')).length === 0, { what: 'the about window to close' });
      await s.switchToWindow(mainHandle);
      assert.deepEqual(await s.execute('return window.__routes;'), ['whatsnew']);
    });

    await step('in the other language the about window shows its texts and the ready update', async () => {
      t = await switchLanguage(s, t);
      await openAboutFromHelpMenu(s, t);
      await (await s.waitByText('button', t.app('update.check'))).click();
      const ready = `${t.app('update.ready').replace('{version}', '9.0.0')} ${t.app('update.onClose')}`;
      await waitFor(async () => (await statusText(s)) === ready, { what: 'the ready text' });
      await s.waitByText('p', t.app('about.description'));
      await aboutPicture(`about-${t.lang}.png`);
      await s.switchToWindow(mainHandle);
    });

    await step('quitting with the update waiting and saves queued stores them, then starts the installer', async () => {
      const id = await invoke(s, 'script_create', { title: 'Queued at quit', body: 'first' });
      // Saves sent a moment before quitting, not waited for: each must land before the installer runs.
      await s.execute(
        `const [id] = arguments;
for (let i = 1; i <= 100; i++) window.__VQ__.invoke('script_update', { id, title: 'Queued at quit', body: 'save ' + i }).catch(() => undefined);`,
        [id],
      );
      const pid = programPid(app);
      assert.ok(pid, 'the program process');
      process.kill(pid, 'SIGTERM');
      await waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8').trim() === '--passive', {
        timeout: 30_000,
        what: 'the installer marker',
      });
      await waitFor(() => programPid(app) === null, { what: 'the program to end' });
      const files = readdirSync(app.home, { recursive: true }).map(String);
      const saved = files.filter((f) => f.endsWith('.md')).map((f) => readFileSync(join(app.home, f), 'utf8'));
      assert.ok(
        saved.some((text) => text.includes('save 100')),
        `the last save on disk: ${JSON.stringify(saved)}`,
      );
      assert.deepEqual(
        files.filter((f) => f.endsWith('.saving')),
        [],
        'no temporary file left',
      );
    });
  });
} finally {
  host?.stop();
}
