// The reader window by keyboard under a window manager (openbox with its stock key bindings): a
// reading started from the script editor opens the reader with the keyboard focus, so keys typed on
// the X server reach it at once; Space pauses and resumes wherever the focus is inside the reader
// (also on a button just clicked), the arrows change the speed there, Alt+Tab goes from the
// reader to the main window and back, and Tab and Enter reach its stop button. Pictures of the reader in both languages, as a strip and
// floating at 1280×800 and 1024×700, land in the build folder.
//   node tests/e2e/reader-focus.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { decodePng, isBlank } from './lib/png.mjs';
import { sessionDir } from './lib/program.mjs';
import { chooseContinuous, switchLanguage } from './lib/reading.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { pressKeys, WindowManager } from './lib/wm.mjs';
import { geometry, grabWindow, windowsNamed } from './lib/x11.mjs';

const kReaderTitle = 'Velmora Quilex';
const title = 'Town hall';
const body = Array.from({ length: 30 }, (_, i) => `Line ${i + 1}: every word of this talk keeps moving past the reading line.`).join('\n');

const wm = new WindowManager(sessionDir());
process.on('exit', () => {
  for (const p of wm.processes) if (p.exitCode === null) p.kill('SIGKILL');
});

// The window that has the keyboard focus, as the window manager announces it.
function activeWindow() {
  const out = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8', timeout: 10_000 });
  const m = /window id # (0x[0-9a-f]+)/.exec(out);
  return m ? Number.parseInt(m[1], 16) : 0;
}
const viewable = (name) => windowsNamed(name).filter((id) => geometry(id).mapState === 'IsViewable');

await runSuite('reader focus e2e', async ({ launch, step }) => {
  await step('openbox manages the display with its stock key bindings', () => wm.start());
  try {
    await readerByKeyboard(launch, step);
  } finally {
    await wm.stop();
  }
}, { timeout: 280_000 });

