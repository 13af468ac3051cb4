// Many readings in one run of the real program: the reader opened and closed 100 times through the
// bridge, as the main window does at each reading's start and end, alternating strip and floating
// readings of different sizes. Every reader comes up as a new window would, at its own reading's
// size and place, showing its own script; and the web processes hold about as much memory at the
// end as after the first few readings (the bound is far above what a sound program takes, and far
// below what a new web view for each reading costs).
//   node tests/e2e/reader-cycles.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { invoke } from './lib/bridge.mjs';
import { memoryOf, processTree } from './lib/memory.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { programPid } from './lib/program.mjs';
import { readerOpenAndClose } from './lib/reading.mjs';
import { runSuite } from './lib/suite.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { viewHandles } from './lib/window.mjs';

const kCycles = 100;
const kWarmCycles = 10;
// MiB the web processes may grow over the cycles: a sound program swings by 30 or so as the
// collector runs; a new view per reading took about 1.8 a reading, for good (190 in all).
const kGrowthBoundMiB = 90;
const kScreen = { width: 1920, height: 1080 };

function webRss(app) {
  const pid = programPid(app);
  assert.ok(pid !== null, 'the program runs');
  return memoryOf(processTree(pid))
    .parts.filter((p) => p.name.startsWith('WebKitWebProces'))
    .reduce((n, p) => n + p.rss, 0);
}

// The web processes' resident size once what the last readings left for the collector is gone:
// the least of samples over 8 s.
async function settledWebRss(app) {
  let least = Infinity;
  for (let i = 0; i < 16; i++) {
    least = Math.min(least, webRss(app));
    await sleep(500);
  }
  return least;
}

// Where the reader goes on the primary monitor (scale 1): centred; at the top as a strip, a third
// of the way down when floating.
function placement(settings) {
  const x = Math.trunc((kScreen.width - settings.width) / 2);
  const y = settings.mode === 'strip' ? 0 : Math.trunc((kScreen.height - settings.height) / 3);
  return { x, y, width: settings.width, height: settings.height };
}

await runSuite(
  'reader cycles e2e',
  async ({ launch, step }) => {
    const app = await launch('reader-cycles');
    const s = app.session;
    await step('signs in and passes the gates', () => signInAndPassGates(s));
    await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));

    const profiles = await invoke(s, 'profiles_list');
    const prefs = await invoke(s, 'prefs_get');
    const active = profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
    const base = { ...active.data.reader, scrollMode: 'continuous', countdownSecs: 0, monitor: null };
    const kinds = [
      { ...base, mode: 'strip', width: 800, height: 220 },
      { ...base, mode: 'floating', width: 520, height: 360 },
      { ...base, mode: 'strip', width: 1000, height: 180 },
    ];
    const mainHandle = await s.windowHandle();
    await waitFor(async () => (await viewHandles(s, 'reader')).length > 0, {
      timeout: 30_000,
      what: 'the reader page kept ready',
    });

    const cycle = async (i) => {
      const settings = kinds[i % kinds.length];
      const first = `Reading ${i} begins with these words.`;
      const script = [first, ...Array.from({ length: 30 }, (_, n) => `Line ${n + 1} of reading ${i}.`)].join('\n');
      const r = await readerOpenAndClose(s, mainHandle, script, settings);
      assert.equal(r.line, first, `reading ${i} shows its own script`);
      const { x, y, width, height } = r.geometry;
      assert.deepEqual(
        { x, y, width, height },
        placement(settings),
        `reading ${i} (${settings.mode} ${settings.width}×${settings.height}) in its place`,
      );
    };

    let before = 0;
    await step(`${kWarmCycles} readings, each at its own size and place with its own text`, async () => {
      for (let i = 0; i < kWarmCycles; i++) await cycle(i);
      before = await settledWebRss(app);
    });

    await step(
      `${kCycles} more readings leave the web processes within ${kGrowthBoundMiB} MiB of where they were`,
      async () => {
        for (let i = kWarmCycles; i < kWarmCycles + kCycles; i++) await cycle(i);
        const after = await settledWebRss(app);
        console.log(
          `# web processes: ${before.toFixed(1)} MiB before, ${after.toFixed(1)} MiB after ${kCycles} readings`,
        );
        assert.ok(after - before <= kGrowthBoundMiB, `the web processes grew ${(after - before).toFixed(1)} MiB`);
      },
    );
  },
  { timeout: 280_000 },
);
