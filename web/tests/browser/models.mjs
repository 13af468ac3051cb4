// Browser tests of the models section (mounted on its own from models-entry/, built here with the
// page's Vite config): both lists in both languages, the plan's three states, live progress,
// failures and removal with confirmation.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { servePage } from './page-server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '..', '..');

let entryOrigin = null;
async function modelsEntry() {
  if (entryOrigin) return entryOrigin;
  const { build } = await import('vite');
  const dist = mkdtempSync(join(tmpdir(), 'vq-models-'));
  await build({
    configFile: join(web, 'vite.config.ts'),
    root: join(here, 'models-entry'),
    logLevel: 'warn',
    build: { outDir: dist, emptyOutDir: true },
  });
  entryOrigin = (await servePage(dist)).origin;
  return entryOrigin;
}

const GiB = 2 ** 30;
const nemo = 'exported to ONNX by the sherpa-onnx project';
const entry = (id, tier, language, totalBytes, state, credit) => ({
  id,
  language,
  tier,
  totalBytes,
  status: { state },
  downloading: false,
  credit,
});
const catalogue = (over = {}) =>
  [
    entry(
      'fastconformer-es',
      'live',
      'es',
      131_663_316,
      'missing',
      `NVIDIA stt_es_fastconformer_hybrid_large_pc, CC-BY-4.0, ${nemo}`,
    ),
    entry(
      'fastconformer-en',
      'live',
      'en',
      131_663_924,
      'unavailable',
      `NVIDIA stt_en_fastconformer_hybrid_large_pc, CC-BY-4.0, ${nemo}`,
    ),
    entry('parakeet-v3', 'accurate', null, 670_478_772, 'installed', `NVIDIA parakeet-tdt-0.6b-v3, CC-BY-4.0, ${nemo}`),
    entry(
      'gemma-4-e2b',
      'assistant',
      null,
      3_349_516_256,
      'partial',
      'Google Gemma 4 QAT q4_0 (GGUF), Apache-2.0, published by Google on Hugging Face',
    ),
    entry(
      'gemma-4-e4b',
      'assistant',
      null,
      5_154_941_280,
      'missing',
      'Google Gemma 4 QAT q4_0 (GGUF), Apache-2.0, published by Google on Hugging Face',
    ),
  ].map((e) => ({ ...e, ...(over[e.id] ?? {}) }));
const plans = {
  both: {
    hardware: { ramBytes: 32 * GiB, gpus: [{ name: 'Radeon RX 7800', vramBytes: 16 * GiB }] },
    disabled: null,
    recommended: 'gemma-4-e2b',
    allowed: ['gemma-4-e2b', 'gemma-4-e4b'],
    gpu: null,
  },
  basic: {
    hardware: { ramBytes: 16 * GiB, gpus: [] },
    disabled: null,
    recommended: 'gemma-4-e2b',
    allowed: ['gemma-4-e2b'],
    gpu: null,
  },
  none: {
    hardware: { ramBytes: 8 * GiB, gpus: [] },
    disabled: 'not_enough_ram',
    recommended: null,
    allowed: [],
    gpu: null,
  },
};

