// The real program with its own files damaged or replaced from outside: FIFOs and links in place of
// documents.json, the account cache and a model's ".part" file answer with an error instead of a
// hang and touch nothing outside the folders; a second desktop session (another runtime folder) on
// the same data folder is turned away; FIFOs and links planted as the database or crash.log give
// "data_unavailable" or a crash that ends; killed writes' temporaries go at the next start; a file
// name near the length limit saves; one damaged page of the database gives the locked-data
// screen, whose start over sets the file aside; a host that drips its head a byte or a line at a time
// cannot hold a download past a cancel.
//   node tests/e2e/hostile-files.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { answer, invoke } from './lib/bridge.mjs';
import { startDownloadHost } from './lib/download-host.mjs';
import { signInAndPassGates, waitForHome } from './lib/gates.mjs';
import { buildDir, programPid, sessionDir } from './lib/program.mjs';
import { runSuite } from './lib/suite.mjs';
import { catalogTexts } from './lib/texts.mjs';
import { waitFor } from './lib/webdriver.mjs';

const kModel = 'fastconformer-es';
const modelBytes = Buffer.alloc(4_000_000, 7);

const mkfifo = (path) => {
  rmSync(path, { force: true });
  const r = spawnSync('mkfifo', [path]);
  assert.equal(r.status, 0, `mkfifo ${path}`);
};
const isFifo = (path) => lstatSync(path).isFIFO();
const digest = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

// Every file of a folder tree with its size and modification time.
function snapshot(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      const st = lstatSync(p);
      out[p] = `${st.size}:${st.mtimeMs}`;
      if (e.isDirectory()) walk(p);
    }
  };
  walk(dir);
  return out;
}

function findFile(dir, suffix) {
  for (const e of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (e.name.endsWith(suffix)) return join(e.parentPath ?? e.path, e.name);
  }
  return null;
}

// A second model, for the host that drips header lines.
const kLineModel = 'parakeet-v3';
const hostFiles = {
  [kModel]: { 'model.int8.onnx': modelBytes, 'tokens.txt': Buffer.from('<blk> 0\n') },
  [kLineModel]: {
    'encoder.int8.onnx': Buffer.alloc(1000, 2),
    'decoder.int8.onnx': Buffer.alloc(1000, 3),
    'joiner.int8.onnx': Buffer.alloc(1000, 4),
    'tokens.txt': Buffer.from('<blk> 0\n'),
  },
};

const work = mkdtempSync(join(sessionDir(), 'e2e-hostile-host.'));
const host = await startDownloadHost(work, hostFiles, { rate: 1_000_000 });

