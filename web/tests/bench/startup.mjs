// Start-up time of the real program under Xvfb, beside WebKitGTK's MiniBrowser loading the same
// built page in the same run. Run by hand after scripts/setup (not part of scripts/test):
//   node web/tests/bench/startup.mjs [--runs 5] [--baseline <build folder>] [--keep]
// --baseline starts that build's program too, turn by turn with this one, over the same data (say, a
// copy of main's app/shell/velmora-quilex under <folder>/app/shell/), for before/after figures.
// It brings up its own session: Xvfb, the local account service, and (through the end-to-end
// launcher) a private D-Bus session and keyring per start. One account is signed in once; then,
// turn by turn, the program starts signed in (to the home page's content), the program starts
// signed out (to the introduction), MiniBrowser loads the page (to its first contentful paint), and
// a continuous reading starts from the script editor (to the reader's text on screen: the reader
// window mapped, and the first picture of it that the X server gives with the text drawn; a reading
// opens the microphone, so run it where a PulseAudio server answers). The reading starts once the
// reader page that the program keeps loaded ahead is up. Idle memory: 12 s after the start, the
// resident and proportional set sizes summed over the program and every process it started (its
// WebKit processes), beside MiniBrowser's with its processes after loading the same page.
// Each figure is measured from the moment the start is asked for; "after load" is from the page's
// load event, as the page itself sees it.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { servePage } from '../browser/page-server.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from '../e2e/lib/gates.mjs';
import { buildDir, launchProgram, programPid } from '../e2e/lib/program.mjs';
import { invoke } from '../e2e/lib/bridge.mjs';
import { decodePng, isBlank } from '../e2e/lib/png.mjs';
import { Driver, sleep, waitFor } from '../e2e/lib/webdriver.mjs';
import { viewHandles } from '../e2e/lib/window.mjs';
import { geometry, grabWindow, windowsNamed } from '../e2e/lib/x11.mjs';
import { memoryOf, processTree } from '../e2e/lib/memory.mjs';
import { startBenchSession } from './lib/session.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const runs = Number(arg('--runs', '5'));
// --keep leaves the session folder (program logs) in place for a look afterwards.
const keep = process.argv.includes('--keep');
const baseline = arg('--baseline', null);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const build = buildDir();
const dist = join(build, 'web', 'page', 'dist');
for (const need of [join(build, 'app', 'shell', 'velmora-quilex'), join(dist, 'index.html'), MINIBROWSER]) {
  if (!existsSync(need))
    throw new Error(`missing ${need}: run scripts/setup (MiniBrowser comes with libwebkit2gtk-4.1)`);
}

const session = await startBenchSession(build, { keep });

// ---- what is measured -------------------------------------------------------------------------
// Installed as soon as the page's bridge exists (document start): resolves with the page clock's
// origin, the load event's end and the frame in which `selector` first matched.
const WATCH = `const [selector, done] = arguments;
const frameOf = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
const report = (shownAt, early) => {
  const nav = performance.getEntriesByType('navigation')[0];
  const fcp = performance.getEntriesByName('first-contentful-paint')[0];
  done({ origin: performance.timeOrigin, load: nav ? nav.loadEventEnd : null, fcp: fcp ? fcp.startTime : null, shownAt, early });
};
if (document.querySelector(selector)) { frameOf().then((t) => report(t, true)); return; }
const seen = new MutationObserver(() => {
  if (!document.querySelector(selector)) return;
  seen.disconnect();
  frameOf().then((t) => {
    const wait = () => (performance.getEntriesByType('navigation')[0]?.loadEventEnd ? report(t, false) : setTimeout(wait, 20));
    wait();
  });
});
seen.observe(document, { childList: true, subtree: true });`;

const HOME = '.qx-frame .qx-home h1';
const INTRO = '.qx-gate-window .qx-slide-title';

async function programStart(name, again, selector, build = null) {
  const own = process.env.VQ_BUILD_DIR;
  if (build) process.env.VQ_BUILD_DIR = build;
  let app;
  try {
    app = await launchProgram(name, { again, readyInterval: 5 });
  } finally {
    if (own === undefined) delete process.env.VQ_BUILD_DIR;
    else process.env.VQ_BUILD_DIR = own;
  }
  try {
    await app.session.setTimeouts({ script: 60_000 });
    const r = await app.session.executeAsync(WATCH, [selector]);
    return { total: r.origin + r.shownAt - app.askedAt, afterLoad: r.shownAt - r.load, early: r.early };
  } finally {
    await app.stop();
  }
}

