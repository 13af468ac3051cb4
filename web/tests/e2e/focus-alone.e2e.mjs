// The keyboard focus on the X server alone, without a window manager, as a user walks it by
// keyboard and pointer: the main window has the keyboard when it opens; a reading leaves it there
// (the reader is not focused when it opens) and a click gives it to the reader, after which the main
// window shows no focused control; Stop reached by Tab and pressed with Enter gives the keyboard
// back to the main window, where Tab moves the focus (from the last control straight to the first);
// the about window takes the keyboard and, closed with Escape, hands it back. Pictures of the
// screen, the main window at 1280×800 and 1024×700 behind the about window, land in the build folder.
//   node tests/e2e/focus-alone.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { startReading } from './lib/reading.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { kMainWindowTitle, resizeWindow, viewHandles } from './lib/window.mjs';
import { pressKeys } from './lib/wm.mjs';
import { geometry, windowsNamed } from './lib/x11.mjs';

const kReaderTitle = 'Velmora Quilex';
const title = 'Board meeting';
const body = Array.from({ length: 30 }, (_, i) => `Line ${i + 1}: the words keep moving past the reading line.`).join(
  '\n',
);

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10_000 }).trim();
// The window that has the keyboard, as the X server itself says (there is no window manager to
// ask); 0 when the keyboard follows the pointer or goes nowhere.
const focusedWindow = () => {
  try {
    return Number(xdotool('getwindowfocus'));
  } catch {
    return 0;
  }
};
const hex = (id) => Number.parseInt(id, 16);
const viewable = (name) => windowsNamed(name).filter((id) => geometry(id).mapState === 'IsViewable');

await runSuite(
  'focus without a window manager e2e',
  async ({ launch, step }) => {
    const out = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' });
    assert.ok(!/window id/.test(out), 'a window manager runs on this display');
    const app = await launch('focus-alone');
    const s = app.session;
    const mainHandle = await s.windowHandle();
    await step('signs in and passes the gates', () => signInAndPassGates(s));
    await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));
    const t = await pageTexts(s);
    const id = await step('a script is stored', () => invoke(s, 'script_create', { title, body }));
    const [main] = windowsNamed(kMainWindowTitle);
    assert.ok(main, 'the main X window');

    const waitFocus = (win, what) =>
      waitFor(() => focusedWindow() === hex(win), {
        what: () => `${what}: the keyboard is on ${focusedWindow()}, not ${hex(win)}`,
      });
    // Tab typed on the X server moves the main page's focus: the keys reach it.
    const tabMovesMainFocus = async () => {
      await s.execute('window.__before = document.activeElement; return true;');
      pressKeys('Tab');
      await waitFor(() => s.execute('return document.activeElement !== window.__before;'), {
        timeout: 5_000,
        what: "Tab to move the main window's focus",
      });
    };
    // The whole screen, so the picture shows every window of the program.
    const picture = (name) =>
      saveScreenshot(
        `${name}.png`,
        execFileSync('import', ['-window', 'root', 'png32:-'], { timeout: 10_000, maxBuffer: 64 << 20 }),
      );

    await step('the main window has the keyboard once it is on screen', async () => {
      await waitFocus(main, 'the main window shown');
      await tabMovesMainFocus();
    });

    await step(
      'Tab typed after the last control lands on the first, Shift+Tab back on the last: never on nothing',
      async () => {
        // The page's tab stops, first and last, and where the focus is among them (the last is given
        // the focus first when asked).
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
        assert.equal(
          await s.execute("return document.activeElement.closest('.vk-titlebar') !== null;"),
          true,
          "the first control is the title bar's",
        );
        pressKeys('shift+Tab');
        await sleep(300);
        assert.equal(await where(), 'last', 'Shift+Tab from the first control');
      },
    );

    const reader = await step(
      'a reading leaves the keyboard in the main window; a click gives it to the reader',
      async () => {
        const win = await startReading(s, t, id);
        await sleep(800);
        assert.equal(focusedWindow(), hex(main), 'the reader took the keyboard when it opened');
        const g = geometry(win);
        // The drag strip, clicked as a user clicks into a window; then the pointer leaves the reader.
        xdotool('mousemove', '--sync', String(g.x + Math.trunc(g.width / 2)), String(g.y + 10), 'click', '1');
        xdotool('mousemove', '--sync', String(g.x + Math.trunc(g.width / 2)), String(g.y + g.height + 150));
        await waitFocus(win, 'the reader clicked into');
        return win;
      },
    );

    await step('while the reader has the keyboard the main window shows no focused control', async () => {
      await waitFor(
        () => s.execute('return !document.hasFocus() && document.querySelector(":focus-visible") === null;'),
        {
          timeout: 5_000,
          what: async () =>
            `no focus shown in the main window, seen ${await s.execute('const e = document.querySelector(":focus-visible"); return e ? e.outerHTML.slice(0, 120) : String(document.hasFocus());')}`,
        },
      );
      picture('focus-alone-reading');
    });

    await step('Stop reached by Tab and pressed with Enter gives the keyboard back to the main window', async () => {
      const handle = await waitFor(async () => (await viewHandles(s, 'reader'))[0], { what: 'the reader web view' });
      await s.switchToWindow(handle);
      try {
        await s.execute("document.querySelector('.qx-reader-area').focus();");
        pressKeys('Tab');
        pressKeys('Tab');
        pressKeys('Tab');
        assert.equal(
          await s.execute('return document.activeElement && document.activeElement.getAttribute("aria-label");'),
          t.app('reading.stop'),
        );
        pressKeys('Return');
      } finally {
        await s.switchToWindow(mainHandle);
      }
      await waitFor(() => !windowsNamed(kReaderTitle).includes(reader), { what: 'the reader window to close' });
      await waitFor(async () => (await s.findAll('#qx-reading-start')).length === 1, {
        what: 'the reading page ready again',
      });
      await waitFocus(main, 'the main window brought back');
      await tabMovesMainFocus();
      picture('focus-alone-after-reading');
    });

    await step(
      'the about window takes the keyboard; closed with Escape it hands it back to the main window',
      async () => {
        for (const [width, height] of [
          [1280, 800],
          [1024, 700],
        ]) {
          await resizeWindow(s, width, height);
          await (await s.waitByText('button', t.app('nav.help'))).click();
          await (await s.waitByText('button', t.app('help.about'))).click();
          const about = await waitFor(() => viewable(kReaderTitle).find((w) => geometry(w).width === 480), {
            what: 'the about window on screen',
          });
          await waitFocus(about, 'the about window shown');
          await sleep(300);
          picture(`focus-alone-about-${width}x${height}`);
          pressKeys('Escape');
          await waitFor(() => !viewable(kReaderTitle).includes(about), { what: 'the about window to close' });
          await waitFocus(main, 'the main window after the about window');
          await tabMovesMainFocus();
        }
      },
    );
  },
  { timeout: 240_000 },
);
