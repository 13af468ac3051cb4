// The reader window by keyboard and pointer under a window manager (openbox, a click focusing a
// window): a reading started by the global shortcut while another program is in use leaves the
// keyboard in that program, and the reader is in no window list (a task bar's, Alt+Tab's); a
// reading started from the script editor opens the reader without the keyboard too, and once it is
// clicked its keys work: Space pauses and resumes wherever the focus is inside the reader (also on a
// button just clicked), the arrows change the speed there, and Tab and Enter reach its stop button,
// after which the main window is back with the keyboard. Pictures of the reader in both languages,
// as a strip and floating at 1280×800 and 1024×700, land in the build folder.
//   node tests/e2e/reader-focus.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { decodePng, isBlank } from './lib/png.mjs';
import {
  readerFrom,
  startReading as startReadingOf,
  switchLanguage,
  toReadingPage as toReadingPageOf,
} from './lib/reading.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { pressKeys, underOpenbox } from './lib/wm.mjs';
import { geometry, grabWindow, netWmState, windowsNamed } from './lib/x11.mjs';

const kReaderTitle = 'Velmora Quilex';
const title = 'Town hall';
const body = Array.from(
  { length: 30 },
  (_, i) => `Line ${i + 1}: every word of this talk keeps moving past the reading line.`,
).join('\n');

