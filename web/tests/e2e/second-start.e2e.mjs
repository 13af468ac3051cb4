// A second start of the real program, as a user starting it again from the launcher: one that comes
// while the first is still starting (its window hidden by "--autostart") brings the window forward
// once the first is up; one that comes while the first is quitting is not handed to the ending
// program but waits for it to end and then starts as the first, with a window of its own.
//   node tests/e2e/second-start.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { desktopSessionOf, programPid, programPids, startBeside, startPlainProgram } from './lib/program.mjs';
import { runSuite } from './lib/suite.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { kMainWindowTitle } from './lib/window.mjs';
import { geometry, windowPid, windowsNamed } from './lib/x11.mjs';

const plain = [];
process.on('exit', () => {
  for (const p of plain) if (p.running) process.kill(-p.child.pid, 'SIGKILL');
});

// The main window of the process `pid`, when it is on screen.
function mainWindowShown(pid) {
  return windowsNamed(kMainWindowTitle).some((id) => {
    try {
      return windowPid(id) === pid && geometry(id).mapState === 'IsViewable';
    } catch {
      return false; // gone meanwhile
    }
  });
}

// Resolves once the main window of `pid` has stayed on screen for `ms` without a break.
async function staysShown(pid, ms, what) {
  let since = null;
  await waitFor(
    () => {
      if (!mainWindowShown(pid)) {
        since = null;
        return false;
      }
      since ??= Date.now();
      return Date.now() - since >= ms;
    },
    { timeout: 30_000, interval: 100, what },
  );
}

await runSuite(
  'second start e2e',
  async ({ launch, step }) => {
    await step(
      'a start while the first one is still starting brings its hidden window forward once it is up',
      async () => {
        const first = startPlainProgram('second-start-early', { args: ['--autostart'] });
        plain.push(first.program);
        // The first one listens for second starts long before its windows and its data exist.
        const socket = join(first.run, 'velmora-quilex', 'instance.sock');
        await waitFor(() => existsSync(socket) && programPid(first), {
          timeout: 30_000,
          interval: 5,
          what: 'the first start to listen',
        });
        const pid = programPid(first);
        const second = startBeside(desktopSessionOf(pid), join(first.work, 'second.log'));
        plain.push(second);
        assert.equal(await Promise.race([second.exited, sleep(10_000).then(() => 'still running')]), 0, second.log());
        // "--autostart" hides the window during the set-up, once the data is opened; the held start
        // shows it after that.
        const database = join(first.home, '.local', 'share', 'Velmora', 'Quilex', 'velmora.sqlite');
        await waitFor(() => existsSync(database), { timeout: 30_000, what: 'the first start to open its data' });
        await staysShown(pid, 3_000, 'the main window shown after the set-up');
        await first.program.stop();
      },
    );

    await step(
      'a start while the first one quits waits for it to end and then starts with its own window',
      async () => {
        const app = await launch('second-start-quit');
        const first = programPid(app);
        assert.ok(first, 'the first process');
        // The page is kept busy, so the quit waits for its flush as long as it lets a page take: the
        // exit lasts that long.
        await app.session.execute(
          'setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end); }, 0); return true;',
        );
        await sleep(200);
        const desktop = desktopSessionOf(first);
        const asked = Date.now();
        process.kill(first, 'SIGTERM');
        await sleep(300);
        const second = startBeside(desktop, join(app.work, 'second.log'));
        plain.push(second);
        await waitFor(() => !programPids(app).includes(first), {
          timeout: 15_000,
          interval: 50,
          what: 'the first process to end',
        });
        console.log(`the first process ended ${Date.now() - asked} ms after it was asked to quit`);
        assert.ok(second.running, `the second start ended with the first:\n${second.log()}`);
        const pid = programPid(app);
        assert.ok(pid && pid !== first, 'the second start runs as the program');
        await staysShown(pid, 1_000, "the second start's main window");
        assert.doesNotMatch(second.log(), /already running/);
        await second.stop();
      },
    );
  },
  { timeout: 200_000 },
);
