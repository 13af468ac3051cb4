// The real program on a keyring that is locked when it starts: the page loads and shows its
// loading screen while the keyring's unlock prompt waits; a dismissed prompt shows that the data
// could not be opened and is not shown again for the stored session, and nothing stored is lost: on the next start, unlocked at its prompt, the
// signed-in session and the local data are there again.
//   node tests/e2e/locked-keyring.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { signInAndPassGates, waitForHome } from './lib/gates.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { catalogTexts } from './lib/texts.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { pressKeys } from './lib/wm.mjs';
import { grabWindow, windowsNamed } from './lib/x11.mjs';

// The keyring's own prompt (gcr-prompter) and the password the suites' keyrings are made with.
const kPrompt = 'Unlock Login Keyring';
const kPassword = 'vq-e2e';

const prompts = () => windowsNamed(kPrompt);
// Pictures from the X server: the driver's own screenshot does not answer while the prompt holds
// the keyboard.
const mainWindow = () => grabWindow(windowsNamed('Velmora Quilex BETA')[0]);
const waitForPrompt = (what) => waitFor(() => prompts()[0] ?? null, { timeout: 30_000, what });
// The picture of the display's corner where both the prompt and the main window show, 1280×800.
const screen = () =>
  spawnSync('import', ['-window', 'root', '-crop', '1280x800+0+0', 'png32:-'], { timeout: 10_000, maxBuffer: 64 << 20 })
    .stdout;
// Typed as a user types, into the window that has the keyboard (the prompt holds it).
const type = (text) => {
  const r = spawnSync('xdotool', ['type', '--delay', '60', text], { encoding: 'utf8', timeout: 10_000 });
  if (r.status !== 0) throw new Error(`xdotool type failed: ${r.stderr}`);
};

await runSuite(
  'locked keyring e2e',
  async ({ launch, step }) => {
    const first = await launch('keyring-first');
    const email = await step('signed in on an unlocked keyring, the session and the key are stored', async () => {
      const address = await signInAndPassGates(first.session);
      // The page writes its whole preferences from what it holds: once its first-run mark is
      // handled (its own write of them), the one set here is not written over.
      await waitFor(
        async () => (await first.session.execute("return localStorage.getItem('velmora.firstRun');")) === null,
        {
          what: 'the first-run mark handled',
        },
      );
      await sleep(1000);
      await invoke(first.session, 'prefs_set', {
        prefs: { ...(await invoke(first.session, 'prefs_get')), newsSeen: 61 },
      });
      await sleep(1000);
      assert.equal((await invoke(first.session, 'prefs_get')).newsSeen, 61);
      return address;
    });
    await first.stop();
    const keyringFile = join(first.home, '.local', 'share', 'keyrings', 'login.keyring');
    assert.ok(existsSync(keyringFile), 'the keyring file');

    const locked = await launch('keyring-locked', { again: first, lockedKeyring: true });
    const s = locked.session;
    await step('the keyring asks to be unlocked while the page shows its loading screen', async () => {
      await waitForPrompt("the keyring's unlock prompt");
      await s.waitFind('.vk-splash');
      // The loop keeps turning: the page answers the driver, and no screen beyond the splash shows.
      assert.equal(await s.execute('return document.querySelectorAll(".qx-gate-card, .qx-frame").length;'), 0);
      assert.equal(prompts().length, 1, 'the prompt still waits');
      saveScreenshot('keyring-locked-prompt-screen.png', screen());
    });

    await step('the prompt dismissed: the page says the data could not be opened', async () => {
      pressKeys('Escape');
      const title = await waitFor(
        async () => {
          const found = await s.findAll('.qx-gate-card h1');
          return found.length > 0 ? found[0].text() : null;
        },
        { timeout: 30_000, what: 'the start-up problem screen' },
      );
      const lang = await s.execute('return document.documentElement.lang;');
      assert.equal(title, catalogTexts(lang).common('startup.data_unavailable.title'));
      assert.equal(await invoke(s, 'startup_status'), 'data_unavailable');
    });

    await step('the session read does not ask again: the account reports the store, not a sign-out', async () => {
      // Only the database key, read behind the loading screen, may ask; the stored session is read
      // in the background, where a locked store is an unavailable one.
      await waitFor(() => prompts().length === 0, { timeout: 10_000, what: 'the dismissed prompt to go' });
      const account = await waitFor(
        async () => {
          assert.deepEqual(prompts(), [], 'no second unlock prompt');
          const a = await invoke(s, 'account_status');
          return a.checkFailed === true ? a : null;
        },
        { timeout: 60_000, what: 'the account to report the unavailable credential store' },
      );
      assert.notEqual(account.phase, 'signed_out');
      saveScreenshot('keyring-dismissed-unavailable.png', mainWindow());
      saveScreenshot('keyring-dismissed-unavailable-screen.png', screen());
    });
    await locked.stop();
    assert.ok(existsSync(keyringFile), 'the keyring file after the dismissed prompt');

    const again = await launch('keyring-unlocked', { again: first, lockedKeyring: true });
    await step('next start, unlocked at its prompt: the stored session and the data are there', async () => {
      await waitForPrompt('the unlock prompt of the next start');
      await again.session.waitFind('.vk-splash');
      type(kPassword);
      pressKeys('Return');
      await waitForHome(again.session, 60_000);
      assert.equal(await invoke(again.session, 'startup_status'), null);
      const account = await invoke(again.session, 'account_status');
      assert.equal(account.phase, 'ready');
      assert.equal(account.email, email);
      assert.equal((await invoke(again.session, 'prefs_get')).newsSeen, 61);
    });
  },
  { timeout: 280_000 },
);