await runSuite(
  'hostile files e2e',
  async ({ launch, step }) => {
    const first = await launch('hostile-first', { env: host.env });
    const data = first.dataDir;
    const models = join(first.home, '.local', 'share', 'Velmora', 'Common', 'models');
    await step('signs in; the account cache and documents.json are written', async () => {
      await signInAndPassGates(first.session);
      await waitFor(() => existsSync(join(data, 'account-cache.json')), { what: 'the account cache' });
    });

    await step(
      'a FIFO and then a link in place of the account cache: the refresh answers, nothing is written through',
      async () => {
        const cache = join(data, 'account-cache.json');
        const outside = join(first.home, 'user-file.json');
        writeFileSync(outside, readFileSync(cache));
        const before = digest(outside);
        mkfifo(cache);
        assert.equal((await answer(first.session, 'account_refresh')).value.phase, 'ready');
        assert.ok(lstatSync(cache).isFile(), 'the FIFO is replaced by the cache');
        rmSync(cache);
        symlinkSync(outside, cache);
        assert.equal((await answer(first.session, 'account_refresh')).value.phase, 'ready');
        assert.ok(lstatSync(cache).isFile(), 'the link is replaced by the cache');
        assert.equal(digest(outside), before, 'the file behind the link is unchanged');
      },
    );

    await step(
      'a FIFO and then a link in place of a ".part" file: the download fails with "disk" at once',
      async () => {
        const s = first.session;
        const pending = answer(s, 'model_download', { id: kModel });
        const part = await waitFor(() => existsSync(models) && findFile(models, 'model.int8.onnx.part'), {
          what: 'the .part file',
        });
        await invoke(s, 'model_cancel', { id: kModel });
        assert.equal((await pending).error, 'canceled');
        mkfifo(part);
        assert.equal((await answer(s, 'model_download', { id: kModel })).error, 'disk');
        assert.ok(isFifo(part));
        const outside = join(first.home, 'user-10000.bin');
        writeFileSync(outside, Buffer.alloc(10_000, 1));
        rmSync(part);
        symlinkSync(outside, part);
        assert.equal((await answer(s, 'model_download', { id: kModel })).error, 'disk');
        assert.equal(lstatSync(outside).size, 10_000, 'the file behind the link did not grow');
        rmSync(part);
        const listed = await invoke(s, 'model_list');
        assert.equal(listed.find((m) => m.id === kModel).downloading, false);
      },
    );

    await step('a second desktop session on the same data folder says so and ends, touching nothing', async () => {
      const run = join(first.work, 'other-run');
      mkdirSync(run, { mode: 0o700 });
      const before = snapshot(data);
      const env = { ...process.env, HOME: first.home, XDG_RUNTIME_DIR: run, WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
      const r = spawnSync(join(buildDir(), 'app', 'shell', 'velmora-quilex'), [], {
        env,
        encoding: 'utf8',
        timeout: 30_000,
      });
      assert.equal(r.status, 1, `exit status ${r.status} ${r.signal ?? ''}\n${r.stderr}`);
      assert.match(r.stderr, /the data is in use by another session/);
      assert.deepEqual(snapshot(data), before);
    });
    await first.stop();

    await step('a FIFO in place of documents.json: the next start shows its home page', async () => {
      mkfifo(join(data, 'documents.json'));
      const again = await launch('hostile-fifo-settings', { again: first, env: host.env });
      await waitForHome(again.session, 60_000);
      assert.equal(await invoke(again.session, 'startup_status'), null);
      await again.stop();
      rmSync(join(data, 'documents.json'));
    });

    await step(
      'a FIFO and then a dangling link in place of the database: the start says the data cannot be read',
      async () => {
        const db = join(data, 'velmora.sqlite');
        const kept = join(first.work, 'velmora.sqlite.kept');
        renameSync(db, kept);
        const target = join(first.home, 'planted-database');
        for (const plant of ['fifo', 'link']) {
          if (plant === 'fifo') mkfifo(db);
          else symlinkSync(target, db);
          const planted = await launch(`hostile-database-${plant}`, { again: first, env: host.env });
          assert.equal(
            await waitFor(() => invoke(planted.session, 'startup_status'), {
              timeout: 30_000,
              what: `the start-up problem (${plant})`,
            }),
            'data_unavailable',
          );
          await planted.stop();
          assert.equal(existsSync(target), false, "nothing is created at the link's target");
          rmSync(db);
        }
        renameSync(kept, db);
      },
    );

    await step('a FIFO in place of crash.log: a crash ends the process instead of hanging it', async () => {
      const log = join(data, 'crash.log');
      mkfifo(log);
      const crashing = await launch('hostile-crash-fifo', { again: first, env: host.env });
      await waitForHome(crashing.session, 60_000);
      const pid = programPid(crashing);
      assert.ok(pid, 'the program runs');
      process.kill(pid, 'SIGSEGV');
      await waitFor(() => programPid(crashing) === null, { timeout: 20_000, what: 'the crashed program to end' });
      assert.ok(isFifo(log), 'the FIFO is left as it was');
      await crashing.stop();
      rmSync(log);
    });

    await step(
      "temporaries of killed writes of the data folder's own files go at the next start; the user's stay",
      async () => {
        const ours = ['documents.json.0123456789ab.saving', 'account-cache.json.fedcba987654.saving'];
        const users = ['notes.json.0123456789ab.saving'];
        for (const n of [...ours, ...users]) writeFileSync(join(data, n), 'half');
        const again = await launch('hostile-leftovers', { again: first, env: host.env });
        await waitForHome(again.session, 60_000);
        for (const n of ours) assert.equal(existsSync(join(data, n)), false, n);
        for (const n of users) assert.equal(existsSync(join(data, n)), true, n);

        // A script whose file name is near the 255-byte limit saves under its own name.
        const docs = (await invoke(again.session, 'documents_info')).dir;
        const name = `${'a'.repeat(240)}.md`;
        writeFileSync(join(docs, name), 'placed from outside');
        const script = (await invoke(again.session, 'scripts_list', { query: '' })).find((x) =>
          x.title.startsWith('aaaa'),
        );
        assert.ok(script, 'the placed script is listed');
        const got = await invoke(again.session, 'script_get', { id: script.id });
        const saved = await answer(again.session, 'script_update', {
          id: script.id,
          title: got.title,
          body: 'saved again',
          base: got.version,
        });
        assert.equal(saved.error, undefined, `the save failed: ${saved.error}`);
        assert.equal((await invoke(again.session, 'script_get', { id: script.id })).body, 'saved again');
        assert.deepEqual(
          readdirSync(docs).filter((n) => n.endsWith('.saving')),
          [],
        );
        await again.stop();
      },
    );

    await step(
      'a host that drips its head a byte or a line at a time: a cancel ends the download within 1 s',
      async () => {
        const dripping = await startDownloadHost(mkdtempSync(join(sessionDir(), 'e2e-hostile-drip.')), hostFiles, {
          drip: { bytes: [kModel], lines: [kLineModel] },
        });
        const dripped = await launch('hostile-drip', { again: first, env: dripping.env });
        const s = dripped.session;
        for (const id of [kModel, kLineModel]) {
          const pending = answer(s, 'model_download', { id });
          // The head has begun to come and the transfer waits for more of it.
          await new Promise((resolve) => setTimeout(resolve, 2_500));
          const asked = Date.now();
          await invoke(s, 'model_cancel', { id });
          assert.equal((await pending).error, 'canceled');
          const took = Date.now() - asked;
          console.log(`# ${id}: the download ended ${took} ms after the cancel`);
          assert.ok(took < 1_000, `${id}: the download ended ${took} ms after the cancel`);
        }
        await dripped.stop();
        dripping.stop();
      },
    );

    await step('one damaged page of the database: locked data, and start over sets the file aside', async () => {
      const db = join(data, 'velmora.sqlite');
      const bytes = readFileSync(db);
      assert.ok(bytes.length >= 4 * 4096, `a database of ${bytes.length} bytes`);
      bytes[2 * 4096 + 100] ^= 0x5a;
      writeFileSync(db, bytes);
      const damaged = digest(db);
      const locked = await launch('hostile-damaged', { again: first, env: host.env });
      const s = locked.session;
      assert.equal(
        await waitFor(() => invoke(s, 'startup_status'), { timeout: 30_000, what: 'the start-up problem' }),
        'data_locked',
      );
      const lang = await s.execute('return document.documentElement.lang;');
      await s.waitByText('button', catalogTexts(lang).common('startup.data_locked.start_over'));
      // The restart that follows ends the driver's session: the answer may never come.
      await Promise.race([invoke(s, 'startup_start_over').catch(() => null), new Promise((r) => setTimeout(r, 5_000))]);
      const aside = await waitFor(() => readdirSync(data).find((n) => /^velmora\.sqlite\.unreadable-\d+$/.test(n)), {
        what: 'the file set aside',
      });
      assert.equal(digest(join(data, aside)), damaged, 'set aside as it was, never deleted');
      await locked.stop();
      const fresh = await launch('hostile-fresh', { again: first, env: host.env });
      assert.equal(await invoke(fresh.session, 'startup_status'), null);
      assert.ok(existsSync(join(data, aside)));
    });
  },
  { timeout: 280_000 },
);
