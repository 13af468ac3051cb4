// Frame timing of the reader view on a 10,000-word script in headless Chromium, run by hand:
//   node tests/bench/reader-frames.mjs --dist <built page> [--seconds 30]
// The first half scrolls by speed, the second half follows "speech-follow" events. Frame times come
// from the view's own timing reports (the reader_report lines the fake bridge records); the work
// done inside each animation frame is timed by wrapping requestAnimationFrame.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, servePage } from '../browser/page-server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const distDir = resolve(arg('--dist', resolve(here, '..', '..', '..', 'build', 'web', 'page', 'dist')));
const seconds = Number(arg('--seconds', '30'));
const fakeBridge = readFileSync(join(here, '..', 'browser', 'fake-bridge.js'), 'utf8');

// 10,000 words: paragraphs of 50 words, a heading before every fourth, now and then a bold run.
function script() {
  const out = [];
  let n = 0;
  for (let p = 0; n < 10_000; p++) {
    if (p % 4 === 0) {
      out.push(`# Part ${p / 4 + 1}`, '');
      n += 2;
    }
    const words = [];
    for (let i = 0; i < 50 && n < 10_000; i++, n++) words.push(i === 7 ? `*stress${n}*` : `word${n}`);
    out.push(words.join(' '), '');
  }
  return out.join('\n');
}

const { server, origin } = await servePage(distDir);
const browser = await launchChromium();
const context = await browser.newContext({ locale: 'en-US', viewport: { width: 800, height: 220 } });
await context.route('**/*', (route) =>
  new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort(),
);
const page = await context.newPage();
const settings = {
  mode: 'strip',
  monitor: null,
  width: 800,
  height: 220,
  fontPx: 28,
  color: '#f5f5f7',
  lineWidthPct: 100,
  highlightLine: true,
  scrollMode: 'continuous',
  lineStart: 'below',
  speedPxS: 120,
  countdownSecs: 0,
  timerMode: 'elapsed',
  timerLimitMin: 5,
  pauseOnHover: false,
  hideFromCapture: true,
};
const config = { answers: { reader_state: { script: script(), settings } } };
await page.addInitScript(`${fakeBridge}\ninstallFakeBridge(${JSON.stringify(config)});
window.__work = [];
{
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    const a = performance.now();
    cb(t);
    window.__work.push(performance.now() - a);
  });
}`);
await page.goto(`${origin}/index.html?view=reader`);
await page.locator('.qx-reader-line').first().waitFor();
const words = config.answers.reader_state.script.split(/\s+/).filter((w) => /[\p{L}\p{N}]/u.test(w)).length;

const half = (seconds * 1000) / 2;
await page.waitForTimeout(half);
await page.evaluate((s) => window.__emit('reader-settings', { ...s, scrollMode: 'hybrid' }), settings);
const start = Date.now();
for (let position = 300; Date.now() - start < half; position += 3) {
  await page.evaluate(
    (p) => window.__emit('speech-follow', { state: 'following', position: p, relocated: false }),
    position,
  );
  await page.waitForTimeout(300);
}

const lines = await page.evaluate(() =>
  window.__calls.filter((c) => c.name === 'reader_report').map((c) => c.args.line),
);
const work = await page.evaluate(() => window.__work);
await browser.close();
server.close();

const reports = lines
  .filter((l) => l.startsWith('frames='))
  .map((l) =>
    Object.fromEntries(
      l
        .split(' ')
        .map((kv) => kv.split('='))
        .map(([k, v]) => [k, Number(v)]),
    ),
  );
const pct = (values, q) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? s[Math.min(Math.floor(s.length * q), s.length - 1)] : NaN;
};
const f2 = (x) => x.toFixed(2);
const frames = reports.reduce((n, r) => n + r.frames, 0);
const late = reports.reduce((n, r) => n + r.late, 0);
for (const l of lines) console.log(`  ${l}`);
console.log(`script: ${words} words; ${seconds} s; ${reports.length} timing reports, ${frames} frames`);
console.log(
  `frame time from the reports: p50 ${f2(
    pct(
      reports.map((r) => r.median_ms),
      0.5,
    ),
  )} ms (median of the report medians), ` +
    `p95 ${f2(
      pct(
        reports.map((r) => r.p95_ms),
        0.5,
      ),
    )} ms (median of the report p95s), ` +
    `p99 ${f2(
      pct(
        reports.map((r) => r.max_ms),
        0.99,
      ),
    )} ms (99th percentile of the report maxima), late ${late}`,
);
// The first report holds the first frame after the script was laid out (the countdown covers it in
// real use: this run starts without one).
const rest = reports.slice(1);
console.log(
  `after the first report: worst ${f2(Math.max(...rest.map((r) => r.max_ms)))} ms, ` +
    `late ${rest.reduce((n, r) => n + r.late, 0)} of ${rest.reduce((n, r) => n + r.frames, 0)} frames`,
);
console.log(
  `work inside a frame: p50 ${f2(pct(work, 0.5))} ms, p95 ${f2(pct(work, 0.95))} ms, p99 ${f2(pct(work, 0.99))} ms, max ${f2(pct(work, 1))} ms over ${work.length} frames`,
);
