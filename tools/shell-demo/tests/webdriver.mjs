// Drives the demo through WebKitWebDriver: reads an element's text, clicks the button that calls
// a command, and sees the reply on the page; then takes a screenshot. Only 127.0.0.1 is contacted.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const demo = process.argv[2];
if (!process.env.DISPLAY) {
  console.log('no X display in this session');
  process.exit(77);
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });

const work = mkdtempSync(join(tmpdir(), 'vq-webdriver-'));
mkdirSync(join(work, 'run'), { mode: 0o700 });
const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
  env: { ...process.env, XDG_RUNTIME_DIR: join(work, 'run') },
  stdio: ['ignore', 'inherit', 'inherit'],
});
const base = `http://127.0.0.1:${port}`;
let session = null;

async function call(method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json)}`);
  return json.value;
}

async function waitForDriver() {
  for (let i = 0; i < 200; i++) {
    try {
      await call('GET', '/status');
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error('WebKitWebDriver did not start');
}

function check(cond, what) {
  if (!cond) throw new Error(`check failed: ${what}`);
}

let failed = false;
try {
  await waitForDriver();
  const created = await call('POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: demo, args: ['--automation'] } },
    },
  });
  session = created.sessionId;
  const s = `/session/${session}`;
  const find = async (css) => {
    const el = await call('POST', `${s}/element`, { using: 'css selector', value: css });
    return Object.values(el)[0];
  };
  const url = await call('GET', `${s}/url`);
  check(url.startsWith('quilex://localhost/'), `program's own page, got ${url}`);

  const greeting = await call('GET', `${s}/element/${await find('#greeting')}/text`);
  check(greeting === 'Hello from the embedded page', `greeting text, got ${greeting}`);

  await call('POST', `${s}/element/${await find('#call-button')}/click`, {});
  // Waits on the page for the reply to appear, without polling from here.
  const reply = await call('POST', `${s}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      const el = document.getElementById('reply');
      if (el.textContent) { done(el.textContent); return; }
      new MutationObserver(() => { if (el.textContent) done(el.textContent); })
        .observe(el, { childList: true, characterData: true, subtree: true });`,
    args: [],
  });
  check(reply === 'reply: pong', `reply on the page, got ${reply}`);

  const title = await call('POST', `${s}/execute/sync`, { script: 'return document.title;', args: [] });
  check(title === 'Shell demo', `script result, got ${title}`);

  const png = Buffer.from(await call('GET', `${s}/screenshot`), 'base64');
  check(png.length > 100 && png.subarray(1, 4).toString() === 'PNG', 'screenshot is a PNG');
  console.log('ok');
} catch (e) {
  console.error(e.message);
  failed = true;
} finally {
  if (session) await call('DELETE', `/session/${session}`).catch(() => {});
  driver.kill();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
