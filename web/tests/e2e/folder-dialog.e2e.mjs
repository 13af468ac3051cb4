// The documents folder dialog of the real program holds neither the workers nor the exit: with four
// of them open, commands of the worker pool still answer, and quitting (SIGTERM) closes them and
// ends the process with nothing left running.
//   node tests/e2e/folder-dialog.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { CommandError, invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { programPid } from './lib/program.mjs';
import { runSuite } from './lib/suite.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { windowPid, windowsNamed } from './lib/x11.mjs';

const kDialogs = 4;
const title = 'Pick the documents folder';
const FIRE = `const [name, args] = arguments; window.__VQ__.invoke(name, args).catch(() => undefined);`;
// The exit's own line when something it let run was still running at its end.
const kLeftRunning = 'ending without cleanup';

await runSuite(
  'folder-dialog e2e',
  async ({ launch, step }) => {
    const app = await launch('folder-dialog');
    const s = app.session;
    await step('signs in and passes the gates', async () => {
      await signInAndPassGates(s);
      await acknowledgeDocumentsNotice(s);
    });

    await step(`with ${kDialogs} folder dialogs open the worker pool's commands answer`, async () => {
      const pid = programPid(app);
      for (let i = 0; i < kDialogs; i += 1) await s.execute(FIRE, ['documents_choose', { title }]);
      await waitFor(() => windowsNamed(title).filter((id) => windowPid(id) === pid).length === kDialogs, {
        timeout: 20_000,
        what: `${kDialogs} folder dialogs on the display`,
      });
      // An answer that is a failure is an answer all the same; a page call left unanswered is not.
      for (const name of ['notices_server', 'feedback_list']) {
        await invoke(s, name).catch((e) => {
          if (!(e instanceof CommandError)) throw e;
        });
      }
    });

    await step('quitting closes the dialogs and ends the process', async () => {
      process.kill(programPid(app), 'SIGTERM');
      await waitFor(() => programPid(app) === null, { timeout: 20_000, interval: 50, what: 'the program to end' });
      assert.ok(!app.log().includes(kLeftRunning), `the exit left work running:\n${app.log()}`);
    });
  },
  { timeout: 200_000 },
);
