// Drives the demo through WebKitWebDriver: reads an element's text, clicks the button that calls
// a command, and sees the reply on the page; then takes a screenshot. Only 127.0.0.1 is contacted.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver } from '../../../web/tests/e2e/lib/webdriver.mjs';

const demo = process.argv[2];
if (!process.env.DISPLAY) {
  console.log('no X display in this session');
  process.exit(77);
}

function check(cond, what) {
  if (!cond) throw new Error(`check failed: ${what}`);
}

const work = mkdtempSync(join(tmpdir(), 'vq-webdriver-'));
mkdirSync(join(work, 'run'), { mode: 0o700 });
let driver = null;
let session = null;
let failed = false;
try {
  driver = await Driver.start({
    env: { ...process.env, XDG_RUNTIME_DIR: join(work, 'run') },
    logPath: join(work, 'driver.log'),
  });
  session = await driver.newSession(demo, ['--automation']);
  const url = await session.url();
  check(url.startsWith('quilex://localhost/'), `program's own page, got ${url}`);

  const greeting = await (await session.find('#greeting')).text();
  check(greeting === 'Hello from the embedded page', `greeting text, got ${greeting}`);

  await (await session.find('#call-button')).click();
  // Waits on the page for the reply to appear, without polling from here.
  const reply = await session.executeAsync(`const done = arguments[arguments.length - 1];
      const el = document.getElementById('reply');
      if (el.textContent) { done(el.textContent); return; }
      new MutationObserver(() => { if (el.textContent) done(el.textContent); })
        .observe(el, { childList: true, characterData: true, subtree: true });`);
  check(reply === 'reply: pong', `reply on the page, got ${reply}`);

  const title = await session.execute('return document.title;');
  check(title === 'Shell demo', `script result, got ${title}`);

  const png = await session.screenshot();
  check(png.length > 100 && png.subarray(1, 4).toString() === 'PNG', 'screenshot is a PNG');
  console.log('ok');
} catch (e) {
  console.error(e.message);
  failed = true;
} finally {
  if (session) await session.close().catch(() => {});
  if (driver) await driver.stop();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
