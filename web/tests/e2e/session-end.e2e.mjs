// The desktop session ending under the real program: SIGHUP, and SIGTERM followed at once by SIGHUP
// (what a session manager sends), take the quit path with 300 saves, a profile rename, a theme
// change and an edit typed in the editor on their way, and all of them are kept; losing the X
// display still writes every queued save and leaves no half-written file. A revocation queued
// behind a synchronisation that the account service holds is written to the consents file at the
// exit, and the once-a-run "app_opened" capture, held by the analytics service, never holds a
// privacy_save.
//   node tests/e2e/session-end.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates, waitForPhase } from './lib/gates.mjs';
import { programPid, sessionDir } from './lib/program.mjs';
import { runSuite } from './lib/suite.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { windowPid, windowsNamed } from './lib/x11.mjs';

const kSaves = 300;
const body = 'What the session end must keep.';
const edited = 'Typed in the editor.';

// Starts commands from the page without waiting for their answers, in this order.
const FIRE_ALL = `const [calls] = arguments; for (const [name, args] of calls) window.__VQ__.invoke(name, args).catch(() => undefined);`;

const filesOf = (home) => readdirSync(home, { recursive: true }).map(String);

// Listens on a free loopback port; resolves with the address.
function listen(server) {
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)),
  );
}

// The session's account service behind a loopback proxy that can hold the consents select: the
// held request is never answered (the program's own stop is what ends it).
async function startAccountProxy(target) {
  const upstream = new URL(target);
  const state = { holdConsents: false, held: 0 };
  const server = createServer((req, res) => {
    if (state.holdConsents && req.method === 'GET' && req.url.startsWith('/rest/v1/consents')) {
      state.held += 1;
      return;
    }
    const forward = httpRequest(
      { host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers: req.headers },
      (reply) => {
        res.writeHead(reply.statusCode, reply.headers);
        reply.pipe(res);
      },
    );
    forward.on('error', () => res.destroy());
    req.pipe(forward);
  });
  return { url: await listen(server), state, stop: () => server.close() };
}

// An analytics service that takes every capture and never answers it; `open` counts the captures
// whose request the program has not given up.
async function startHoldingAnalytics() {
  const state = { captures: 0, open: 0 };
  const server = createServer((req, res) => {
    if (!req.url.startsWith('/i/v0/e/')) return res.writeHead(404).end();
    state.captures += 1;
    state.open += 1;
    req.resume();
    res.on('close', () => {
      state.open -= 1;
    });
  });
  return { url: await listen(server), state, stop: () => server.close() };
}

const work = mkdtempSync(join(sessionDir(), 'e2e-session-end.'));
const account = await startAccountProxy(process.env.VELMORA_QUILEX_ACCOUNT_URL);
const analytics = await startHoldingAnalytics();
const env = {
  VELMORA_QUILEX_ACCOUNT_URL: account.url,
  VELMORA_QUILEX_ANALYTICS_URL: analytics.url,
  VELMORA_QUILEX_ANALYTICS_TOKEN: 'phc_e2e',
};

const activeProfile = async (s) => {
  const prefs = await invoke(s, 'prefs_get');
  const profiles = await invoke(s, 'profiles_list');
  return profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
};

// The script's one file in the documents folder (the saves all go to the same title).
function savedText(home) {
  const saved = filesOf(home)
    .filter((f) => f.endsWith('.md'))
    .map((f) => readFileSync(join(home, f), 'utf8'))
    .filter((t) => t.includes(body));
  assert.equal(saved.length, 1, `one file of the script: ${saved.length}`);
  return saved[0].trimEnd();
}

function assertNothingHalfWritten(home) {
  assert.deepEqual(
    filesOf(home).filter((f) => f.endsWith('.saving')),
    [],
    'no half-written file left',
  );
}

// Opens the script in the editor and types `text` at the end of its body.
async function typeInEditor(s, scriptId, text) {
  await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-scripts"]')).click();
  await (await s.waitFind(`tr[data-script-id="${scriptId}"] .qx-script-open`)).click();
  const editor = await s.waitFind('#qx-script-body');
  await waitFor(async () => (await editor.property('value')).length > 0, { what: 'the script in the editor' });
  await s.execute(
    `const e = document.querySelector('#qx-script-body'); e.focus(); e.setSelectionRange(e.value.length, e.value.length);`,
  );
  await editor.type(text);
}

// 300 saves of the first script, then (optionally) a profile rename and a theme change, all from the
// page; answers once every one of them has reached the program.
async function fireSaves(s, ids, tag, extra = []) {
  const calls = [];
  for (let i = 1; i <= kSaves; i += 1)
    calls.push([
      'script_update',
      { id: ids.saved, title: 'Saved at the end', body: `${body}\n\n${tag} ${i}`, base: null },
    ]);
  await s.execute(FIRE_ALL, [[...calls, ...extra]]);
  // An inline command answered after them: the page's calls arrive in order.
  await invoke(s, 'account_status');
}

