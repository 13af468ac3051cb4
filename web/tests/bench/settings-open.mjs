// Opening the settings dialog in the real program under Xvfb (software rendering), beside switching
// from the home page to the profiles page in the same run. Each figure runs from the click to the
// second animation frame after the new content is in the page: the engine starts a frame only once
// the one before it is painted, so that frame's start is the first picture of the new content.
// Run by hand after scripts/setup, inside scripts/test's session (Xvfb, D-Bus, keyring, account
// service):
//   node tests/bench/settings-open.mjs [--runs 10] [--baseline <program binary>]
// --baseline times another build of the program (its resource folder beside it) too, started turn
// by turn with this one over the same data, for before/after figures in one run.
import { existsSync } from 'node:fs';
import { acknowledgeDocumentsNotice, signInAndPassGates, waitForHome } from '../e2e/lib/gates.mjs';
import { launchProgram, programBinary } from '../e2e/lib/program.mjs';
import { sleep } from '../e2e/lib/webdriver.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const runs = Number(arg('--runs', '10'));
const baseline = arg('--baseline', null);
if (baseline && !existsSync(baseline)) throw new Error(`missing ${baseline}`);

// Clicks `button`, waits until `shown` matches, then for two animation frames; answers the
// milliseconds to the content in the page and to its first painted frame.
const TIME = `const [button, shown, done] = arguments;
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const target = document.querySelector(button);
if (!target) { done(null); return; }
const t0 = performance.now();
target.click();
const inPage = () => new Promise((r) => {
  if (document.querySelector(shown)) { r(); return; }
  const seen = new MutationObserver(() => { if (document.querySelector(shown)) { seen.disconnect(); r(); } });
  seen.observe(document, { childList: true, subtree: true, attributes: true });
});
inPage().then(() => {
  const t1 = performance.now();
  return frame().then(frame).then(() => done({ dom: t1 - t0, painted: performance.now() - t0 }));
});`;

const SETTINGS_BUTTON = '.vk-sidebar-footer button:has(.lucide-settings)';
const SETTINGS_SHOWN = 'dialog.qx-settings[open] .qx-settings-section';
const SETTINGS_CLOSE = 'dialog.qx-settings[open] .qx-settings-close';
const SETTINGS_GONE = '.qx-frame:not(:has(dialog.qx-settings[open]))';
const PROFILES_BUTTON = '.vk-sidebar-nav [data-tour="nav-profiles"]';
const PROFILES_SHOWN = '.vk-sidebar-nav [data-tour="nav-profiles"].is-current';
const HOME_BUTTON = '.vk-sidebar-nav [data-tour="nav-home"]';
const HOME_SHOWN = '.vk-sidebar-nav [data-tour="nav-home"].is-current';

async function timeClick(s, button, shown) {
  const r = await s.executeAsync(TIME, [button, shown]);
  if (!r) throw new Error(`nothing matches ${button}`);
  return r;
}

// One program start: `runs` openings of the settings and as many switches to the profiles page.
async function measure(name, previous, binary) {
  const app = await launchProgram(name, { again: previous, binary });
  const s = app.session;
  try {
    await waitForHome(s, 60_000);
    await sleep(2_000); // the first pictures drawn, the lists loaded
    const open = [];
    const page = [];
    for (let i = 0; i < runs; i++) {
      open.push(await timeClick(s, SETTINGS_BUTTON, SETTINGS_SHOWN));
      await sleep(400);
      await timeClick(s, SETTINGS_CLOSE, SETTINGS_GONE);
      await sleep(400);
      page.push(await timeClick(s, PROFILES_BUTTON, PROFILES_SHOWN));
      await sleep(400);
      await timeClick(s, HOME_BUTTON, HOME_SHOWN);
      await sleep(400);
    }
    return { open, page };
  } finally {
    await app.stop();
  }
}

const first = await launchProgram('bench-settings-setup');
await signInAndPassGates(first.session);
await acknowledgeDocumentsNotice(first.session);
await first.stop();

const builds = [['this build', programBinary()], ...(baseline ? [['baseline', baseline]] : [])];
const results = Object.fromEntries(builds.map(([what]) => [what, { open: [], page: [] }]));
// Two starts of each build, turn by turn, half of the runs each.
for (let turn = 0; turn < 2; turn++) {
  for (const [what, binary] of builds) {
    const r = await measure(`bench-settings-${what.replace(/\W/g, '')}-${turn}`, first, binary);
    results[what].open.push(...r.open);
    results[what].page.push(...r.page);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${Math.round(x)} ms`;
console.log(`settings dialog benchmark, ${2 * runs} openings and page switches per build, ${new Date().toISOString()}`);
for (const [what, r] of Object.entries(results)) {
  const open = median(r.open.map((x) => x.painted));
  const page = median(r.page.map((x) => x.painted));
  console.log(`== ${what}`);
  console.log(
    `settings open:           in the page ${ms(median(r.open.map((x) => x.dom)))}, painted ${ms(open)} (${r.open.map((x) => Math.round(x.painted)).join(', ')})`,
  );
  console.log(
    `switch to profiles page: in the page ${ms(median(r.page.map((x) => x.dom)))}, painted ${ms(page)} (${r.page.map((x) => Math.round(x.painted)).join(', ')})`,
  );
  console.log(`settings open ÷ page switch: ${(open / page).toFixed(2)} (goal: open ≤ 150 ms)`);
}
process.exit(0);
