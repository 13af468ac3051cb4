// The documents folder moved to another file system through the real folder dialog, and the program
// killed (SIGKILL) while the files are on their way: the next start finishes or undoes the move, so
// every script is listed once, each with its file in the folder the program then names.
//   node tests/e2e/documents-move.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates, waitForPhase } from './lib/gates.mjs';
import { programPid } from './lib/program.mjs';
import { runSuite } from './lib/suite.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { windowPid, windowsNamed } from './lib/x11.mjs';

const kScripts = 1_500;
const title = 'Move the documents folder';
const FIRE = `const [name, args] = arguments; window.__VQ__.invoke(name, args).catch(() => undefined);`;

const markdownFiles = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => n.endsWith('.md')) : []);
const ours = (names) => names.filter((n) => n.startsWith('Moved '));

function xdotool(...args) {
  const r = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 10_000 });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')} failed: ${r.stderr}`);
}

function writeLibrary(dir) {
  mkdirSync(dir, { recursive: true });
  // Bodies large enough that copying them to the other file system takes a while.
  const body = Array.from(
    { length: 400 },
    (_, i) => `Line ${i + 1} of a script that is read aloud at a steady pace.`,
  ).join('\n');
  for (let i = 0; i < kScripts; i += 1) {
    const n = String(i).padStart(4, '0');
    writeFileSync(join(dir, `Moved ${n}.md`), `# Moved ${n}\n\n${body}\n`);
  }
}

await runSuite(
  'documents move e2e',
  async ({ launch, step }) => {
    const first = await launch('move-first');
    const docs = join(first.home, 'Velmora', 'Quilex');
    // /dev/shm is a tmpfs: another file system than the HOME's, so each file is copied, not renamed.
    const other = mkdtempSync('/dev/shm/vq-move-');
    const target = join(other, 'Scripts');
    mkdirSync(target);
    try {
      await step(`signs in and lists ${kScripts} scripts of the documents folder`, async () => {
        writeLibrary(docs);
        await signInAndPassGates(first.session);
        await acknowledgeDocumentsNotice(first.session);
        const listed = await invoke(first.session, 'scripts_list', { query: '' });
        assert.equal(ours(listed.map((x) => x.title)).length, kScripts);
      });

      await step('the folder picked in the dialog, the program killed while the files are copied', async () => {
        const pid = programPid(first);
        await first.session.execute(FIRE, ['documents_choose', { title }]);
        let dialog = null;
        await waitFor(
          () => {
            dialog = windowsNamed(title).find((id) => windowPid(id) === pid) ?? null;
            return dialog !== null;
          },
          { timeout: 20_000, what: 'the folder dialog on the display' },
        );
        // As a user types a folder into the dialog: its location field, the path, then Enter.
        xdotool('windowfocus', '--sync', dialog);
        xdotool('key', '--clearmodifiers', 'ctrl+l');
        xdotool('type', '--delay', '5', target);
        xdotool('key', '--clearmodifiers', 'Return');
        // Killed at no chosen point once a part of the files is across.
        await waitFor(() => ours(markdownFiles(target)).length >= kScripts / 5, {
          timeout: 60_000,
          interval: 5,
          what: () => `the move to begin (${ours(markdownFiles(target)).length} files across)`,
        });
        process.kill(pid, 'SIGKILL');
        await waitFor(() => programPid(first) === null, { timeout: 10_000, what: 'the killed program to end' });
        await first.stop();
        const across = ours(markdownFiles(target)).length;
        const behind = ours(markdownFiles(docs)).length;
        console.log(`# killed with ${across} files in the new folder and ${behind} in the old one`);
        assert.ok(behind > 0 && across < kScripts, `the kill came after the move (${across} across, ${behind} behind)`);
      });

      await step('the next start lists every script once, each with its file in the folder it names', async () => {
        const next = await launch('move-after-kill', { again: first });
        await waitForPhase(next.session, 'ready', 120_000);
        const info = await invoke(next.session, 'documents_info');
        assert.ok([docs, target].includes(info.dir), `the documents folder is ${info.dir}`);
        const listed = ours((await invoke(next.session, 'scripts_list', { query: '' })).map((x) => x.title));
        assert.equal(new Set(listed).size, listed.length, 'a script is listed twice');
        assert.equal(listed.length, kScripts, `${listed.length} of ${kScripts} scripts listed`);
        const files = ours(markdownFiles(info.dir));
        assert.equal(files.length, kScripts, `${files.length} files in ${info.dir} for ${kScripts} scripts`);
        const elsewhere = ours(markdownFiles(info.dir === docs ? target : docs)).length;
        assert.equal(elsewhere, 0, `${elsewhere} scripts left in the other folder`);
        await next.stop();
      });
    } finally {
      rmSync(other, { recursive: true, force: true });
    }
  },
  { timeout: 240_000 },
);