async function ended(app) {
  await waitFor(() => programPid(app) === null, { timeout: 60_000, interval: 50, what: 'the program to end' });
  await app.stop();
}

await runSuite(
  'session-end e2e',
  async ({ launch, step }) => {
    const app = await launch('session-end', { env });
    const s = app.session;
    const ids = {};
    await step(
      'signs in with usage statistics granted; the app-opened capture is held by the analytics service',
      async () => {
        await signInAndPassGates(s, { consents: { usageStats: true } });
        await acknowledgeDocumentsNotice(s);
        await waitFor(() => analytics.state.open === 1, { timeout: 30_000, what: 'the app-opened capture held' });
        ids.saved = await invoke(s, 'script_create', { title: 'Saved at the end', body });
        ids.edited = await invoke(s, 'script_create', { title: 'Edited at the end', body: 'Edited body.' });
      },
    );

    await step('a privacy_save answers while the app-opened capture is still held', async () => {
      const status = await invoke(s, 'privacy_save', { usageStats: true, errorReports: true, surveys: false });
      assert.equal(status.errorReports, true);
      assert.equal(analytics.state.open, 1, 'the capture was still held when privacy_save answered');
    });

    await step('a revocation queued behind a held synchronisation is in the consents file after SIGTERM', async () => {
      account.state.holdConsents = true;
      const before = account.state.held;
      await invoke(s, 'account_refresh');
      await waitFor(() => account.state.held > before, {
        timeout: 20_000,
        what: 'the synchronisation waiting on the account service',
      });
      await s.execute(FIRE_ALL, [[['privacy_save', { usageStats: false, errorReports: true, surveys: false }]]]);
      await invoke(s, 'account_status');
      process.kill(programPid(app), 'SIGTERM');
      await ended(app);
      account.state.holdConsents = false;
      const file = filesOf(app.home).find((f) => f.endsWith('privacy-consents.json'));
      assert.ok(file, 'the consents file');
      const consents = JSON.parse(readFileSync(join(app.home, file), 'utf8'));
      assert.equal(consents.usage_stats, false, JSON.stringify(consents));
      assert.deepEqual(consents.unsynced, ['usage_stats'], JSON.stringify(consents));
    });

    let last = app;
    const rows = [
      { name: 'SIGHUP', send: (pid) => process.kill(pid, 'SIGHUP') },
      {
        name: 'SIGTERM and at once SIGHUP',
        send: (pid) => {
          process.kill(pid, 'SIGTERM');
          process.kill(pid, 'SIGHUP');
        },
      },
    ];
    for (const row of rows) {
      await step(`${row.name}: the queued saves, a rename, a theme change and the editor's edit are kept`, async () => {
        const run = await launch(`session-end-${row.name.split(' ')[0].toLowerCase()}`, { env, again: last });
        const r = run.session;
        await waitForPhase(r, 'ready', 30_000);
        const profile = await activeProfile(r);
        const prefs = await invoke(r, 'prefs_get');
        const theme = prefs.theme === 'dark' ? 'light' : 'dark';
        const name = `Renamed at ${row.name}`.slice(0, 40);
        await typeInEditor(r, ids.edited, ` ${edited} ${row.name}.`);
        await fireSaves(r, ids, row.name, [
          ['profile_rename', { id: profile.id, name }],
          ['prefs_set', { prefs: { ...prefs, theme } }],
        ]);
        row.send(programPid(run));
        await ended(run);
        assertNothingHalfWritten(run.home);
        assert.ok(
          savedText(run.home).endsWith(`${row.name} ${kSaves}`),
          `the last save on disk:\n${savedText(run.home).slice(-200)}`,
        );

        const next = await launch(`session-end-check`, { env, again: run });
        const n = next.session;
        await waitForPhase(n, 'ready', 30_000);
        assert.equal((await activeProfile(n)).name, name);
        assert.equal((await invoke(n, 'prefs_get')).theme, theme);
        assert.ok(
          (await invoke(n, 'script_get', { id: ids.edited })).body.trimEnd().endsWith(`${edited} ${row.name}.`),
          'the edit typed in the editor',
        );
        await next.stop();
        last = next;
      });
    }

    await step('losing the X display still writes every queued save and leaves no half-written file', async () => {
      const run = await launch('session-end-display', { env, again: last });
      const r = run.session;
      await waitForPhase(r, 'ready', 30_000);
      const pid = programPid(run);
      const main = windowsNamed('Velmora Quilex BETA').find((id) => windowPid(id) === pid);
      assert.ok(main, 'the main window on the display');
      await fireSaves(r, ids, 'Display');
      // The X server drops the program's connection, as when the display goes away.
      execFileSync('xkill', ['-id', main], { stdio: 'ignore', timeout: 10_000 });
      await ended(run);
      assertNothingHalfWritten(run.home);
      assert.ok(
        savedText(run.home).endsWith(`Display ${kSaves}`),
        `the last save on disk:\n${savedText(run.home).slice(-200)}`,
      );
    });
    account.stop();
    analytics.stop();
  },
  { timeout: 290_000 },
);
