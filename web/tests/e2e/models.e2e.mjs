// Speech models in the real program against the local download host (tools/download-host), which
// this suite starts with generated model files and whose digests it hands to the program through
// the loopback-only override: the models section opens from the reading page's download button, a
// download shows its progress moving, is cancelled, resumed and finished, the model shows
// installed and is removed again; a host that stops sending gives the "network" text after 30 s.
//   node tests/e2e/models.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { startDownloadHost } from './lib/download-host.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { sessionDir } from './lib/program.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { waitFor } from './lib/webdriver.mjs';

// Slow enough to watch the bar move and to cancel half-way, quick enough for the suite.
const kRate = 1_000_000;
const kModelBytes = 4_000_000;

// Deterministic bytes standing in for a model file.
function fileBytes(n, seed) {
  const out = Buffer.alloc(n);
  let x = seed >>> 0;
  for (let i = 0; i < n; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

function hostFiles() {
  return {
    'fastconformer-es': {
      'model.int8.onnx': fileBytes(kModelBytes, 1),
      'tokens.txt': Buffer.from('<blk> 0\n\u2581word 1\n'),
    },
    'parakeet-v3': {
      'encoder.int8.onnx': fileBytes(500_000, 2),
      'decoder.int8.onnx': fileBytes(1000, 3),
      'joiner.int8.onnx': fileBytes(1000, 4),
      'tokens.txt': Buffer.from('<blk> 0\n'),
    },
  };
}

const row = (id) => `[data-model="${id}"]`;

// Pictures for the reader of the log; a busy machine that cannot take one in time fails nothing.
async function picture(s, name) {
  try {
    saveScreenshot(name, await s.screenshot());
  } catch (e) {
    console.log(`no picture ${name}: ${e.message}`);
  }
}

async function rowState(s, id) {
  return s.execute('const r = document.querySelector(arguments[0]); return r ? r.dataset.state : null;', [row(id)]);
}

async function percentShown(s, id) {
  return s.execute('const p = document.querySelector(arguments[0] + " progress"); return p ? Number(p.value) : null;', [
    row(id),
  ]);
}

async function clickRowAction(s, id) {
  await (await s.waitFind(`${row(id)} .vk-list-actions button`)).click();
}

const work = mkdtempSync(join(sessionDir(), 'e2e-models-host.'));
const host = await startDownloadHost(work, hostFiles(), { rate: kRate, stall: ['parakeet-v3'] });

await runSuite(
  'models e2e',
  async ({ launch, step }) => {
    const app = await launch('models', { env: host.env });
    const s = app.session;
    await step('signs in and passes the gates', () => signInAndPassGates(s));
    await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));
    const t = await pageTexts(s);

    await step("the reading page's download button opens the models section", async () => {
      await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-reading"]')).click();
      await (await s.waitByText('button', t.app('reading.downloadModel'))).click();
      await s.waitFind(`${row('fastconformer-es')}[data-state="missing"]`);
      await s.waitByText('p', t.app('settings.modelsNote'));
    });

    await step('a download shows its progress moving, and cancelling it keeps what came', async () => {
      await clickRowAction(s, 'fastconformer-es');
      await waitFor(async () => (await percentShown(s, 'fastconformer-es')) >= 10, {
        timeout: 30_000,
        what: 'progress of 10 %',
      });
      const first = await percentShown(s, 'fastconformer-es');
      await waitFor(async () => (await percentShown(s, 'fastconformer-es')) > first, {
        timeout: 30_000,
        what: 'the progress moving',
      });
      await picture(s, 'models-downloading.png');
      await clickRowAction(s, 'fastconformer-es');
      await waitFor(async () => (await rowState(s, 'fastconformer-es')) === 'partial', {
        timeout: 30_000,
        what: 'the model partly downloaded',
      });
      assert.equal((await s.findAll('.qx-models .vk-alert')).length, 0, 'a cancellation shows no error');
    });

    await step('resuming finishes the download and the model shows installed', async () => {
      await clickRowAction(s, 'fastconformer-es');
      await waitFor(async () => (await rowState(s, 'fastconformer-es')) === 'installed', {
        timeout: 60_000,
        what: 'the model installed',
      });
      const meta = await s.execute('return document.querySelector(arguments[0] + " .qx-model-meta").textContent;', [
        row('fastconformer-es'),
      ]);
      assert.ok(meta.endsWith(t.app('models.state.installed')), meta);
      await picture(s, 'models-installed.png');
    });

    await step('removing runs at once and the model is gone', async () => {
      await clickRowAction(s, 'fastconformer-es');
      await waitFor(async () => (await rowState(s, 'fastconformer-es')) === 'missing', { what: 'the model removed' });
    });

    await step('a host that stops sending gives the network text after 30 s', async () => {
      await clickRowAction(s, 'parakeet-v3');
      await waitFor(async () => (await rowState(s, 'parakeet-v3')) === 'downloading', {
        what: 'the stalled download running',
      });
      await s.waitByText('p', t.app('models.error.network'), { timeout: 60_000 });
      // What came before the host stopped is kept for the next attempt.
      await waitFor(async () => (await rowState(s, 'parakeet-v3')) === 'partial', {
        what: 'the stalled download kept as partial',
      });
      await picture(s, 'models-network.png');
      // The program still answers at once: the stalled transfer held nothing but its own task.
      const listed = await invoke(s, 'model_list');
      assert.equal(listed.find((m) => m.id === 'parakeet-v3').downloading, false);
    });
  },
  { timeout: 280_000 },
);
