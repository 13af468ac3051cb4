// Frameless windows resized from their edges under a window manager (openbox), by mouse drags
// through the X server: the main window from its right edge and a corner, never below its minimum
// size, to 1280×800 and 1024×700 (pictures land in the build folder); the reader, as a strip and
// floating, from its edges. A drag changes only the window: the stored profile and the reader's
// settings stay as they were, and the next reader_apply sizes the window to its settings again.
//   node tests/e2e/resize.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { decodePng, isBlank } from './lib/png.mjs';
import { startReading } from './lib/reading.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { kMainWindowTitle } from './lib/window.mjs';
import { underOpenbox } from './lib/wm.mjs';
import { geometry, grabWindow, windowsNamed } from './lib/x11.mjs';

const title = 'Budget talk';
const body = Array.from({ length: 30 }, (_, i) => `Line ${i + 1}: a steady pace through the budget.`).join('\n');

// A press a few pixels inside an edge, moved in steps and let go, as a user drags it.
function drag(x, y, dx, dy) {
  const steps = [];
  for (let i = 1; i <= 5; i++)
    steps.push(
      'mousemove',
      '--sync',
      String(x + Math.round((dx * i) / 5)),
      String(y + Math.round((dy * i) / 5)),
      'sleep',
      '0.05',
    );
  execFileSync(
    'xdotool',
    [
      'mousemove',
      '--sync',
      String(x),
      String(y),
      'sleep',
      '0.2',
      'mousedown',
      '1',
      'sleep',
      '0.2',
      ...steps,
      'sleep',
      '0.2',
      'mouseup',
      '1',
      'sleep',
      '0.2',
    ],
    { timeout: 20_000 },
  );
}
const size = (id) => {
  const g = geometry(id);
  return `${g.width}×${g.height}`;
};
const waitSize = (id, width, height, what) =>
  waitFor(() => geometry(id).width === width && geometry(id).height === height, {
    what: () => `${what}: ${width}×${height}, seen ${size(id)}`,
  });

await runSuite(
  'resize e2e',
  async ({ launch, step }) => {
    await underOpenbox(step, 'openbox manages the display', () => resize(launch, step));
  },
  { timeout: 240_000 },
);

async function resize(launch, step) {
  const app = await launch('resize');
  const s = app.session;
  await step('signs in and passes the gates', () => signInAndPassGates(s));
  await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));
  const t = await pageTexts(s);
  const id = await step('a script is stored', () => invoke(s, 'script_create', { title, body }));
  const main = await waitFor(() => windowsNamed(kMainWindowTitle).find((w) => geometry(w).mapState === 'IsViewable'), {
    what: 'the main window',
  });

  await step(
    'the main window is resized from its right edge and its bottom-left corner, not below its minimum size',
    async () => {
      const g = geometry(main);
      drag(g.x + g.width - 2, g.y + Math.trunc(g.height / 2), 80, 0);
      await waitSize(main, g.width + 80, g.height, 'the right edge dragged 80 px out');
      drag(g.x + 1, g.y + g.height + 0 - 2, -40, 30);
      await waitSize(main, g.width + 120, g.height + 30, 'the bottom-left corner dragged out');
      assert.equal(geometry(main).x, g.x - 40, 'the left edge followed the corner');
      const h = geometry(main);
      drag(h.x + h.width - 2, h.y + Math.trunc(h.height / 2), -(h.width - 400), 0);
      await waitSize(main, 760, h.height, 'the right edge dragged far in stops at the minimum width');
    },
  );

  await step('the main window dragged to 1280×800 and 1024×700 lays its page out at each size', async () => {
    for (const [width, height] of [
      [1280, 800],
      [1024, 700],
    ]) {
      const g = geometry(main);
      drag(g.x + g.width - 2, g.y + g.height - 2, width - g.width, height - g.height);
      await waitSize(main, width, height, 'the bottom-right corner dragged');
      await waitFor(
        async () =>
          (await s.execute('return [window.innerWidth, window.innerHeight].join("x");')) === `${width}x${height}`,
        { what: `the page at ${width}×${height}` },
      );
      await sleep(600);
      const png = grabWindow(main);
      assert.ok(!isBlank(decodePng(png)), 'blank main window');
      saveScreenshot(`resize-main-${width}x${height}.png`, png);
    }
  });

  const storedReader = async () => {
    const prefs = await invoke(s, 'prefs_get');
    return (await invoke(s, 'profiles_list')).find((p) => p.id === prefs.activeProfile).data.reader;
  };
  const reader = await step('a reading opens the strip reader', () => startReading(s, t, id));

  for (const mode of ['strip', 'floating']) {
    await step(
      `the ${mode} reader is resized from its bottom edge and a side; its settings stay until reader_apply sizes it again`,
      async () => {
        const storedBefore = await storedReader();
        const settings = { ...storedBefore, mode, ...(mode === 'floating' ? { width: 520, height: 320 } : {}) };
        await invoke(s, 'reader_apply', { settings });
        await waitSize(reader, settings.width, settings.height, `the ${mode} reader at its settings`);
        const g = geometry(reader);
        drag(g.x + Math.trunc(g.width / 2), g.y + g.height - 2, 0, 60);
        await waitSize(reader, settings.width, settings.height + 60, 'the bottom edge dragged down');
        drag(g.x + g.width - 2, g.y + Math.trunc(g.height / 2), 100, 0);
        await waitSize(reader, settings.width + 100, settings.height + 60, 'the right edge dragged out');
        await sleep(400);
        saveScreenshot(`resize-reader-${mode}.png`, grabWindow(reader));
        // The drag is the window's alone: nothing stored follows it.
        assert.deepEqual(await storedReader(), storedBefore);
        await invoke(s, 'reader_apply', { settings: { ...settings, fontPx: settings.fontPx + 2 } });
        await waitSize(reader, settings.width, settings.height, 'reader_apply sizes the reader to its settings again');
      },
    );
  }
}