export function register({ test, openPage, calls, outDir }) {
  const openEntry = async (answers, locale = 'es', failures = {}) => {
    const base = await modelsEntry();
    return openPage(
      `?locale=${locale}`,
      { answers, failures },
      { languages: [locale === 'es' ? 'es-ES' : 'en-US'], base },
    );
  };
  const rows = (page) =>
    page
      .locator('.qx-model-row')
      .evaluateAll((els) =>
        els.map(
          (e) =>
            `${e.dataset.model}: ${e.querySelector('.qx-model-meta').textContent.replace(/\s+/g, ' ').trim()} [${[...e.querySelectorAll('.vk-list-actions button')].map((b) => b.textContent.trim()).join(', ')}]`,
        ),
      );

  test('models section in Spanish: both lists, every state, a graphics card the assistant does not use', async () => {
    const { page, context, outside, errors } = await openEntry({ model_list: catalogue(), ai_plan: plans.both });
    await page.getByRole('heading', { name: 'Modelos de voz' }).waitFor();
    await page
      .getByText(
        'Tu equipo: 32,0 GB de memoria. Tarjeta gráfica usada: ninguna (el asistente funciona con el procesador).',
      )
      .waitFor();
    await page.getByText('Los modelos funcionan en este equipo y se verifican antes de usarse.').waitFor();
    assert.deepEqual(await rows(page), [
      'fastconformer-es: 132 MB · No descargado [Descargar]',
      'fastconformer-en: 132 MB · No disponible en esta versión []',
      'parakeet-v3: 671 MB · Instalado [Quitar]',
      'gemma-4-e2b: 3350 MB · Descarga incompleta [Reanudar]',
      'gemma-4-e4b: 5155 MB · No descargado [Descargar]',
    ]);
    assert.equal(await page.locator('[data-model="gemma-4-e2b"]').getByText('Recomendado').count(), 1);
    assert.equal(await page.locator('[data-model="gemma-4-e4b"]').getByText('Recomendado').count(), 0);
    await page.locator('[data-model="parakeet-v3"]').getByRole('button', { name: 'Créditos' }).hover();
    await page.getByText('NVIDIA parakeet-tdt-0.6b-v3, CC-BY-4.0', { exact: false }).waitFor();
    await page.screenshot({ path: join(outDir, 'models-es.png'), fullPage: true });
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('models section in English: a plan without graphics card, and one without enough memory', async () => {
    {
      const { page, context, errors } = await openEntry({ model_list: catalogue(), ai_plan: plans.basic }, 'en');
      await page
        .getByText('Your computer: 16.0 GB of memory. Video card used: none (the assistant runs on the processor).')
        .waitFor();
      assert.deepEqual((await rows(page)).slice(3), ['gemma-4-e2b: 3350 MB · Incomplete download [Resume]']);
      assert.equal(await page.getByText('less than 15 GB', { exact: false }).count(), 0);
      assert.deepEqual(errors, []);
      await context.close();
    }
    const { page, context, errors } = await openEntry({ model_list: catalogue(), ai_plan: plans.none }, 'en');
    await page.getByText('This computer has less than 15 GB of memory, which the assistant needs to run.').waitFor();
    await page
      .getByText('Your computer: 8.0 GB of memory. Video card used: none (the assistant runs on the processor).')
      .waitFor();
    assert.deepEqual(await rows(page), [
      'fastconformer-es: 132 MB · Not downloaded [Download]',
      'fastconformer-en: 132 MB · Not available in this version []',
      'parakeet-v3: 671 MB · Installed [Remove]',
    ]);
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: join(outDir, 'models-en-no-memory.png'), fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('models section: progress moves, cancel shows nothing, failures show their text, removal runs at once', async () => {
    const { page, context, errors } = await openEntry(
      { model_list: catalogue(), ai_plan: plans.both, model_cancel: null, model_remove: null },
      'es',
      { model_download: 'canceled' },
    );
    await page.getByRole('heading', { name: 'Modelos de voz' }).waitFor();
    // The download stays pending while progress arrives: a promise the test never settles.
    await page.evaluate(() => {
      const invoke = window.__VQ__.invoke;
      window.__VQ__.invoke = (name, args) => {
        if (name === 'model_download' && args.id === 'fastconformer-es') {
          window.__calls.push({ name, args });
          return new Promise((_, reject) => {
            window.__finishDownload = reject;
          });
        }
        return invoke(name, args);
      };
    });
    const es = page.locator('[data-model="fastconformer-es"]');
    await es.getByRole('button', { name: 'Descargar' }).click();
    await es.getByText('Descargando 0%').waitFor();
    await page.evaluate(() =>
      window.__emit('model-progress', { id: 'fastconformer-es', downloaded: 52_665_326, total: 131_663_316 }),
    );
    await es.getByText('Descargando 39%').waitFor();
    // The meta line is the one progress text.
    assert.equal(await es.getByText('MB de', { exact: false }).count(), 0);
    assert.equal(await es.locator('progress').getAttribute('value'), '39');
    // Progress of a model of the other list changes nothing here.
    await page.evaluate(() =>
      window.__emit('model-progress', { id: 'gemma-4-e4b', downloaded: 5_000_000_000, total: 5_154_941_280 }),
    );
    await page.screenshot({ path: join(outDir, 'models-progress-es.png'), fullPage: true });
    assert.equal(
      await page.locator('[data-model="gemma-4-e4b"]').getByText('Descargando', { exact: false }).count(),
      0,
    );

    await es.getByRole('button', { name: 'Cancelar' }).click();
    assert.deepEqual((await calls(page, 'model_cancel')).at(-1).args, { id: 'fastconformer-es' });
    await page.evaluate(
      (list) => window.__setAnswer('model_list', list),
      catalogue({ 'fastconformer-es': { status: { state: 'partial', bytes: 52_665_326 } } }),
    );
    await page.evaluate(() => window.__finishDownload('canceled'));
    await es.getByRole('button', { name: 'Reanudar' }).waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);

    for (const [code, text] of [
      ['network', 'Se cortó la conexión. Inténtalo de nuevo: la descarga sigue donde se quedó.'],
      ['checksum', 'El archivo descargado no coincidía con el esperado y se borró. Inténtalo de nuevo.'],
      ['disk', 'No se pudo escribir en el disco. Comprueba el espacio libre.'],
      ['busy', 'Ese modelo ya se está descargando.'],
      ['unsupported', 'Este modelo no es compatible con tu equipo.'],
      ['something else', 'Algo falló con los modelos. Inténtalo de nuevo.'],
    ]) {
      await page.evaluate((c) => window.__setFailure('model_download', c), code);
      await page.locator('[data-model="gemma-4-e2b"]').getByRole('button', { name: 'Reanudar' }).click();
      await page.getByText(text).waitFor();
    }

    // Remove runs at once: no question first.
    const parakeet = page.locator('[data-model="parakeet-v3"]');
    await page.evaluate(
      (list) => window.__setAnswer('model_list', list),
      catalogue({ 'parakeet-v3': { status: { state: 'missing' } } }),
    );
    await parakeet.getByRole('button', { name: 'Quitar' }).click();
    await parakeet.getByRole('button', { name: 'Descargar' }).waitFor();
    assert.equal(await page.locator('dialog[open]').count(), 0);
    assert.deepEqual((await calls(page, 'model_remove')).at(-1).args, { id: 'parakeet-v3' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('models section: a list that cannot be read shows only the unknown error', async () => {
    const { page, context } = await openEntry({ model_list: catalogue() }, 'en', {
      ai_plan: 'poisoned lock: another task failed inside',
    });
    await page.getByText('Something went wrong with the models. Try again.').waitFor();
    await page.locator('[data-model="fastconformer-es"]').waitFor();
    assert.equal(await page.locator('[data-model^="gemma"]').count(), 0);
    await context.close();
  });
}