// The window that has the keyboard focus, as the window manager announces it.
function activeWindow() {
  const out = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8', timeout: 10_000 });
  const m = /window id # (0x[0-9a-f]+)/.exec(out);
  return m ? Number.parseInt(m[1], 16) : 0;
}
const viewable = (name) => windowsNamed(name).filter((id) => geometry(id).mapState === 'IsViewable');
const hex = (id) => Number.parseInt(id, 16);
// The windows a task bar or Alt+Tab lists: the window manager's clients without the skip-taskbar state.
function windowList() {
  const out = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8', timeout: 10_000 });
  const ids = (/#\s*(.*)$/m.exec(out)?.[1] ?? '')
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
  return ids
    .map((id) => Number.parseInt(id, 16))
    .filter((id) => !netWmState(`0x${id.toString(16)}`).includes('_NET_WM_STATE_SKIP_TASKBAR'));
}
// A click where a user clicks, through the X server.
function clickAt(x, y) {
  execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1'], { timeout: 10_000 });
}

await runSuite(
  'reader focus e2e',
  async ({ launch, step }) => {
    // Without openbox's own key bindings, which hold some of the reading shortcuts.
    await underOpenbox(
      step,
      'openbox manages the display, a click focusing a window',
      () => readerByKeyboard(launch, step),
      { bindings: 'click' },
    );
  },
  { timeout: 280_000 },
);

async function readerByKeyboard(launch, step) {
  const app = await launch('reader-focus');
  const s = app.session;
  const mainHandle = await s.windowHandle();
  await step('signs in and passes the gates', () => signInAndPassGates(s));
  await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));
  let t = await pageTexts(s);
  const id = await step('a script is stored', () => invoke(s, 'script_create', { title, body }));
  const [main] = windowsNamed('Velmora Quilex BETA');
  assert.ok(main, 'the main X window');

  const toReadingPage = () => toReadingPageOf(s, t, id);
  const startReading = () => startReadingOf(s, t, id);
  const readerHandle = () =>
    waitFor(async () => (await s.windowHandles()).find((h) => h !== mainHandle), { what: 'the reader web view' });
  const status = () =>
    s.execute("const e = document.querySelector('.qx-reader-status-text'); return e ? e.textContent : null;");
  const counter = () =>
    s.execute("const e = document.querySelector('.qx-reader-counter'); return e ? e.textContent : null;");
  const waitStatus = (wanted) =>
    waitFor(async () => (await status()) === wanted, {
      what: async () => `the status "${wanted}", seen ${JSON.stringify(await status())}`,
    });
  const waitActive = (win, what) =>
    waitFor(() => activeWindow() === hex(win), {
      what: () => `${what} (${win}), the active window is 0x${activeWindow().toString(16)}`,
    });
  // The reader's drag strip clicked as a user clicks into a window, then the pointer moved off it,
  // so hovering does not pause the reading.
  const clickIntoReader = async (win) => {
    const g = geometry(win);
    clickAt(g.x + Math.trunc(g.width / 2), g.y + 10);
    execFileSync('xdotool', ['mousemove', '--sync', '5', String(g.y + g.height + 200)], { timeout: 10_000 });
    await waitActive(win, 'the reader clicked into has the keyboard');
  };

  await step(
    'a reading started by its global shortcut leaves the keyboard in the program in use, and the reader is in no window list',
    async () => {
      await toReadingPage();
      const other = spawn(
        'xmessage',
        ['-title', 'Another program', '-geometry', '+40+700', 'Another program has the keyboard'],
        { stdio: 'ignore' },
      );
      try {
        const win = await waitFor(() => viewable('Another program')[0], { what: 'the other program on screen' });
        const g = geometry(win);
        clickAt(g.x + 10, g.y + 10);
        await waitActive(win, 'the other program focused');
        const reader = await readerFrom(async () => pressKeys('ctrl+alt+s'));
        await sleep(800);
        assert.equal(
          activeWindow(),
          hex(win),
          `the keyboard left the other program for 0x${activeWindow().toString(16)}`,
        );
        assert.ok(
          netWmState(reader).includes('_NET_WM_STATE_SKIP_TASKBAR'),
          `reader state ${netWmState(reader).join(', ')}`,
        );
        const list = windowList();
        assert.ok(!list.includes(hex(reader)), 'the reader is in the window list');
        assert.ok(list.includes(hex(main)), 'the main window is not in the window list');
        pressKeys('ctrl+alt+x');
        await waitFor(() => !windowsNamed(kReaderTitle).includes(reader), { what: 'the reader window to close' });
      } finally {
        other.kill();
      }
    },
  );

  const reader = await step(
    'a reading started from the script editor opens the reader without the keyboard; a click gives it',
    async () => {
      const win = await startReading();
      await sleep(800);
      assert.notEqual(activeWindow(), hex(win), 'the reader took the keyboard when it opened');
      await clickIntoReader(win);
      return win;
    },
  );

  await s.switchToWindow(await readerHandle());
  try {
    await step('Space typed on the X server pauses the reading and resumes it', async () => {
      await waitStatus(t.app('reading.scrolling'));
      pressKeys('space');
      await waitStatus(t.app('reading.paused'));
      pressKeys('space');
      await waitStatus(t.app('reading.scrolling'));
    });

    await step(
      'with the restart button focused, Space pauses instead of restarting and the arrows change the speed',
      async () => {
        await (await s.waitFind(`button.qx-reader-btn[aria-label="${t.app('reading.restart')}"]`)).click();
        await waitStatus(t.app('reading.scrolling'));
        assert.equal(
          await s.execute('return document.activeElement && document.activeElement.getAttribute("aria-label");'),
          t.app('reading.restart'),
        );
        const speed = await counter();
        pressKeys('space');
        await waitStatus(t.app('reading.paused'));
        await sleep(500);
        assert.equal((await s.findAll('.qx-reader-countdown')).length, 0, 'Space restarted the reading');
        pressKeys('Up');
        await waitFor(async () => (await counter()) !== speed, { what: `the speed changed from ${speed}` });
        pressKeys('space');
        await waitStatus(t.app('reading.scrolling'));
      },
    );
  } finally {
    await s.switchToWindow(mainHandle);
  }

  // Pictures: the strip as it opened, then floating at two sizes, each once the new size is drawn.
  const photograph = async (win, name) => {
    const png = await waitFor(
      () => {
        const p = grabWindow(win);
        return isBlank(decodePng(p), 4) ? null : p;
      },
      { timeout: 10_000, what: `the reader drawn for ${name}` },
    );
    saveScreenshot(name, png);
  };
  const photographAll = async (win) => {
    await photograph(win, `reader-strip-${t.lang}.png`);
    const profiles = await invoke(s, 'profiles_list');
    const prefs = await invoke(s, 'prefs_get');
    const settings = (profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0]).data.reader;
    for (const [width, height] of [
      [1280, 800],
      [1024, 700],
    ]) {
      await invoke(s, 'reader_apply', { settings: { ...settings, mode: 'floating', width, height } });
      await waitFor(() => geometry(win).width === width && geometry(win).height === height, {
        what: `the reader at ${width}×${height}`,
      });
      await sleep(600);
      await photograph(win, `reader-floating-${t.lang}-${width}x${height}.png`);
    }
    await invoke(s, 'reader_apply', { settings });
  };
  await step('pictures of the reader in this language', () => photographAll(reader));

  // The stop button, reached from the reader's text by Tab and pressed with Enter; the main window
  // comes back with the keyboard.
  const stopByKeyboard = async (win) => {
    await clickIntoReader(win);
    await s.switchToWindow(await readerHandle());
    try {
      await s.execute("document.querySelector('.qx-reader-area').focus();");
      pressKeys('Tab');
      pressKeys('Tab');
      pressKeys('Tab');
      // The keys reach the page through the X server: the third Tab may still be on its way.
      const focusedLabel = () =>
        s.execute('return document.activeElement && document.activeElement.getAttribute("aria-label");');
      await waitFor(async () => (await focusedLabel()) === t.app('reading.stop'), {
        timeout: 5_000,
        what: 'the stop button focused',
      }).catch(() => undefined);
      assert.equal(await focusedLabel(), t.app('reading.stop'));
      pressKeys('Return');
    } finally {
      await s.switchToWindow(mainHandle);
    }
    await waitFor(() => !windowsNamed(kReaderTitle).includes(win), { what: 'the reader window to close' });
    await waitFor(async () => (await s.findAll('#qx-reading-start')).length === 1, {
      what: 'the reading page ready again',
    });
    await waitActive(main, 'the main window back with the keyboard');
  };
  await step('Tab leads to the stop button and Enter ends the reading; the main window has the keyboard again', () =>
    stopByKeyboard(reader),
  );

  await step(
    'in the other language the reader opens without the keyboard, works once clicked and its pictures are taken',
    async () => {
      t = await switchLanguage(s, t);
      const win = await startReading();
      await sleep(800);
      assert.notEqual(activeWindow(), hex(win), 'the reader took the keyboard when it opened');
      await clickIntoReader(win);
      await s.switchToWindow(await readerHandle());
      try {
        await waitStatus(t.app('reading.scrolling'));
        pressKeys('space');
        await waitStatus(t.app('reading.paused'));
        pressKeys('space');
        await waitStatus(t.app('reading.scrolling'));
      } finally {
        await s.switchToWindow(mainHandle);
      }
      await photographAll(win);
      await stopByKeyboard(win);
    },
  );
}
