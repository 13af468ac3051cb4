// A documents folder of 10,000 scripts in the real program: while the first listing that sees them
// reads every file, the main window answers other calls and keeps drawing frames (a
// requestAnimationFrame counter on the page moves on during the call), and the listing then holds
// every script.
//   node tests/e2e/large-library.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { signInAndPassGates } from './lib/gates.mjs';
import { runSuite } from './lib/suite.mjs';

const kDocuments = 10_000;
// Frames drawn after a later call was answered and before the listing was: the window answered and
// drew while the listing still ran. A listing on the window's own thread answers first, with none.
const kFramesWhileListing = 3;

// Sends the listing, then a trivial call; counts the frames from the trivial call's answer to the
// listing's answer.
const LIST_WHILE_COUNTING = `const [done] = arguments;
const shell = window.__vqBridge;
const bridge = window.__VQ__ || (shell && { invoke: (n, a) => shell.invoke(n, a) });
let frames = 0;
let pending = true;
let framesAtProbe = null;
const tick = () => { if (!pending) return; frames += 1; requestAnimationFrame(tick); };
requestAnimationFrame(tick);
bridge.invoke('scripts_list', { query: '' }).then(
  (list) => {
    pending = false;
    done({ ok: true, probeFirst: framesAtProbe !== null, frames: framesAtProbe === null ? 0 : frames - framesAtProbe, listed: list.length });
  },
  (e) => { pending = false; done({ ok: false, error: String((e && e.message) || e) }); },
);
bridge.invoke('startup_status', {}).then(() => { if (pending) framesAtProbe = frames; });`;

function writeLibrary(dir) {
  mkdirSync(dir, { recursive: true });
  const body = Array.from(
    { length: 24 },
    (_, i) => `Line ${i + 1} of a script that is read aloud at a steady pace.`,
  ).join('\n');
  for (let i = 0; i < kDocuments; i += 1)
    writeFileSync(join(dir, `Talk ${String(i).padStart(5, '0')}.md`), `# Talk ${i}\n\n${body}\n`);
}

await runSuite('large library e2e', async ({ launch, step }) => {
  const app = await launch('large-library');
  const s = app.session;

  await step('signs in and passes the gates', () => signInAndPassGates(s));

  // Scripts the program itself put there (the sample) are listed too.
  const before = await step(`${kDocuments} scripts are put in the documents folder`, async () => {
    const listed = (await invoke(s, 'scripts_list', { query: '' })).length;
    writeLibrary((await invoke(s, 'documents_info')).dir);
    return listed;
  });

  await step('the window keeps drawing while the first listing reads them all', async () => {
    const reply = await s.executeAsync(LIST_WHILE_COUNTING, []);
    assert.equal(reply.ok, true, reply.error);
    assert.equal(reply.listed, before + kDocuments);
    assert.ok(reply.probeFirst, 'a call sent after the listing was answered only after it');
    assert.ok(reply.frames >= kFramesWhileListing, `${reply.frames} frames drawn during the listing`);
    console.log(`# ${reply.frames} frames drawn while ${reply.listed} scripts were listed`);
  });

  await step('a search that matches nothing answers an empty list', async () => {
    assert.deepEqual(await invoke(s, 'scripts_list', { query: 'no script says this' }), []);
    const found = await invoke(s, 'scripts_list', { query: 'TALK 01234' });
    assert.deepEqual(
      found.map((x) => x.title),
      ['Talk 01234'],
    );
  });
});
