// The real program started while its disk is full (the data folder and the keyring on a small
// tmpfs, filled up): the account reports the unavailable store and forgets nothing, and the next
// start with space again is signed in as before, with an index that agrees with the documents
// folder. Needs root to mount the tmpfs.
//   node tests/e2e/full-disk.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { signInAndPassGates, waitForHome } from './lib/gates.mjs';
import { runSuite } from './lib/suite.mjs';
import { waitFor } from './lib/webdriver.mjs';

if (process.getuid?.() !== 0) {
  console.log('full disk e2e: skipped, mounting a tmpfs needs root');
  process.exit(0);
}

const run = (cmd, args) => spawnSync(cmd, args, { encoding: 'utf8', timeout: 60_000 });
let mounted = null;
process.on('exit', () => {
  if (mounted) run('umount', ['-l', mounted]);
});

await runSuite(
  'full disk e2e',
  async ({ launch, step }) => {
    const first = await launch('disk-first');
    const email = await step('signed in with space to spare', () => signInAndPassGates(first.session));
    const documents = (await invoke(first.session, 'documents_info')).dir;
    await first.stop();
    // A script put in the documents folder while the program is not running: the full start cannot
    // index it, the start with space must.
    writeFileSync(join(documents, 'Added While Full.md'), '# Added while full\n\nA line to read.\n');

    // Everything under ~/.local/share, the keyring included, moves onto a small tmpfs that is then
    // filled to its last page.
    const share = join(first.home, '.local', 'share');
    const filler = join(share, 'filler');
    await step('the data folder and the keyring on a full disk', () => {
      renameSync(share, `${share}.saved`);
      mkdirSync(share);
      const m = run('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', share]);
      assert.equal(m.status, 0, `mount: ${m.stderr}`);
      mounted = share;
      cpSync(`${share}.saved`, share, { recursive: true, preserveTimestamps: true });
      rmSync(`${share}.saved`, { recursive: true });
      for (const bs of ['1M', '4k'])
        run('dd', ['if=/dev/zero', `of=${filler}`, `bs=${bs}`, 'oflag=append', 'conv=notrunc']);
      const df = run('df', ['--output=avail', '-B1', share]);
      assert.match(df.stdout, /\n\s*0\s*$/, `space left: ${df.stdout}`);
    });

    const full = await launch('disk-full', { again: first });
    await step(
      'started on the full disk: the account reports the store, not a sign-out or an endless check',
      async () => {
        const account = await waitFor(
          async () => {
            const a = await invoke(full.session, 'account_status');
            return a.phase !== 'checking' || a.checkFailed ? a : null;
          },
          { timeout: 60_000, what: 'the account check to end' },
        );
        assert.equal(account.phase, 'checking');
        assert.equal(account.checkFailed, true);
      },
    );
    await full.stop();

    rmSync(filler);
    const again = await launch('disk-space-again', { again: first });
    await step('next start with space: signed in as before', async () => {
      await waitForHome(again.session, 60_000);
      const account = await invoke(again.session, 'account_status');
      assert.equal(account.phase, 'ready');
      assert.equal(account.email, email);
    });
    await step('and its index agrees with the documents folder', async () => {
      const listed = await invoke(again.session, 'scripts_list', { query: '' });
      const files = readdirSync(documents).filter((name) => name.endsWith('.md'));
      assert.equal(
        listed.length,
        files.length,
        `listed ${JSON.stringify(listed.map((x) => x.title))}, files ${JSON.stringify(files)}`,
      );
      assert.ok(
        listed.some((x) => x.title === 'Added While Full'),
        'the script added meanwhile is listed',
      );
      for (const { id } of listed) await invoke(again.session, 'script_get', { id });
    });
  },
  { timeout: 280_000 },
);