async function miniBrowserStart(origin) {
  const driver = await Driver.start({
    env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
    logPath: join(session, 'minibrowser.log'),
  });
  try {
    const askedAt = Date.now();
    const s = await driver.newSession(MINIBROWSER, ['--automation']);
    await s.cmd('POST', '/url', { url: `${origin}/index.html` });
    const r = await waitFor(
      () =>
        s.execute(`const fcp = performance.getEntriesByName('first-contentful-paint')[0];
const nav = performance.getEntriesByType('navigation')[0];
return fcp && nav && nav.loadEventEnd ? { origin: performance.timeOrigin, fcp: fcp.startTime, load: nav.loadEventEnd } : null;`),
      { interval: 20, what: "MiniBrowser's first contentful paint" },
    );
    await s.close().catch(() => undefined);
    return { total: r.origin + r.fcp - askedAt, afterLoad: r.fcp - r.load, early: false };
  } finally {
    await driver.stop();
  }
}

// ---- idle memory ------------------------------------------------------------------------------
const IDLE_AFTER_MS = 12_000;

async function programIdleMemory(name, again) {
  const app = await launchProgram(name, { again });
  try {
    await app.session.waitFind(HOME, { timeout: 60_000 });
    await sleep(Math.max(0, app.askedAt + IDLE_AFTER_MS - Date.now()));
    const pid = programPid(app);
    if (pid === null) throw new Error('the program is not running');
    return memoryOf(processTree(pid));
  } finally {
    await app.stop();
  }
}

async function miniBrowserIdleMemory(origin) {
  const driver = await Driver.start({
    env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
    logPath: join(session, 'minibrowser.log'),
  });
  try {
    const askedAt = Date.now();
    const s = await driver.newSession(MINIBROWSER, ['--automation']);
    await s.cmd('POST', '/url', { url: `${origin}/index.html` });
    await sleep(Math.max(0, askedAt + IDLE_AFTER_MS - Date.now()));
    const browser = processTree(driver.child.pid).find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === MINIBROWSER;
      } catch {
        return false;
      }
    });
    if (browser === undefined) throw new Error('MiniBrowser is not running');
    const memory = memoryOf(processTree(browser));
    await s.close().catch(() => undefined);
    return memory;
  } finally {
    await driver.stop();
  }
}

// From the Read button of a script's editor to the reader's text on screen. The profile reads
// continuously without a countdown, so the first view is the script itself.
const READER_TITLE = 'Velmora Quilex';
async function readerStart(name, again, scriptId) {
  const app = await launchProgram(name, { again });
  const s = app.session;
  try {
    await s.waitFind(HOME, { timeout: 60_000 });
    await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-scripts"]')).click();
    await (await s.waitFind(`tr[data-script-id="${scriptId}"] .qx-script-open`)).click();
    await (await s.waitFind('#qx-script-read')).click();
    const start = await s.waitFind('#qx-reading-start');
    // The reader page the program keeps loaded ahead is up, as it is long before a user reaches
    // the Start button.
    const mainHandle = await s.windowHandle();
    await waitFor(
      async () => {
        const [spare] = await viewHandles(s, 'reader');
        if (!spare) return false;
        await s.switchToWindow(spare);
        try {
          return await s.execute("return document.querySelector('.qx-reader-buttons') !== null;");
        } finally {
          await s.switchToWindow(mainHandle);
        }
      },
      { timeout: 30_000, what: 'the reader page kept ready' },
    );
    await sleep(300); // the page settled
    const before = windowsNamed(READER_TITLE);
    const askedAt = Date.now();
    await start.click();
    let mapped = null;
    for (const until = Date.now() + 20_000; Date.now() < until; await sleep(5)) {
      const id = windowsNamed(READER_TITLE).find((w) => !before.includes(w));
      if (!id) continue;
      if (mapped === null) {
        if (geometry(id).mapState !== 'IsViewable') continue;
        mapped = Date.now() - askedAt;
      }
      if (!isBlank(decodePng(grabWindow(id)), 4)) return { total: mapped, drawn: Date.now() - askedAt };
    }
    throw new Error('the reader did not show its text within 20 s');
  } finally {
    await app.stop();
  }
}

