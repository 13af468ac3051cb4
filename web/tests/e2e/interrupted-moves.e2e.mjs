// The real program killed while it moves scripts: a library of the older layout (texts held in the
// database) moves into files off the window's thread, a kill at any point leaves one file and one
// row per script once a later start has finished, and a quit during the move ends between two files.
// Then a library over 64 MiB (opened without the page check) with one damaged page: whatever meets
// it first (here the start-up's move of scripts) makes the problem "data_locked", every library
// command then answers it, and the page offers start over.
//   node tests/e2e/interrupted-moves.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answer, invoke } from './lib/bridge.mjs';
import { markWelcomeSeen, signInAndPassGates, waitForPhase } from './lib/gates.mjs';
import { programPid, startPlainProgram } from './lib/program.mjs';
import { runSuite } from './lib/suite.mjs';
import { catalogTexts } from './lib/texts.mjs';
import { waitFor } from './lib/webdriver.mjs';

const kScripts = 1_200;

// The oldest layout's tables (schema version 1), as a plain file the program encrypts at its start.
const kLegacySchema = `
CREATE TABLE scripts (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL,
                      created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE INDEX scripts_user ON scripts (user_id, updated_at DESC);
CREATE TABLE profiles (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL, data TEXT NOT NULL,
                       created_at INTEGER NOT NULL);
CREATE INDEX profiles_user ON profiles (user_id, id);
CREATE TABLE prefs (user_id TEXT PRIMARY KEY, data TEXT NOT NULL);
PRAGMA user_version = 1;`;

function writePlainDatabase(path, sql) {
  for (const suffix of ['', '-journal', '-wal', '-shm']) rmSync(path + suffix, { force: true });
  const r = spawnSync('sqlite3', [path], {
    input: `${kLegacySchema}\nBEGIN;\n${sql}\nCOMMIT;\n`,
    encoding: 'utf8',
    maxBuffer: 1 << 28,
  });
  assert.equal(r.status, 0, `sqlite3: ${r.stderr}`);
}

// `count` scripts whose texts the database still holds, titled "<prefix> 0000" on.
function legacyScripts(prefix, count) {
  const rows = [];
  for (let i = 0; i < count; i += 1) {
    const n = String(i).padStart(4, '0');
    rows.push(
      `INSERT INTO scripts (user_id, title, body, created_at, updated_at) VALUES ('local', '${prefix} ${n}', 'The text of ${prefix} ${n}, read aloud.', 1700000000, 1700000000);`,
    );
  }
  return rows.join('\n');
}

const documentsOf = (program) => join(program.home, 'Velmora', 'Quilex');
const markdownFiles = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => n.endsWith('.md')) : []);

// Until the files of `prefix` are at least kScripts and have stopped coming for 3 s.
async function movedAll(docs, prefix) {
  let last = -1;
  let still = 0;
  await waitFor(
    () => {
      const now = markdownFiles(docs).filter((n) => n.startsWith(`${prefix} `)).length;
      still = now === last ? still + 1 : 0;
      last = now;
      return now >= kScripts && still >= 6;
    },
    { timeout: 150_000, interval: 500, what: () => `the move of the ${prefix} scripts to end (${last} files)` },
  );
}

// Every script of `prefix` listed once, each with one file of its own.
async function assertOneFileAndRowEach(s, docs, prefix) {
  const listed = (await invoke(s, 'scripts_list', { query: '' })).filter((x) => x.title.startsWith(`${prefix} `));
  const titles = listed.map((x) => x.title);
  assert.equal(new Set(titles).size, titles.length, 'a script is listed twice');
  assert.equal(titles.length, kScripts, `${titles.length} of ${kScripts} scripts listed`);
  const files = markdownFiles(docs).filter((n) => n.startsWith(`${prefix} `));
  assert.equal(files.length, kScripts, `${files.length} files for ${kScripts} scripts`);
}

