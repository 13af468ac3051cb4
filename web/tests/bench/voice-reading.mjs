// CPU of a voice-guided reading in the real program: espeak-ng speech played into the test
// session's null sink (whose monitor is the default source) while the reader follows it, and the
// quiet stretch before the speech while the reader waits for a voice. Prints the share of one core
// of every process of the program (the program itself, its web processes) and of their busiest
// threads, in each stretch, beside `sox` resampling the same audio to 16 kHz. Run by hand after
// scripts/setup, inside scripts/test's session (Xvfb, D-Bus, keyring, PulseAudio, account service):
//   node tests/bench/voice-reading.mjs [--runs 3] [--quiet 10] [--baseline <program binary>]
// --baseline reads the same way with another build of the program (its resource folder beside
// it), turn by turn with this one, for before/after figures in one run. Figures are medians.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from '../e2e/lib/bridge.mjs';
import { startDownloadHost, testModelDir } from '../e2e/lib/download-host.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates, waitForPhase } from '../e2e/lib/gates.mjs';
import { launchProgram, programBinary, programPid, sessionDir } from '../e2e/lib/program.mjs';
import { speakOnce, synthesise } from '../e2e/lib/speech.mjs';
import { catalogTexts } from '../e2e/lib/texts.mjs';
import { sleep, waitFor } from '../e2e/lib/webdriver.mjs';
import { viewHandles } from '../e2e/lib/window.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const runs = Number(arg('--runs', '3'));
const quietSecs = Number(arg('--quiet', '10'));
const baseline = arg('--baseline', null);
const kModel = 'fastconformer-es';

// ---- CPU accounting from /proc ------------------------------------------------------------------
const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
};
const parentOf = (pid) => {
  const stat = read(`/proc/${pid}/stat`);
  return stat ? Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) : 0;
};
// The program's process and every process below it, each with its name.
function processTree(root) {
  const all = readdirSync('/proc')
    .filter((e) => /^\d+$/.test(e))
    .map(Number);
  const tree = [root];
  for (let grew = true; grew;) {
    grew = false;
    for (const pid of all) {
      if (!tree.includes(pid) && tree.includes(parentOf(pid))) {
        tree.push(pid);
        grew = true;
      }
    }
  }
  return tree.map((pid) => ({ pid, name: (read(`/proc/${pid}/comm`) ?? '?').trim() }));
}
// Nanoseconds on a processor of each thread of `pid`, by thread id.
function threadTimes(pid) {
  const out = new Map();
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tasks) {
    const ns = read(`/proc/${pid}/task/${tid}/schedstat`);
    if (ns === null) continue;
    out.set(tid, { name: (read(`/proc/${pid}/task/${tid}/comm`) ?? '?').trim(), ns: Number(ns.split(' ')[0]) });
  }
  return out;
}
const snapshot = (procs) => new Map(procs.map((p) => [p.pid, threadTimes(p.pid)]));
// Share of one core of each process and of each thread name within it over `secs`.
function usage(procs, before, after, secs) {
  // /proc lists processes by id, so the web processes come in the order they started: the main
  // window's first, then the reader page kept loaded ahead.
  let web = 0;
  const labels = procs.map((p, index) =>
    index === 0 ? 'program' : p.name.startsWith('WebKitWebProc') ? `web process ${++web}` : p.name,
  );
  return procs.map((p, index) => {
    const threads = new Map();
    let total = 0;
    for (const [tid, t] of after.get(p.pid) ?? []) {
      const ns = t.ns - (before.get(p.pid)?.get(tid)?.ns ?? 0);
      total += ns;
      threads.set(t.name, (threads.get(t.name) ?? 0) + ns);
    }
    const pct = (ns) => (100 * ns) / 1e9 / secs;
    return { label: labels[index], pct: pct(total), threads: new Map([...threads].map(([n, ns]) => [n, pct(ns)])) };
  });
}

// ---- one reading ------------------------------------------------------------------------------
const t = catalogTexts('es');
// The practice script: the words the tiny recogniser hears well enough to follow.
const practice = t.app('practice.script');
const spoken = practice
  .split('\n')
  .filter((line) => !line.startsWith('#'))
  .join(' ')
  .replace(/\/+|\*+/g, ' ');

async function reading(name, previous, binary, scriptId, wav) {
  const app = await launchProgram(name, { env: hostEnv, again: previous, binary });
  const s = app.session;
  try {
    await waitForPhase(s, 'ready', 30_000);
    const prefs = await invoke(s, 'prefs_get');
    const profiles = await invoke(s, 'profiles_list');
    const profile = profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
    await invoke(s, 'audio_set_voice', { settings: profile.data.voice });
    await invoke(s, 'audio_start', { deviceId: null });
    await invoke(s, 'reader_open', {
      script: practice,
      settings: { ...profile.data.reader, scrollMode: 'hybrid', countdownSecs: 0 },
    });
    await invoke(s, 'follow_start', { modelId: kModel, scriptId });
    const main = await s.windowHandle();
    const reader = await waitFor(async () => (await viewHandles(s, 'reader'))[0], { what: 'the reader web view' });
    await s.switchToWindow(reader);
    const status = () => s.execute("return document.querySelector('.qx-reader-status-text')?.textContent ?? '';");
    await waitFor(async () => (await status()) === t.app('reading.waiting'), {
      timeout: 30_000,
      what: 'the reader waiting for a voice',
    });
    await sleep(2_000); // the window drawn and settled
    const procs = processTree(programPid(app));

    let before = snapshot(procs);
    let t0 = performance.now();
    await sleep(quietSecs * 1000);
    const quiet = usage(procs, before, snapshot(procs), (performance.now() - t0) / 1000);

    before = snapshot(procs);
    t0 = performance.now();
    await speakOnce(wav);
    const speechSecs = (performance.now() - t0) / 1000;
    const speech = usage(procs, before, snapshot(procs), speechSecs);

    const moved = await s.execute("return document.querySelector('.qx-reader-text')?.style.transform ?? '';");
    const heard = await status();
    await s.switchToWindow(main);
    await invoke(s, 'follow_stop').catch(() => undefined);
    await invoke(s, 'reader_close').catch(() => undefined);
    await invoke(s, 'audio_stop').catch(() => undefined);
    return { quiet, speech, speechSecs, moved, heard };
  } finally {
    await app.stop();
  }
}