// ---- one signed-in account, one signed-out data folder ---------------------------------------
const signedIn = await launchProgram('bench-signed-in');
await signInAndPassGates(signedIn.session);
await acknowledgeDocumentsNotice(signedIn.session);
const lines = Array.from({ length: 20 }, (_, i) => `Line ${i + 1} of the reading that the benchmark starts.`);
const benchScript = await invoke(signedIn.session, 'script_create', {
  title: 'Benchmark reading',
  body: lines.join('\n'),
});
{
  const profiles = await invoke(signedIn.session, 'profiles_list');
  const prefs = await invoke(signedIn.session, 'prefs_get');
  const active = profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
  const reader = { ...active.data.reader, scrollMode: 'continuous', countdownSecs: 0 };
  await invoke(signedIn.session, 'profile_update', { id: active.id, data: { ...active.data, reader } });
}
await signedIn.stop();
const signedOut = await launchProgram('bench-signed-out');
await signedOut.session.waitFind(INTRO);
await signedOut.stop();
const { server, origin } = await servePage(dist);

const turns = [
  ['signed-in home content', (i) => programStart(`bench-in-${i}`, signedIn, HOME)],
  ['signed-out introduction', (i) => programStart(`bench-out-${i}`, signedOut, INTRO)],
  ...(baseline
    ? [
        ['baseline signed-in', (i) => programStart(`bench-base-in-${i}`, signedIn, HOME, baseline)],
        ['baseline signed-out', (i) => programStart(`bench-base-out-${i}`, signedOut, INTRO, baseline)],
      ]
    : []),
  ['MiniBrowser first paint', () => miniBrowserStart(origin)],
];
const readerTimes = [];
const idle = { program: [], browser: [] };
const results = Object.fromEntries(turns.map(([what]) => [what, []]));
for (let i = 0; i < runs; i++) {
  for (const [what, start] of turns) {
    results[what].push(await start(i));
    await sleep(500);
  }
  readerTimes.push(await readerStart(`bench-reader-${i}`, signedIn, benchScript));
  await sleep(500);
  idle.program.push(await programIdleMemory(`bench-idle-${i}`, signedIn));
  await sleep(500);
  idle.browser.push(await miniBrowserIdleMemory(origin));
  await sleep(500);
}
server.close();

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${Math.round(x)} ms`;
console.log(`startup benchmark, ${runs} runs each, ${new Date().toISOString()}`);
for (const [what, list] of Object.entries(results)) {
  const totals = list.map((r) => r.total);
  const early = list.filter((r) => r.early).length;
  console.log(
    `${what.padEnd(26)} from start: median ${ms(median(totals))} (${totals.map(ms).join(', ')}); ` +
      `after load: median ${ms(median(list.map((r) => r.afterLoad)))}${early ? `; ${early} shown before the watch began` : ''}`,
  );
}
const mappedAt = readerTimes.map((r) => r.total);
const drawnAt = readerTimes.map((r) => r.drawn);
console.log(
  `${'reading start to its text'.padEnd(26)} reader mapped: median ${ms(median(mappedAt))} (${mappedAt.map(ms).join(', ')}); ` +
    `first picture with the text: median ${ms(median(drawnAt))} (${drawnAt.map(ms).join(', ')}) (goal ≤ 500 ms)`,
);
const mib = (x) => `${Math.round(x)} MiB`;
for (const [what, list] of [
  ['program idle', idle.program],
  ['MiniBrowser idle', idle.browser],
]) {
  const last = list[list.length - 1];
  console.log(
    `${what.padEnd(26)} RSS: median ${mib(median(list.map((m) => m.rss)))} (${list.map((m) => mib(m.rss)).join(', ')}); ` +
      `PSS: median ${mib(median(list.map((m) => m.pss)))} (${list.map((m) => mib(m.pss)).join(', ')}); ` +
      `last run by process: ${last.parts.map((p) => `${p.name} ${mib(p.rss)}/${mib(p.pss)}`).join(', ')}`,
  );
}
for (const field of ['rss', 'pss']) {
  const r = median(idle.program.map((m) => m[field])) / median(idle.browser.map((m) => m[field]));
  console.log(`idle ${field.toUpperCase()} / MiniBrowser's: ${r.toFixed(2)} (goal ≤ 1.15)`);
}
const ratio =
  median(results['signed-in home content'].map((r) => r.total)) /
  median(results['MiniBrowser first paint'].map((r) => r.total));
console.log(`signed-in content / MiniBrowser first paint: ${ratio.toFixed(2)} (target ≤ 1.20)`);
process.exit(ratio <= 1.2 ? 0 : 1);