await runSuite(
  'interrupted moves e2e',
  async ({ launch, step }) => {
    const first = await launch('moves-first');
    await step('signs in and passes the gates', () => signInAndPassGates(first.session));
    await first.stop();
    const data = first.dataDir;
    const docs = documentsOf(first);

    await step(
      `${kScripts} database-held scripts, the start killed five times during their move: one file and one row each`,
      async () => {
        writePlainDatabase(join(data, 'velmora.sqlite'), legacyScripts('Kept', kScripts));
        for (let kill = 1; kill <= 5; kill += 1) {
          const before = markdownFiles(docs).length;
          // Started as a user starts it, over the same HOME and keyring.
          const run = startPlainProgram(`moves-kill-${kill}`, { env: { HOME: first.home } });
          const own = { home: first.home };
          // Killed once the move has taken some more files, at no chosen point between them.
          await waitFor(() => markdownFiles(docs).length >= before + 25, {
            timeout: 60_000,
            interval: 20,
            what: `the move to go on (kill ${kill})`,
          });
          const pid = programPid(own);
          if (pid) process.kill(pid, 'SIGKILL');
          await waitFor(() => programPid(own) === null, { timeout: 10_000, what: 'the killed program to end' });
          await run.program.stop();
        }
        assert.ok(
          markdownFiles(docs).filter((n) => n.startsWith('Kept ')).length < kScripts,
          'the kills came before the move ended',
        );
        // One more start moves the rest.
        const rest = startPlainProgram('moves-rest', { env: { HOME: first.home } });
        await movedAll(docs, 'Kept');
        await rest.program.stop();
        await waitFor(() => programPid({ home: first.home }) === null, { timeout: 20_000, what: 'the program to end' });
        const files = markdownFiles(docs).filter((n) => n.startsWith('Kept ')).length;
        assert.equal(files, kScripts, `${files} files for ${kScripts} scripts`);
        // The replaced database holds no preferences: the checks go through the bridge.
        const last = await launch('moves-after-kills', { again: first });
        await waitForPhase(last.session, 'ready', 120_000);
        await assertOneFileAndRowEach(last.session, docs, 'Kept');
        await last.stop();
      },
    );

    await step('the move runs off the window thread, and a quit during it ends between two files', async () => {
      writePlainDatabase(join(data, 'velmora.sqlite'), legacyScripts('Quit', kScripts));
      const run = await launch('moves-quit', { again: first });
      await waitFor(() => markdownFiles(docs).some((n) => n.startsWith('Quit ')), {
        timeout: 60_000,
        interval: 20,
        what: 'the move to begin',
      });
      // The window answers while the move goes on (a move on its thread would hold it for its length).
      await run.session.setTimeouts({ script: 5_000, implicit: 0 });
      assert.equal(await run.session.execute('return 1 + 1;'), 2);
      const moving = markdownFiles(docs).filter((n) => n.startsWith('Quit ')).length;
      assert.ok(moving < kScripts, `the move was over (${moving} files) before the window was asked`);
      const pid = programPid(run);
      process.kill(pid, 'SIGTERM');
      await waitFor(() => programPid(run) === null, { timeout: 20_000, what: 'the program to end after the quit' });
      const stopped = markdownFiles(docs).filter((n) => n.startsWith('Quit ')).length;
      assert.ok(stopped < kScripts, `the quit waited for the whole move (${stopped} files)`);
      assert.deepEqual(
        readdirSync(docs).filter((n) => n.endsWith('.saving')),
        [],
        'a file was cut short',
      );
      await run.stop();
      const next = await launch('moves-after-quit', { again: first });
      await waitForPhase(next.session, 'ready', 120_000);
      await assertOneFileAndRowEach(next.session, docs, 'Quit');
      await next.stop();
    });

    await step(
      'a library over 64 MiB with one damaged page: locked data, start over offered, commands answer data_locked',
      async () => {
        // The other users' preferences make the size; one script sits on the scripts table's page.
        const filler = 'x'.repeat(1 << 20);
        const rows = Array.from(
          { length: 70 },
          (_, i) => `INSERT INTO prefs (user_id, data) VALUES ('other-${i}', '${filler}');`,
        );
        rows.push(legacyScripts('Large', 1));
        writePlainDatabase(join(data, 'velmora.sqlite'), rows.join('\n'));
        const encrypting = await launch('moves-large', { again: first });
        await waitForPhase(encrypting.session, 'ready', 120_000);
        assert.equal(await invoke(encrypting.session, 'startup_status'), null);
        // So that the next start goes to the home page, whose listing meets the damage.
        await markWelcomeSeen(encrypting.session);
        await encrypting.stop();
        const db = join(data, 'velmora.sqlite');
        const bytes = readFileSync(db);
        assert.ok(bytes.length > 64 * 1024 * 1024, `a library of ${bytes.length} bytes`);
        // Page 2 is the scripts table's first page.
        bytes[4096 + 200] ^= 0x5a;
        writeFileSync(db, bytes);
        const damaged = await launch('moves-large-damaged', { again: first });
        const s = damaged.session;
        const lang = await s.execute('return document.documentElement.lang;');
        await s.waitByText('button', catalogTexts(lang).common('startup.data_locked.start_over'));
        assert.equal(await invoke(s, 'startup_status'), 'data_locked');
        assert.equal((await answer(s, 'scripts_list', { query: '' })).error, 'data_locked');
        await damaged.stop();
      },
    );
  },
  { timeout: 280_000 },
);
