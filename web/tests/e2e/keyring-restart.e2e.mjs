// The keyring daemon killed in the middle of a session: D-Bus starts a fresh one, whose login
// keyring is locked. Nothing the program does in the background asks the user to unlock it: the
// token renewals behind the account calls, the account check and the consents synchronisation find
// the store unavailable at once, no unlock prompt shows, the page's account calls answer, the
// session stays, and SIGTERM still ends the program within its bound. The program runs in a D-Bus
// session and keyring of its own, so the locked daemon goes with it.
//   node tests/e2e/keyring-restart.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { answer, invoke } from './lib/bridge.mjs';
import { signInAndPassGates } from './lib/gates.mjs';
import { desktopSessionOf, programPid } from './lib/program.mjs';
import { runSuite } from './lib/suite.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { windowsNamed } from './lib/x11.mjs';

// The keyring's own prompt (gcr-prompter).
const kPrompt = 'Unlock Login Keyring';
// How long a call that may not prompt may take on a store that just restarted: the session read's
// two retries (800 ms apart) and D-Bus starting the daemon, with room to spare.
const kCallBound = 15_000;
// Longer than any bound, shorter than the driver's script limit: a call still waiting then is hung.
const kCallCap = 25_000;
// The exit's own waits (the page's flush, the consents sequence, the background work) and room.
const kExitBound = 15_000;

const accountUrl = process.env.VELMORA_QUILEX_ACCOUNT_URL;

// Every call renews the access token while this holds: a token renewal reads the stored session.
async function setAccessTtl(seconds) {
  const r = await fetch(`${accountUrl}/_test/access_ttl`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ seconds }),
  });
  assert.ok(r.ok, `access_ttl: ${r.status}`);
}

// The processes named `name` that run with the HOME of `program`: its own private session's.
function processesOf(program, name) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (basename(cmd[0]) !== name) continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${program.home}`)) pids.push(Number(entry));
    } catch {
      // gone, or not ours
    }
  }
  return pids;
}

const kill = (pids, signal = 'SIGKILL') => {
  for (const pid of pids) {
    try {
      process.kill(pid, signal);
    } catch {
      // gone meanwhile
    }
  }
};

// Whether the login collection of the program's keyring is locked, asked on its own bus.
function loginLocked(bus) {
  const out = execFileSync(
    'dbus-send',
    [
      '--session',
      '--print-reply',
      '--dest=org.freedesktop.secrets',
      '/org/freedesktop/secrets/collection/login',
      'org.freedesktop.DBus.Properties.Get',
      'string:org.freedesktop.Secret.Collection',
      'string:Locked',
    ],
    { encoding: 'utf8', timeout: 10_000, env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus } },
  );
  return /boolean true/.test(out);
}

// A command's answer ({ value } or { error }) and how long it took; { late } when it took longer
// than `bound`.
async function timed(session, name, args, bound) {
  const began = Date.now();
  const reply = await Promise.race([answer(session, name, args), sleep(bound).then(() => ({ late: true }))]);
  return { name, ms: Date.now() - began, ...reply };
}

await runSuite(
  'keyring restart e2e',
  async ({ launch, step }) => {
    await setAccessTtl(60);
    let program = null;
    try {
      program = await launch('keyring-restart');
      const s = program.session;
      const email = await step('signed in, each account call renewing its token', async () => {
        // Error reports granted, so that a revocation below has something to send.
        const address = await signInAndPassGates(s, { consents: { errorReports: true } });
        assert.ok(Array.isArray((await invoke(s, 'feedback_list')) ?? []), 'a renewal on the unlocked keyring');
        return address;
      });
      const bus = desktopSessionOf(programPid(program)).DBUS_SESSION_BUS_ADDRESS;

      await step('the keyring daemon killed: D-Bus starts a fresh one, locked', async () => {
        const [daemon] = processesOf(program, 'gnome-keyring-daemon');
        assert.ok(daemon, 'the private keyring daemon');
        kill([daemon]);
        await waitFor(() => !processesOf(program, 'gnome-keyring-daemon').includes(daemon), {
          what: 'the daemon to end',
        });
        assert.equal(loginLocked(bus), true, 'the restarted daemon keeps the login keyring locked');
        assert.equal(processesOf(program, 'gnome-keyring-daemon').length, 1, 'the daemon D-Bus started');
      });

      const calls = await step("the page's account calls answer at once, the store reported unavailable", async () => {
        // At once, as a page does: each waits for a renewal that reads the stored session.
        const answers = await Promise.all([
          timed(s, 'account_refresh', {}, kCallCap),
          timed(s, 'notices_server', {}, kCallCap),
          timed(s, 'feedback_list', {}, kCallCap),
          timed(s, 'privacy_save', { usageStats: false, errorReports: false, surveys: false }, kCallCap),
        ]);
        for (const a of answers)
          console.log(`# ${a.name}: ${a.ms} ms, ${a.late ? 'no answer' : JSON.stringify(a.error ?? 'answered')}`);
        for (const a of answers) {
          assert.ok(!a.late && a.ms < kCallBound, `${a.name} answered within ${kCallBound} ms (took ${a.ms} ms)`);
        }
        const byName = Object.fromEntries(answers.map((a) => [a.name, a]));
        assert.equal(byName.feedback_list.error, 'credential_store');
        assert.equal(byName.notices_server.error, 'credential_store');
        // A revocation is the user's at once: saved here, sent once the store can be read again.
        assert.equal(byName.privacy_save.value?.errorReports, false, JSON.stringify(byName.privacy_save));
        return answers;
      });

      await step('no unlock prompt, the session kept and the keyring still locked', async () => {
        // A prompt shows within a moment of its request; give it time to.
        await sleep(2000);
        assert.deepEqual(windowsNamed(kPrompt), [], 'no unlock prompt on the display');
        assert.deepEqual(processesOf(program, 'gcr-prompter'), [], 'no prompter started');
        const account = await invoke(s, 'account_status');
        assert.equal(account.phase, 'ready');
        assert.equal(account.email, email);
        assert.equal(account.checkFailed, true, 'the check reports the unavailable store');
        assert.equal(loginLocked(bus), true);
        assert.ok(calls.length === 4);
      });

      await step('SIGTERM ends the program within its bound', async () => {
        const pid = programPid(program);
        const began = Date.now();
        process.kill(pid, 'SIGTERM');
        const ended = await waitFor(() => (programPid(program) === null ? Date.now() : null), {
          timeout: kExitBound * 2,
          interval: 50,
          what: 'the program to end',
        }).catch(() => null);
        console.log(`# SIGTERM to end: ${ended === null ? `more than ${kExitBound * 2}` : ended - began} ms`);
        assert.ok(ended !== null && ended - began < kExitBound, `ended within ${kExitBound} ms`);
      });
    } finally {
      await setAccessTtl(3600);
      // The daemon and any prompter that D-Bus started for this run's session.
      if (program) kill([...processesOf(program, 'gcr-prompter'), ...processesOf(program, 'gnome-keyring-daemon')]);
    }
  },
  { timeout: 200_000 },
);
