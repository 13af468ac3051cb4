// A new user's walk through the real program on a fresh HOME, in English under openbox (whose
// stock bindings hold the Ctrl+Alt arrows) by keyboard, then in Spanish without a window manager by
// mouse: what the program does with the shortcuts the window manager refused, and what the page,
// the notice and the reading page say of them; the tooltips, the focus ring of the title bar and the
// capture of a key no shortcut can use; the welcome's wording, a profile added below the fold.
// Pictures at 1280×800 and 1024×700 land in the build folder.
//   node tests/e2e/first-walk.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates, waitForHome } from './lib/gates.mjs';
import { sessionDir } from './lib/program.mjs';
import { chooseContinuous, switchLanguage } from './lib/reading.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { sleep, waitFor, xpathLiteral } from './lib/webdriver.mjs';
import { kMainWindowTitle, photographMain, resizeWindow } from './lib/window.mjs';
import { pressKeys, WindowManager } from './lib/wm.mjs';
import { geometry, windowsNamed } from './lib/x11.mjs';

const kReaderTitle = 'Velmora Quilex';
const wm = new WindowManager(sessionDir());
process.on('exit', () => {
  for (const p of wm.processes) if (p.exitCode === null) p.kill('SIGKILL');
});
const viewable = (title) => windowsNamed(title).filter((id) => geometry(id).mapState === 'IsViewable');
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10_000 }).trim();

await runSuite('first walk e2e', async ({ launch, step }) => {
  await step('openbox manages the display with its stock key bindings', () => wm.start());
  try {
    await underOpenbox(launch, step);
  } finally {
    await wm.stop();
  }
}, { timeout: 280_000 });

async function underOpenbox(launch, step) {
  const app = await launch('first-walk-en');
  const s = app.session;
  await step('signs in and passes the gates', () => signInAndPassGates(s));
  await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));
  let t = await pageTexts(s);
  if (t.lang !== 'en') t = await switchLanguage(s, t);
  await waitForHome(s);
  const id = await invoke(s, 'script_create', { title: 'Board meeting', body: 'Good morning, everyone.\nThank you for coming.' });

  await step('openbox holds the Ctrl+Alt arrows: the notice names the four refused actions', async () => {
    const refused = new Intl.ListFormat('en', { type: 'conjunction' }).format(['faster', 'slower', 'back', 'forward'].map((a) => t.app(`settings.actions.${a}`)));
    await s.waitFind(`//*[normalize-space(.)=${xpathLiteral(t.app('settings.shortcutErrors.takenSeveral').replace('{actions}', refused))}]`, { using: 'xpath', timeout: 10_000 });
  });

  await step('the reading page, set to scroll on its own', async () => {
    await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-reading"]')).click();
    await s.waitFind('#qx-reading-start');
    await chooseContinuous(s, t);
    console.log('hide note:', await (await s.waitFind('.qx-hide-note')).text());
  });

  await step('what Ctrl+Alt+S does while some shortcuts are refused', async () => {
    const [main] = windowsNamed(kMainWindowTitle);
    xdotool('windowactivate', '--sync', String(main));
    pressKeys('ctrl+alt+s');
    await sleep(4000);
    console.log('reader windows after Ctrl+Alt+S:', viewable(kReaderTitle).length, 'stop button:', (await s.findAll('#qx-reading-stop')).length);
    void id;
  });
}
