// A scrolling reading in the real program, as a user does it: a script written in the editor, a
// continuous reading started from the reading page; the reader window opens as a second X window at
// the strip position of the primary monitor, kept above, its text moves, its stop button ends the
// reading, and the reading is credited to today's statistics.
//   node tests/e2e/reader.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { decodePng, isBlank, pixelDifference } from './lib/png.mjs';
import { chooseContinuous } from './lib/reading.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { geometry, grabWindow, netWmState, windowsNamed } from './lib/x11.mjs';

// A reading shorter than this is not counted in the statistics.
const kMinCountedSeconds = 5;
const kReaderTitle = 'Velmora Quilex';
// The status line and the timer run along the top of the reader; the text moves below them.
const kTopBandPx = 48;
const kEnter = '\uE007';
const kBackspace = '\uE003';
const kEnd = '\uE010';

const title = 'Quarterly review';
const lines = Array.from(
  { length: 16 },
  (_, i) => `Point ${i + 1}: the reader keeps these words moving at a steady pace.`,
);

// Where the strip goes: centred horizontally at the top edge of the monitor, in physical pixels.
function stripPlacement(monitor, settings) {
  const scale = Math.min(8, Math.max(0.5, monitor.scale));
  const width = Math.round(settings.width * scale);
  return {
    x: monitor.x + Math.trunc((monitor.width - width) / 2),
    y: monitor.y,
    width,
    height: Math.round(settings.height * scale),
  };
}

async function activeReaderSettings(s) {
  const profiles = await invoke(s, 'profiles_list');
  const prefs = await invoke(s, 'prefs_get');
  const active = profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
  assert.ok(active, 'a profile exists');
  return active.data.reader;
}

