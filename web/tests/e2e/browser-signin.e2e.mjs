// The browser sign-in of the real program, the way a desktop carries it: at start the program makes
// itself the handler of its own links; the sign-in button opens the local account service's
// address in the desktop's browser (here a recorder set as the handler of http links), the
// service sends the browser on to the program's callback link, and xdg-open of that link starts the
// program a second time, which hands the link to the running one and the user is signed in.
//   node tests/e2e/browser-signin.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshEmail } from './lib/account.mjs';
import { invoke } from './lib/bridge.mjs';
import { skipIntro } from './lib/gates.mjs';
import { sessionDir } from './lib/program.mjs';
import { runSuite } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { waitFor } from './lib/webdriver.mjs';

const accountUrl = process.env.VELMORA_QUILEX_ACCOUNT_URL;
const desktopFile = 'app.velmora.quilex.desktop';

// The desktop's own folders, shared by the program and the xdg-open runs of the test.
const desktop = mkdtempSync(join(sessionDir(), 'e2e-browser-signin-desktop.'));
const configHome = join(desktop, 'config');
const dataHome = join(desktop, 'data');
const opened = join(desktop, 'opened.txt');
mkdirSync(join(dataHome, 'applications'), { recursive: true });
mkdirSync(configHome, { recursive: true });
const browser = join(desktop, 'browser.sh');
writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(browser, 0o755);
writeFileSync(
  join(dataHome, 'applications', 'vq-test-browser.desktop'),
  `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
);
writeFileSync(
  join(configHome, 'mimeapps.list'),
  '[Default Applications]\nx-scheme-handler/http=vq-test-browser.desktop\nx-scheme-handler/https=vq-test-browser.desktop\n',
);

const openedUrls = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

await runSuite('browser sign-in e2e', async ({ launch, step }) => {
  const app = await launch('browser-signin', { env: { XDG_CONFIG_HOME: configHome, XDG_DATA_HOME: dataHome } });
  const s = app.session;
  const desktopEnv = {
    ...process.env,
    HOME: app.home,
    XDG_RUNTIME_DIR: join(app.work, 'run'),
    XDG_CONFIG_HOME: configHome,
    XDG_DATA_HOME: dataHome,
  };

  await step('the program is the default handler of its links, the other defaults are kept', () => {
    const entry = readFileSync(join(dataHome, 'applications', desktopFile), 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/velmora-quilex;$/m);
    assert.match(entry, /^Exec=\S*\/velmora-quilex %u$/m);
    const query = (type) =>
      spawnSync('xdg-mime', ['query', 'default', type], { env: desktopEnv, encoding: 'utf8' }).stdout.trim();
    assert.equal(query('x-scheme-handler/velmora-quilex'), desktopFile);
    assert.equal(query('x-scheme-handler/http'), 'vq-test-browser.desktop');
  });

  await step("the sign-in button opens the service's sign-in address in the browser", async () => {
    const t = await pageTexts(s);
    await skipIntro(s);
    await s.waitByText('h1', t.common('account.signIn.titleSignIn'));
    await (await s.waitByText('button', t.common('account.signIn.google'))).click();
    const url = await waitFor(() => openedUrls()[0] ?? null, { what: 'the address the browser was given' });
    assert.ok(url.startsWith(`${accountUrl}/auth/v1/authorize?provider=google&`), url);
    await waitFor(async () => (await invoke(s, 'account_status')).pending === 'google', {
      what: 'the pending sign-in',
    });
  });

  const email = freshEmail('browser');
  const link = await step("the service sends the browser on to the program's callback link", async () => {
    const answer = await fetch(`${openedUrls()[0]}&login_hint=${encodeURIComponent(email)}`, { redirect: 'manual' });
    assert.equal(answer.status, 302);
    const location = answer.headers.get('location');
    assert.match(location, /^velmora-quilex:\/\/auth\/callback\?state=[\w-]{43}&code=[0-9a-f-]{36}$/);
    return location;
  });

  await step('xdg-open of the link reaches the running program through a second start', async () => {
    const run = spawnSync('xdg-open', [link], { env: desktopEnv, encoding: 'utf8', timeout: 60_000 });
    assert.equal(run.status, 0, `xdg-open: ${run.stderr}`);
  });

  await step('the user is signed in with the address given in the browser', async () => {
    const account = await waitFor(
      async () => {
        const status = await invoke(s, 'account_status');
        return status.phase !== 'signed_out' ? status : null;
      },
      { timeout: 20_000, what: 'the signed-in session' },
    );
    assert.equal(account.email, email);
    const t = await pageTexts(s);
    await s.waitByText('h1', t.common('account.terms.title'));
  });
});