// ---- the run ----------------------------------------------------------------------------------
const work = mkdtempSync(join(sessionDir(), 'bench-voice.'));
const ctc = testModelDir('tiny-ctc');
const host = await startDownloadHost(join(work, 'models'), {
  [kModel]: {
    'model.int8.onnx': readFileSync(join(ctc, 'model.int8.onnx')),
    'tokens.txt': readFileSync(join(ctc, 'tokens.txt')),
  },
});
const hostEnv = host.env;
if (baseline && !existsSync(baseline)) throw new Error(`missing ${baseline}`);

const first = await launchProgram('bench-voice-setup', { env: hostEnv });
let scriptId;
try {
  await signInAndPassGates(first.session);
  await acknowledgeDocumentsNotice(first.session);
  await invoke(first.session, 'model_download', { id: kModel });
  await waitFor(
    async () => (await invoke(first.session, 'model_list')).find((m) => m.id === kModel)?.status.state === 'installed',
    {
      timeout: 60_000,
      what: 'the voice model installed',
    },
  );
  scriptId = await invoke(first.session, 'script_create', { title: 'Voice benchmark', body: practice });
} finally {
  await first.stop();
}
const wav = synthesise(work, 'reading.wav', spoken, 150);
const soxRun = spawnSync('sh', [
  '-c',
  `command -v sox >/dev/null && exec sox "$0" -r 16000 -t raw -e floating-point /dev/null`,
  wav,
]);
if (soxRun.status !== 0) throw new Error('sox is needed');

const builds = [['this build', programBinary()], ...(baseline ? [['baseline', baseline]] : [])];
const results = Object.fromEntries(builds.map(([what]) => [what, []]));
for (let i = 0; i < runs; i++) {
  for (const [what, binary] of builds) {
    results[what].push(await reading(`bench-voice-${what.replace(/\W/g, '')}-${i}`, first, binary, scriptId, wav));
    await sleep(500);
  }
}
// sox's own CPU time for the same audio, as a share of the speech's length.
const soxTimes = [];
for (let i = 0; i < 5; i++) {
  const r = spawnSync(
    '/usr/bin/time',
    ['-f', '%U %S', 'sox', wav, '-r', '16000', '-t', 'raw', '-e', 'floating-point', '/dev/null'],
    { encoding: 'utf8' },
  );
  const [u, sys] = r.stderr.trim().split('\n').pop().split(' ').map(Number);
  soxTimes.push(u + sys);
}
host.stop();

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const f1 = (x) => x.toFixed(1).padStart(6);
const speechSecs = median(
  Object.values(results)
    .flat()
    .map((r) => r.speechSecs),
);
const soxPct = (100 * median(soxTimes)) / speechSecs;
console.log(
  `voice reading benchmark, ${runs} runs each, ${quietSecs} s quiet then ${speechSecs.toFixed(1)} s of speech, ${new Date().toISOString()}`,
);
console.log(`sox resampling the same audio to 16 kHz: ${soxPct.toFixed(2)} % of a core`);
for (const [what, list] of Object.entries(results)) {
  console.log(
    `\n== ${what}: status after the speech ${JSON.stringify(list.map((r) => r.heard))}, text at ${JSON.stringify(list.map((r) => r.moved))}`,
  );
  for (const stretch of ['speech', 'quiet']) {
    const totals = list.map((r) => r[stretch].reduce((n, p) => n + p.pct, 0));
    console.log(
      `${stretch}: all processes ${f1(median(totals))} % of a core (${totals.map((x) => x.toFixed(1)).join(', ')}), ${(median(totals) / soxPct).toFixed(1)}× sox`,
    );
    // Processes by their place in the tree (the same in every run), threads by name.
    const rows = list[0][stretch].map((p, at) => ({
      label: p.label,
      pct: median(list.map((r) => r[stretch][at]?.pct ?? 0)),
      at,
    }));
    for (const row of rows) {
      console.log(`  ${row.label.padEnd(22)} ${f1(row.pct)} %`);
      const names = new Set(list.flatMap((r) => [...(r[stretch][row.at]?.threads.keys() ?? [])]));
      const threads = [...names]
        .map((n) => [n, median(list.map((r) => r[stretch][row.at]?.threads.get(n) ?? 0))])
        .filter(([, p]) => p >= 0.3);
      for (const [n, p] of threads.sort((a, b) => b[1] - a[1])) console.log(`    ${n.padEnd(20)} ${f1(p)} %`);
    }
  }
}
if (baseline) {
  for (const stretch of ['speech', 'quiet']) {
    const total = (what) => median(results[what].map((r) => r[stretch].reduce((n, p) => n + p.pct, 0)));
    console.log(`${stretch}: this build ÷ baseline ${(total('this build') / total('baseline')).toFixed(2)}`);
  }
}
process.exit(0);