await runSuite('reader e2e', async ({ launch, step }) => {
  const app = await launch('reader');
  const s = app.session;
  const mainHandle = await s.windowHandle();

  await step('signs in and passes the gates', () => signInAndPassGates(s));
  const t = await pageTexts(s);

  await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));

  const scriptId = await step('writes a script in the editor and it is saved', async () => {
    await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-scripts"]')).click();
    await (await s.waitFind('#qx-script-new')).click();
    // The placeholder title is erased key by key, as a user would, so the page sees each edit.
    const titleInput = await s.waitFind('#qx-script-title');
    const placeholder = await titleInput.property('value');
    await titleInput.type(kEnd + kBackspace.repeat([...placeholder].length) + title);
    await (await s.waitFind('#qx-script-body')).type(lines.join(kEnter));
    const saved = await waitFor(
      async () => {
        const list = await invoke(s, 'scripts_list', { query: '' });
        const found = list.find((x) => x.title === title);
        if (!found) return null;
        const script = await invoke(s, 'script_get', { id: found.id });
        return script.body.trim() === lines.join('\n') ? found : null;
      },
      {
        what: async () =>
          `the typed script stored by the editor (title field ${JSON.stringify(
            await s.execute("return document.querySelector('#qx-script-title').value"),
          )}, status ${await (await s.waitFind('.qx-editor-status')).text()})`,
      },
    );
    await s.waitFind('.qx-editor-status[data-status="saved"]');
    return saved.id;
  });

  await step('the editor hands the script to the reading page, set to scroll continuously', async () => {
    await (await s.waitFind('#qx-script-read')).click();
    await s.waitFind('#qx-reading-start');
    await chooseContinuous(s, t);
    await waitFor(async () => (await activeReaderSettings(s)).scrollMode === 'continuous', {
      what: 'the profile set to continuous scrolling',
    });
  });

  const settings = await activeReaderSettings(s);
  assert.equal(settings.mode, 'strip', 'the default profile reads in a strip');

  const before = windowsNamed(kReaderTitle);
  const openedAt = Date.now();
  await step('the reading starts from the reading page', async () => {
    await (await s.waitFind('#qx-reading-start')).click();
  });

  const readerId = await step('the reader is a second X window at the strip position', async () => {
    const id = await waitFor(() => windowsNamed(kReaderTitle).find((w) => !before.includes(w)), {
      what: 'the reader X window',
    });
    const monitors = await invoke(s, 'monitors');
    const primary = monitors.find((m) => m.primary) ?? monitors[0];
    const want = stripPlacement(primary, settings);
    const got = await waitFor(
      () => {
        const g = geometry(id);
        return g.mapState === 'IsViewable' && g.x === want.x && g.y === want.y ? g : null;
      },
      { what: `the reader mapped at (${want.x}, ${want.y}), last seen ${JSON.stringify(geometry(id))}` },
    );
    assert.deepEqual({ x: got.x, y: got.y, width: got.width, height: got.height }, want);
    return id;
  });

  await step('the reader window is kept above other windows', () => {
    assert.ok(
      netWmState(readerId).includes('_NET_WM_STATE_ABOVE'),
      `_NET_WM_STATE: ${netWmState(readerId).join(', ')}`,
    );
  });

  const readerHandle = await step('the reader page runs in a web view of its own, with the script', async () => {
    const handle = await waitFor(async () => (await s.windowHandles()).find((h) => h !== mainHandle), {
      what: 'the reader web view',
    });
    await s.switchToWindow(handle);
    try {
      assert.match(await s.url(), /^quilex:\/\/localhost\/index\.html\?view=reader/);
      // Only the reader window may ask for the reading it shows.
      const state = await invoke(s, 'reader_state');
      assert.equal(state.script.trim(), lines.join('\n'));
      assert.equal(state.settings.scrollMode, 'continuous');
    } finally {
      await s.switchToWindow(mainHandle);
    }
    return handle;
  });

  // Pictures from the X server, which is what is on the screen; the driver's own screenshot of the
  // reader's web view at times does not answer within a minute.
  const shots = await step('after the countdown, two pictures of the reader are taken a second apart', async () => {
    await sleep(settings.countdownSecs * 1000 + 800);
    const first = await waitFor(
      () => {
        const png = grabWindow(readerId);
        return isBlank(decodePng(png), 4) ? null : png;
      },
      { timeout: 10_000, what: 'the reader view drawn' },
    );
    await sleep(1000);
    const second = grabWindow(readerId);
    saveScreenshot('reader-1.png', first);
    saveScreenshot('reader-2.png', second);
    return [first, second];
  });

  await step('the text moved between the two pictures', () => {
    const [a, b] = shots.map(decodePng);
    assert.ok(pixelDifference(a, b, { fromRow: kTopBandPx }) > 0, 'the text of the reader stood still');
  });

  await step("the reader's stop button ends the reading and closes the window", async () => {
    // Readings under five seconds are not counted.
    const left = kMinCountedSeconds * 1000 + 1500 - (Date.now() - openedAt);
    if (left > 0) await sleep(left);
    await s.switchToWindow(readerHandle);
    try {
      await (await s.waitFind(`button.qx-reader-btn[aria-label="${t.app('reading.stop')}"]`)).click();
    } finally {
      await s.switchToWindow(mainHandle);
    }
    await waitFor(() => !windowsNamed(kReaderTitle).includes(readerId), { what: 'the reader window to close' });
    await waitFor(async () => (await s.findAll('#qx-reading-start')).length === 1, {
      what: 'the reading page ready again',
    });
  });

  await step("stats_get shows the reading on today's day", async () => {
    const stats = await invoke(s, 'stats_get');
    const today = stats.recent.at(-1);
    assert.equal(stats.sessions, 1);
    assert.ok(today.seconds >= kMinCountedSeconds, `today's seconds ${today.seconds}`);
    assert.ok(today.words > 0, `today's words ${today.words}`);
    assert.equal(stats.seconds, today.seconds);
    assert.ok((await invoke(s, 'scripts_list', { query: '' })).some((x) => x.id === scriptId));
  });
});
