// Memory of the real program's web processes over many readings: the reader opened and closed
// again and again, as the main window does at each reading's start and end. Run by hand after
// scripts/setup (not part of scripts/test):
//   node web/tests/bench/reader-cycles.mjs [--cycles 300] [--binary <program>] [--keep]
// --binary runs another build of the program (its resource folder beside it), say a copy of
// main's app/shell/velmora-quilex, for a before figure.
// It brings up its own session (Xvfb, the local account service) and signs one account in. Each
// cycle opens the reader with a script of its own (`reader_open`), waits for the reader window on
// screen with that script's text in its page, closes it (`reader_close`) and waits for the window
// to be gone. Prints the resident set size of the web processes and of the whole program before
// the first cycle, after the last, and after 20 s idle.
import { signInAndPassGates, acknowledgeDocumentsNotice } from '../e2e/lib/gates.mjs';
import { buildDir, launchProgram, programBinary, programPid } from '../e2e/lib/program.mjs';
import { invoke } from '../e2e/lib/bridge.mjs';
import { readerOpenAndClose } from '../e2e/lib/reading.mjs';
import { sleep, waitFor } from '../e2e/lib/webdriver.mjs';
import { viewHandles } from '../e2e/lib/window.mjs';
import { memoryOf, processTree } from '../e2e/lib/memory.mjs';
import { startBenchSession } from './lib/session.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const cycles = Number(arg('--cycles', '300'));
const binary = arg('--binary', programBinary());
const keep = process.argv.includes('--keep');
const IDLE_MS = 20_000;

await startBenchSession(buildDir(), { keep });
const app = await launchProgram('bench-cycles', { binary });
const s = app.session;

const mib = (x) => `${x.toFixed(1)} MiB`;
function measure() {
  const pid = programPid(app);
  if (pid === null) throw new Error('the program is not running');
  const all = memoryOf(processTree(pid));
  const web = all.parts.filter((p) => p.name.startsWith('WebKitWebProces'));
  return {
    web: web.reduce((n, p) => n + p.rss, 0),
    webParts: web.map((p) => p.rss),
    program: all.parts[0]?.rss ?? 0,
    all: all.rss,
  };
}
const show = (what, m) =>
  console.log(
    `${what.padEnd(24)} web processes ${mib(m.web)} (${m.webParts.map(mib).join(' + ')}); program ${mib(m.program)}; all ${mib(m.all)}`,
  );

try {
  await signInAndPassGates(s);
  await acknowledgeDocumentsNotice(s);
  const profiles = await invoke(s, 'profiles_list');
  const prefs = await invoke(s, 'prefs_get');
  const active = profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
  const settings = { ...active.data.reader, scrollMode: 'continuous', countdownSecs: 0 };
  const mainHandle = await s.windowHandle();
  // The reader page kept loaded ahead is up, as it is long before a user starts a reading.
  await waitFor(async () => (await viewHandles(s, 'reader')).length > 0, {
    timeout: 30_000,
    what: 'the reader page kept ready',
  });
  await sleep(3_000);
  const before = measure();
  show('before', before);

  const started = Date.now();
  const opened = [];
  for (let i = 0; i < cycles; i++) {
    const first = `Reading number ${i} starts here.`;
    const script = [first, ...Array.from({ length: 40 }, (_, n) => `Line ${n + 1} of reading ${i}.`)].join('\n');
    const r = await readerOpenAndClose(s, mainHandle, script, settings);
    // The page on screen showed this reading, never the last one.
    if (r.line !== first)
      throw new Error(`reader ${i} showed ${JSON.stringify(r.line)} instead of ${JSON.stringify(first)}`);
    opened.push(r.shownAfter);
    if ((i + 1) % 50 === 0 && i + 1 < cycles) show(`after ${i + 1} cycles`, measure());
  }
  const after = measure();
  show(`after ${cycles} cycles`, after);
  await sleep(IDLE_MS);
  const idle = measure();
  show(`${IDLE_MS / 1000} s idle after`, idle);
  const sorted = [...opened].sort((a, b) => a - b);
  console.log(
    `${cycles} cycles in ${((Date.now() - started) / 1000).toFixed(0)} s; reader on screen after reader_open: ` +
      `median ${sorted[Math.floor(sorted.length / 2)]} ms, max ${sorted[sorted.length - 1]} ms`,
  );
  console.log(
    `web processes grew ${mib(idle.web - before.web)} over ${cycles} cycles (${((1024 * (idle.web - before.web)) / cycles).toFixed(0)} KiB a cycle; goal ≤ 30 MiB for 300)`,
  );
} finally {
  await app.stop();
}
