// A scrolling reading in the real program, driven through the bridge: the reader window opens as
// a second X window at the strip position of the primary monitor, kept above, its text moves, and
// closing it credits the reading to today's statistics.
//   node tests/e2e/reader.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { invoke } from './lib/bridge.mjs';
import { signInAndPassGates } from './lib/gates.mjs';
import { decodePng, isBlank, pixelDifference } from './lib/png.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { geometry, grabWindow, netWmState, screenSize, windowsNamed } from './lib/x11.mjs';

// A reading shorter than this is not counted in the statistics.
const kMinCountedSeconds = 5;
const kReaderTitle = 'Velmora Quilex';

const body = Array.from({ length: 60 }, (_, i) => `Line ${i + 1}: the reader keeps these words moving upwards at a steady pace.`).join('\n\n');

// Where the strip goes: centred horizontally at the top edge of the monitor, in physical pixels.
function stripPlacement(monitor, settings) {
  const scale = Math.min(8, Math.max(0.5, monitor.scale));
  const width = Math.round(settings.width * scale);
  return { x: monitor.x + Math.trunc((monitor.width - width) / 2), y: monitor.y, width, height: Math.round(settings.height * scale) };
}

await runSuite('reader e2e', async ({ launch, step }) => {
  const app = await launch('reader');
  const s = app.session;
  const mainHandle = await s.windowHandle();

  await step('signs in and passes the gates through the bridge', () => signInAndPassGates(s));

  const scriptId = await step('creates a script', async () => {
    const id = await invoke(s, 'script_create', { title: 'Reader run', body });
    const script = await invoke(s, 'script_get', { id });
    assert.equal(script.body.trim(), body);
    return id;
  });

  const settings = await step('takes the reader settings of the active profile, as a strip on the primary monitor', async () => {
    const profiles = await invoke(s, 'profiles_list');
    const prefs = await invoke(s, 'prefs_get');
    const active = profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
    assert.ok(active, 'a profile exists');
    return { ...active.data.reader, mode: 'strip', monitor: null, countdownSecs: 0 };
  });

  const before = windowsNamed(kReaderTitle);
  let openedAt = 0;
  await step('reader_open opens the reader window', async () => {
    const script = (await invoke(s, 'script_get', { id: scriptId })).body;
    await invoke(s, 'reader_open', { script, settings });
    openedAt = Date.now();
  });

  const readerId = await step('the reader is a second X window at the strip position', async () => {
    const id = await waitFor(() => windowsNamed(kReaderTitle).find((w) => !before.includes(w)), { what: 'the reader X window' });
    const monitors = await invoke(s, 'monitors');
    const primary = monitors.find((m) => m.primary) ?? monitors[0];
    // The session's X server has one screen, which is the primary monitor.
    assert.deepEqual({ x: primary.x, y: primary.y, ...screenSize() }, { x: 0, y: 0, width: primary.width, height: primary.height });
    const want = stripPlacement(primary, settings);
    let seen = null;
    const got = await waitFor(
      () => {
        seen = geometry(id);
        return seen.mapState === 'IsViewable' && seen.x === want.x && seen.y === want.y ? seen : null;
      },
      { what: `the reader mapped at (${want.x}, ${want.y})` },
    ).catch((e) => {
      throw new Error(`${e.message}; last seen ${JSON.stringify(seen)}`);
    });
    assert.deepEqual({ x: got.x, y: got.y, width: got.width, height: got.height }, want);
    return id;
  });

  await step('the reader window is kept above other windows', () => {
    assert.ok(netWmState(readerId).includes('_NET_WM_STATE_ABOVE'), `_NET_WM_STATE: ${netWmState(readerId).join(', ')}`);
  });

  await step('the reader page runs in a web view of its own', async () => {
    const handle = await waitFor(async () => (await s.windowHandles()).find((h) => h !== mainHandle), {
      what: 'the reader web view',
    });
    await s.switchToWindow(handle);
    try {
      assert.match(await s.url(), /^quilex:\/\/localhost\/index\.html\?view=reader/);
    } finally {
      await s.switchToWindow(mainHandle);
    }
  });

  // Pictures from the X server, which is what is on the screen; the driver's own screenshot of the
  // reader's web view at times does not answer within a minute.
  const shots = await step('two pictures of the reader window are taken a second apart', async () => {
    const first = await waitFor(() => {
      const png = grabWindow(readerId);
      return isBlank(decodePng(png), 4) ? null : png;
    }, { timeout: 10_000, what: 'the reader view drawn' }).catch(() => grabWindow(readerId));
    await sleep(1000);
    const second = grabWindow(readerId);
    saveScreenshot('reader-1.png', first);
    saveScreenshot('reader-2.png', second);
    return [first, second];
  });

  await step('reader_close closes the reader window', async () => {
    // Readings under five seconds are not counted.
    const left = kMinCountedSeconds * 1000 + 1500 - (Date.now() - openedAt);
    if (left > 0) await sleep(left);
    await invoke(s, 'reader_close');
    await waitFor(() => !windowsNamed(kReaderTitle).includes(readerId), { what: 'the reader window to close' });
    assert.ok((await s.windowHandles()).includes(mainHandle), 'the main window stays');
  });

  await step('stats_get shows the reading on today\'s day', async () => {
    const stats = await invoke(s, 'stats_get');
    const today = stats.recent.at(-1);
    assert.equal(stats.sessions, 1);
    assert.ok(today.seconds >= kMinCountedSeconds, `today's seconds ${today.seconds}`);
    assert.ok(today.words > 0, `today's words ${today.words}`);
    assert.equal(stats.seconds, today.seconds);
  });

  await step('the text moved between the two pictures', () => {
    const [a, b] = shots.map(decodePng);
    assert.ok(!isBlank(a, 4), 'the reader view shows something');
    assert.ok(pixelDifference(a, b) > 0, 'the two pictures of the reader are the same');
  });
});