async function readerByKeyboard(launch, step) {
  const app = await launch('reader-focus');
  const s = app.session;
  const mainHandle = await s.windowHandle();
  await step('signs in and passes the gates', () => signInAndPassGates(s));
  await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));
  let t = await pageTexts(s);
  const id = await step('a script is stored', () => invoke(s, 'script_create', { title, body }));

  // From the script's editor to a continuous reading; resolves with the reader's X window.
  const startReading = async () => {
    await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-scripts"]')).click();
    await (await s.waitFind(`tr[data-script-id="${id}"] .qx-script-open`)).click();
    await (await s.waitFind('#qx-script-read')).click();
    await s.waitFind('#qx-reading-start');
    await chooseContinuous(s, t);
    const before = windowsNamed(kReaderTitle);
    await (await s.waitFind('#qx-reading-start')).click();
    return waitFor(() => viewable(kReaderTitle).find((w) => !before.includes(w)), { what: 'the reader window on screen' });
  };
  const readerHandle = () => waitFor(async () => (await s.windowHandles()).find((h) => h !== mainHandle), { what: 'the reader web view' });
  const status = () => s.execute("const e = document.querySelector('.qx-reader-status-text'); return e ? e.textContent : null;");
  const counter = () => s.execute("const e = document.querySelector('.qx-reader-counter'); return e ? e.textContent : null;");
  const waitStatus = (wanted) => waitFor(async () => (await status()) === wanted, { what: async () => `the status "${wanted}", seen ${JSON.stringify(await status())}` });

  const reader = await step('the reader opens on screen with the keyboard focus', async () => {
    const win = await startReading();
    await waitFor(() => activeWindow() === Number.parseInt(win, 16), {
      what: () => `the reader ${win} focused, the active window is 0x${activeWindow().toString(16)}`,
    });
    return win;
  });

  await s.switchToWindow(await readerHandle());
  try {
    await step('Space typed on the X server pauses the reading and resumes it', async () => {
      await waitStatus(t.app('reading.scrolling'));
      pressKeys('space');
      await waitStatus(t.app('reading.paused'));
      pressKeys('space');
      await waitStatus(t.app('reading.scrolling'));
    });

    await step('with the restart button focused, Space pauses instead of restarting and the arrows change the speed', async () => {
      await (await s.waitFind(`button.qx-reader-btn[aria-label="${t.app('reading.restart')}"]`)).click();
      await waitStatus(t.app('reading.scrolling'));
      assert.equal(await s.execute('return document.activeElement && document.activeElement.getAttribute("aria-label");'), t.app('reading.restart'));
      const speed = await counter();
      pressKeys('space');
      await waitStatus(t.app('reading.paused'));
      await sleep(500);
      assert.equal((await s.findAll('.qx-reader-countdown')).length, 0, 'Space restarted the reading');
      pressKeys('Up');
      await waitFor(async () => (await counter()) !== speed, { what: `the speed changed from ${speed}` });
      pressKeys('space');
      await waitStatus(t.app('reading.scrolling'));
    });
  } finally {
    await s.switchToWindow(mainHandle);
  }

  await step('Alt+Tab goes from the reader to the main window and back to the reader', async () => {
    const [main] = windowsNamed('Velmora Quilex BETA');
    assert.ok(main, 'the main X window');
    pressKeys('alt+Tab');
    await waitFor(() => activeWindow() === Number.parseInt(main, 16), { what: () => `the main window focused, active 0x${activeWindow().toString(16)}` });
    pressKeys('alt+Tab');
    await waitFor(() => activeWindow() === Number.parseInt(reader, 16), { what: () => `the reader focused again, active 0x${activeWindow().toString(16)}` });
  });

  // Pictures: the strip as it opened, then floating at two sizes, each once the new size is drawn.
  const photograph = async (win, name) => {
    const png = await waitFor(() => {
      const p = grabWindow(win);
      return isBlank(decodePng(p), 4) ? null : p;
    }, { timeout: 10_000, what: `the reader drawn for ${name}` });
    saveScreenshot(name, png);
  };
  const photographAll = async (win) => {
    await photograph(win, `reader-strip-${t.lang}.png`);
    const profiles = await invoke(s, 'profiles_list');
    const prefs = await invoke(s, 'prefs_get');
    const settings = (profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0]).data.reader;
    for (const [width, height] of [[1280, 800], [1024, 700]]) {
      await invoke(s, 'reader_apply', { settings: { ...settings, mode: 'floating', width, height } });
      await waitFor(() => geometry(win).width === width && geometry(win).height === height, { what: `the reader at ${width}×${height}` });
      await sleep(600);
      await photograph(win, `reader-floating-${t.lang}-${width}x${height}.png`);
    }
    await invoke(s, 'reader_apply', { settings });
  };
  await step('pictures of the reader in this language', () => photographAll(reader));

  // The stop button, reached from the reader's text by Tab and pressed with Enter.
  const stopByKeyboard = async (win) => {
    await waitFor(() => activeWindow() === Number.parseInt(win, 16), { what: 'the reader focused' });
    await s.switchToWindow(await readerHandle());
    try {
      await s.execute("document.querySelector('.qx-reader-area').focus();");
      pressKeys('Tab');
      pressKeys('Tab');
      pressKeys('Tab');
      // The keys reach the page through the X server: the third Tab may still be on its way.
      const focusedLabel = () => s.execute('return document.activeElement && document.activeElement.getAttribute("aria-label");');
      await waitFor(async () => (await focusedLabel()) === t.app('reading.stop'), { timeout: 5_000, what: 'the stop button focused' }).catch(() => undefined);
      assert.equal(await focusedLabel(), t.app('reading.stop'));
      pressKeys('Return');
    } finally {
      await s.switchToWindow(mainHandle);
    }
    await waitFor(() => !windowsNamed(kReaderTitle).includes(win), { what: 'the reader window to close' });
    await waitFor(async () => (await s.findAll('#qx-reading-start')).length === 1, { what: 'the reading page ready again' });
  };
  await step('Tab leads to the stop button and Enter ends the reading', () => stopByKeyboard(reader));

  await step('in the other language the reader opens focused and its pictures are taken', async () => {
    t = await switchLanguage(s, t);
    const win = await startReading();
    await waitFor(() => activeWindow() === Number.parseInt(win, 16), { what: 'the reader focused' });
    await s.switchToWindow(await readerHandle());
    try {
      await waitStatus(t.app('reading.scrolling'));
    } finally {
      await s.switchToWindow(mainHandle);
    }
    await photographAll(win);
    await stopByKeyboard(win);
  });
}
