// Quitting the real program while long work runs: four model downloads and an update's installer
// from a host that stops sending leave the other commands answering, and quitting (SIGTERM, as
// when the desktop session ends) cancels them, keeps what came for a resume and ends the process
// within 5 s with nothing left running. So does quitting while an assistant job waits on a model
// server that never answers its chat, and the server ends with it.
//   node tests/e2e/ending.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { startDownloadHost, startUpdateHost } from './lib/download-host.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { buildDir, programBinary, programPid, sessionDir } from './lib/program.mjs';
import { runSuite } from './lib/suite.mjs';
import { waitFor } from './lib/webdriver.mjs';

// Four models, one file each past the host's 64 KiB stall, so every transfer hangs mid-body.
const kStalled = ['fastconformer-es', 'fastconformer-en', 'parakeet-v3', 'gemma-4-e2b'];
const kChatModel = 'gemma-4-e2b';
const kChatFile = 'gemma-4-E2B_q4_0-it.gguf';
const bytes = (n, fill) => Buffer.alloc(n, fill);
function hostFiles() {
  return {
    'fastconformer-es': { 'model.int8.onnx': bytes(400_000, 1), 'tokens.txt': bytes(10, 2) },
    'fastconformer-en': { 'model.int8.onnx': bytes(400_000, 3), 'tokens.txt': bytes(10, 4) },
    'parakeet-v3': {
      'encoder.int8.onnx': bytes(400_000, 5),
      'decoder.int8.onnx': bytes(10, 6),
      'joiner.int8.onnx': bytes(10, 7),
      'tokens.txt': bytes(10, 8),
    },
    [kChatModel]: { [kChatFile]: bytes(400_000, 9) },
  };
}
// 15 GiB and no graphics card: the smaller assistant model is allowed.
const kRam = { VELMORA_QUILEX_MODEL_RAM: String(15 * 2 ** 30) };
// The exit's own line when something it let run was still running at its end.
const kLeftRunning = 'ending without cleanup';

// Starts a command from the page without waiting for its answer.
const FIRE = `const [name, args] = arguments; window.__VQ__.invoke(name, args).catch(() => undefined);`;

async function quitWithin5s(app, what) {
  const pid = programPid(app);
  assert.ok(pid, 'the program process');
  const asked = Date.now();
  process.kill(pid, 'SIGTERM');
  await waitFor(() => programPid(app) === null, { timeout: 5_000, interval: 50, what: 'the program to end' });
  console.log(`quit to process end with ${what}: ${Date.now() - asked} ms`);
  // The exit ended what it cancelled instead of leaving it behind.
  assert.ok(!app.log().includes(kLeftRunning), `the exit left work running:\n${app.log()}`);
}

// A copy of the program whose resource folder holds, as its model server, one that answers its
// health checks and never a chat: it writes the address of the chat it was asked into `marker`.
function programWithSilentServer(dir, marker) {
  const binary = join(dir, 'velmora-quilex');
  mkdirSync(join(dir, 'resources', 'llama'), { recursive: true });
  try {
    linkSync(programBinary(), binary);
  } catch {
    copyFileSync(programBinary(), binary);
    chmodSync(binary, 0o755);
  }
  const server = join(dir, 'resources', 'llama', 'llama-server');
  writeFileSync(
    server,
    `#!/usr/bin/env node
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
require('node:http').createServer((req, res) => {
  if (req.url === '/health') return res.end('{"status":"ok"}');
  require('node:fs').writeFileSync(${JSON.stringify(marker)}, req.url);
}).listen(port, '127.0.0.1');
`,
  );
  chmodSync(server, 0o755);
  return { binary, server };
}

const work = mkdtempSync(join(sessionDir(), 'e2e-ending-host.'));
const host = await startDownloadHost(join(work, 'stalled'), hostFiles(), { stall: kStalled });
const updates = await startUpdateHost(join(work, 'updates'), join(work, 'installer-ran'), { stall: true });
updates.publish('9.0.0');

await runSuite(
  'ending e2e',
  async ({ launch, step }) => {
    const app = await launch('ending', { env: { ...host.env, ...updates.env, ...kRam } });
    const s = app.session;
    await step('signs in and passes the gates', () => signInAndPassGates(s));
    await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));

    await step(
      'four downloads and the installer from a host that stops sending leave the other commands answering',
      async () => {
        for (const id of kStalled) await s.execute(FIRE, ['model_download', { id }]);
        await invoke(s, 'update_check');
        await waitFor(
          async () =>
            (await invoke(s, 'model_list')).filter((m) => kStalled.includes(m.id) && m.downloading).length === 4,
          { timeout: 30_000, what: 'four downloads running' },
        );
        await waitFor(async () => (await invoke(s, 'update_status')).state === 'downloading', {
          timeout: 30_000,
          what: 'the installer downloading',
        });
        // Each would wait for a free worker, for good, if the transfers held the workers; an answer
        // that is a failure is an answer all the same.
        for (const name of ['account_refresh', 'feedback_list']) await invoke(s, name).catch(() => undefined);
      },
    );

    await step('quitting cancels them and the process is gone within 5 s', async () => {
      await quitWithin5s(app, 'four model downloads and the installer download running');
      // What came stays for a resume.
      const parts = readdirSync(app.home, { recursive: true }).filter((f) =>
        String(f).endsWith('model.int8.onnx.part'),
      );
      assert.equal(parts.length, 2, `part files kept: ${parts.join(', ')}`);
      for (const part of parts) assert.ok(readFileSync(join(app.home, String(part))).length > 0, part);
      assert.ok(!existsSync(join(work, 'installer-ran')), 'no installer started');
    });

    const chatAsked = join(work, 'chat-asked');
    const silent = programWithSilentServer(join(work, 'silent'), chatAsked);
    const chatHost = await startDownloadHost(join(work, 'chat'), {
      [kChatModel]: { [kChatFile]: readFileSync(join(buildDir(), 'test-models', 'tiny-chat', 'tiny-chat.gguf')) },
    });
    const assistant = await launch('ending-assistant', { env: { ...chatHost.env, ...kRam }, binary: silent.binary });
    const a = assistant.session;
    await step('signs in again, and the assistant model is installed', async () => {
      await signInAndPassGates(a);
      await acknowledgeDocumentsNotice(a);
      await invoke(a, 'model_download', { id: kChatModel });
      await waitFor(
        async () => (await invoke(a, 'model_list')).find((m) => m.id === kChatModel)?.status.state === 'installed',
        {
          timeout: 60_000,
          what: 'the assistant model installed',
        },
      );
    });

    await step('quitting while an assistant job waits on its model server ends both within 5 s', async () => {
      await a.execute(FIRE, [
        'assistant_run',
        { task: 'simplify', text: 'We will utilize the feedback to refine the layout.', ratioPermille: null },
      ]);
      await waitFor(() => existsSync(chatAsked), {
        timeout: 60_000,
        what: 'the job to ask the model server for its chat',
      });
      await quitWithin5s(assistant, 'an assistant job waiting on its model server');
      const servers = readdirSync('/proc')
        .filter((p) => /^\d+$/.test(p))
        .filter((p) => {
          try {
            return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(silent.server);
          } catch {
            return false;
          }
        });
      assert.deepEqual(servers, [], 'the model server ended with the program');
      chatHost.stop();
    });
  },
  { timeout: 280_000 },
);
