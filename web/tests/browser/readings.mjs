// Browser tests of the calibration page (through the main page) and of the readings tab with the
// coaching report (mounted on its own from readings-entry/, built here with the page's Vite config).
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { servePage } from './page-server.mjs';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '..', '..');

let entryOrigin = null;
async function readingsEntry() {
  if (entryOrigin) return entryOrigin;
  const { build } = await import('vite');
  const dist = mkdtempSync(join(tmpdir(), 'vq-readings-'));
  await build({
    configFile: join(web, 'vite.config.ts'),
    root: join(here, 'readings-entry'),
    logLevel: 'warn',
    build: { outDir: dist, emptyOutDir: true },
  });
  entryOrigin = (await servePage(dist)).origin;
  return entryOrigin;
}

// ---- fake readings of one script, newest first ----
const rows = [
  {
    id: 33,
    createdAt: 1_765_000_000,
    durationSecs: 130,
    averageWpm: 168,
    fillers: 4,
    skipped: 1,
    repeated: 1,
    matched: true,
  },
  {
    id: 32,
    createdAt: 1_764_900_000,
    durationSecs: 75,
    averageWpm: 121,
    fillers: 0,
    skipped: 0,
    repeated: 0,
    matched: false,
  },
  {
    id: 31,
    createdAt: 1_764_800_000,
    durationSecs: 100,
    averageWpm: 140,
    fillers: 2,
    skipped: 3,
    repeated: 0,
    matched: true,
  },
];
const report = (over) => ({
  durationSecs: 100,
  words: 233,
  averageWpm: 140,
  slowest: null,
  fastest: null,
  target: { low: 130, high: 160, calibrated: true },
  fillers: [],
  fillersTotal: 0,
  fillersPartial: false,
  script: 'matched',
  timed: true,
  skipped: [],
  repeated: [],
  unfinished: null,
  suggestions: [],
  ...over,
});
const reports = {
  33: report({
    durationSecs: 130,
    averageWpm: 168,
    slowest: { wpm: 120, startSecs: 65, endSecs: 95, excerpt: 'y entonces llegamos' },
    fastest: { wpm: 190, startSecs: 10, endSecs: 40, excerpt: '' },
    fillers: [
      { word: 'eh', count: 3 },
      { word: 'mm', count: 1 },
    ],
    fillersTotal: 4,
    skipped: [{ start: 40, words: 6, times: 0, excerpt: 'la parte que nadie lee nunca…' }],
    repeated: [{ start: 2, words: 5, times: 2, excerpt: 'hola a todos y bienvenidos' }],
    unfinished: { start: 200, words: 33, times: 0, excerpt: 'gracias por venir' },
    suggestions: [
      { kind: 'skipped', parts: 1 },
      { kind: 'fast', wpm: 168, high: 160 },
      { kind: 'uneven', slow: 65, fast: 10 },
      { kind: 'fillers', word: 'eh', count: 3, total: 4 },
    ],
  }),
  32: report({
    durationSecs: 75,
    averageWpm: 121,
    script: 'changed',
    timed: false,
    target: { low: 130, high: 160, calibrated: false },
  }),
  31: report({ suggestions: [{ kind: 'steady', wpm: 140 }] }),
};
const readingAnswers = (over = {}) => ({
  script_readings: rows,
  rehearsal_settings: { enabled: true, items: [] },
  rehearsal_feedback: { __byArg: 'id', values: reports, missing: 'rehearsal not found' },
  rehearsal_get: {
    id: 31,
    createdAt: rows[2].createdAt,
    durationSecs: 100,
    words: 5,
    text: 'hola a todos eh bienvenidos',
  },
  rehearsal_delete: null,
  rehearsal_set_enabled: null,
  ...over,
});
const readingsConfig = (over = {}) => ({ locale: 'es', scriptId: 7, focus: null, dialogId: 31, ...over });

export function register({ test, openPage, calls, baseAnswers, prefs, profiles, outDir }) {
  // The entry takes its props from the address.
  const openEntry = async (answers, config, languages = ['es-ES'], failures = {}) => {
    const base = await readingsEntry();
    return openPage(`?props=${encodeURIComponent(JSON.stringify(config))}`, { answers, failures }, { languages, base });
  };

  test('calibration measures the room, times the paragraph and applies the result to the profile', async () => {
    const devices = [{ id: 'pulse:usb-mic', name: 'USB mic', isDefault: true }];
    const { page, context, outside, errors } = await openPage(
      '',
      {
        answers: baseAnswers({
          prefs_get: { ...prefs, activeProfile: 11 },
          audio_devices: devices,
          audio_set_voice: null,
          audio_stop: null,
          profile_update: null,
        }),
        failures: { audio_start: 'device not found', calibration_result: 'reading too short' },
      },
      { clock: true },
    );
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByRole('button', { name: 'Calibración', exact: true }).click();
    await page.getByRole('heading', { name: 'Calibración' }).waitFor();
    await page.getByText('Última calibración: 148 palabras por minuto, ruido de la sala -60 dBFS.').waitFor();

    // A microphone that is gone has its own message, and the capture is stopped again.
    await page.getByRole('button', { name: 'Calibrar de nuevo' }).click();
    await page.getByText('No se encontró el micrófono guardado en este perfil.', { exact: false }).waitFor();
    assert.equal((await calls(page, 'audio_stop')).length, 1);

    // No level heard and "Done" pressed at once: −60 dBFS and the short time; the refusal is shown.
    await page.evaluate(() => window.__setAnswer('audio_start', 'USB mic'));
    await page.getByRole('button', { name: 'Calibrar de nuevo' }).click();
    await page.getByText('Guarda silencio: se está midiendo el ruido de tu sala.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Elige el perfil de lectura' }).isDisabled(), true);
    assert.equal(await page.locator('.qx-calibration').getByLabel('Micrófono', { exact: true }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Listo' }).count(), 0);
    await page.clock.runFor(3000);
    await page.getByText('Lee este párrafo a tu ritmo normal y pulsa «Listo».').waitFor();
    await page.getByRole('button', { name: 'Listo' }).click();
    await page.getByText('No se pudo completar: reading too short').waitFor();
    const refused = (await calls(page, 'calibration_result')).at(-1).args;
    assert.deepEqual(refused, { words: 41, millis: 0, noiseDbfs: -60, reader: profiles[0].data.reader });
    assert.equal((await calls(page, 'audio_stop')).length, 3);
    await page.getByRole('button', { name: 'Calibrar de nuevo' }).waitFor();

    // Choosing the microphone stores it in the profile; the next capture opens it.
    await page.locator('.qx-calibration').getByLabel('Micrófono', { exact: true }).selectOption('pulse:usb-mic');
    await page.evaluate((r) => window.__setAnswer('calibration_result', r), {
      calibration: { wpm: 152, noiseDbfs: -48.6 },
      speedPxS: 71,
      fontPx: 36,
      sensitivity: 52,
    });
    await page.evaluate(() => window.__emit('audio-level', { dbfs: -10, speaking: false, dropped: 0 }));
    await page.getByRole('button', { name: 'Calibrar de nuevo' }).click();
    await page.getByText('Guarda silencio: se está midiendo el ruido de tu sala.').waitFor();
    assert.deepEqual((await calls(page, 'audio_start')).at(-1).args, { deviceId: 'pulse:usb-mic' });
    assert.deepEqual((await calls(page, 'audio_set_voice')).at(-1).args, { settings: profiles[0].data.voice });
    for (const dbfs of [-50, null, -40, -45, -70])
      await page.evaluate((d) => window.__emit('audio-level', { dbfs: d, speaking: false, dropped: 0 }), dbfs);
    await page.clock.runFor(3000);
    await page.getByText('Lee este párrafo a tu ritmo normal y pulsa «Listo».').waitFor();
    await page.evaluate(() => window.__emit('audio-level', { dbfs: -5, speaking: true, dropped: 0 }));
    await page.screenshot({ path: join(outDir, 'calibration-reading-es.png'), fullPage: true });
    await page.clock.runFor(16_250);
    await page.getByRole('button', { name: 'Listo' }).click();
    await page.getByText('Tu ritmo: 152 palabras por minuto. Ruido de la sala: -49 dBFS.').waitFor();
    await page
      .getByText(
        'Sugerencia: texto de 36 px para que una frase quepa en una línea, velocidad de 71 px/s y sensibilidad 52.',
      )
      .waitFor();
    const measured = (await calls(page, 'calibration_result')).at(-1).args;
    assert.deepEqual({ millis: measured.millis, noiseDbfs: measured.noiseDbfs }, { millis: 16_250, noiseDbfs: -45 });
    await page.screenshot({ path: join(outDir, 'calibration-result-es.png'), fullPage: true });

    // Apply keeps every reader and voice setting but speed, font size and sensitivity.
    await page.getByRole('button', { name: 'Aplicar al perfil' }).click();
    await page.getByText('Calibración guardada en el perfil «Reunión».').waitFor();
    await page.clock.runFor(500);
    const stored = (await calls(page, 'profile_update')).at(-1).args;
    const data = profiles[0].data;
    assert.deepEqual(stored, {
      id: 11,
      data: {
        ...data,
        deviceId: 'pulse:usb-mic',
        calibration: { wpm: 152, noiseDbfs: -48.6 },
        reader: { ...data.reader, speedPxS: 71, fontPx: 36 },
        voice: { ...data.voice, sensitivity: 52 },
      },
    });
    await page.getByText('Última calibración: 152 palabras por minuto, ruido de la sala -49 dBFS.').waitFor();

    // By keyboard on a short window: each step's first button takes the focus, and the paragraph
    // to read comes into view with it.
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.getByRole('button', { name: 'Calibrar de nuevo' }).focus();
    await page.keyboard.press('Enter');
    await page.getByText('Guarda silencio: se está midiendo el ruido de tu sala.').waitFor();
    const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? '');
    assert.equal(await focusedText(), 'Cancelar');
    await page.evaluate(() => window.__emit('audio-level', { dbfs: -50, speaking: false, dropped: 0 }));
    await page.clock.runFor(3000);
    await page.getByText('Lee este párrafo a tu ritmo normal y pulsa «Listo».').waitFor();
    assert.equal(await focusedText(), 'Listo');
    assert.equal(
      await page.locator('.qx-calibration-paragraph').evaluate((el) => {
        let box = el.parentElement;
        while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
        const r = el.getBoundingClientRect();
        const view = box ? box.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
        return r.top >= view.top && r.bottom <= view.bottom;
      }),
      true,
    );
    await page.clock.runFor(16_250);
    await page.keyboard.press('Enter');
    await page.getByText('Tu ritmo: 152 palabras por minuto.', { exact: false }).waitFor();
    assert.equal(await focusedText(), 'Aplicar al perfil');
    await page.keyboard.press('Tab');
    assert.equal(await focusedText(), 'Calibrar de nuevo');
    await page.setViewportSize({ width: 1280, height: 860 });

    // Leaving the page in the middle of the measurement closes the microphone.
    const stops = (await calls(page, 'audio_stop')).length;
    await page.getByRole('button', { name: 'Calibrar de nuevo' }).click();
    await page.getByText('Guarda silencio: se está midiendo el ruido de tu sala.').waitFor();
    await page.getByRole('button', { name: 'Inicio', exact: true }).click();
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    assert.equal((await calls(page, 'audio_stop')).length, stops + 1);
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('readings tab: detail of a fresh reading, neighbours, transcript, chart, table and delete', async () => {
    const { page, context, outside, errors } = await openEntry(
      readingAnswers(),
      readingsConfig({ focus: { readingId: 33, fresh: true } }),
    );
    await page.getByText('Lectura guardada').waitFor();
    const figures = () => page.locator('.qx-figure').allInnerTexts();
    await page.locator('.qx-figure').nth(3).waitFor();
    const [duration, average, slowest, fastest] = (await figures()).map((f) => f.replace(/\s+/g, ' ').trim());
    assert.equal(duration, 'Duración 2:10 55 s más larga que la lectura anterior');
    assert.equal(average, 'Ritmo medio 168 palabras/min Tu ritmo calibrado: de 130 a 160');
    assert.equal(slowest, 'Tramo más lento 120 palabras/min De 1:05 a 1:35 · “y entonces llegamos”');
    assert.equal(fastest, 'Tramo más rápido 190 palabras/min De 0:10 a 0:40');
    const tips = await page.locator('.qx-report-tips li').allInnerTexts();
    assert.deepEqual(tips, [
      'Te saltaste 1 pasaje del guion. Comprueba que no perdiste el hilo.',
      'Hablaste a 168 palabras por minuto, por encima de 160. Ve un poco más despacio y haz pausas entre ideas.',
      'Tu ritmo cambió mucho: el tramo más lento empieza en 1:05 y el más rápido en 0:10. Intenta mantener un ritmo constante.',
      'Usaste 4 muletillas; la más frecuente fue «eh» (3). Un breve silencio funciona mejor.',
    ]);
    await page.getByRole('heading', { name: 'Muletillas: 4' }).waitFor();
    await page.getByText('5 palabras, leído 2 veces').waitFor();
    await page.getByText('6 palabras', { exact: true }).waitFor();
    await page.getByRole('heading', { name: 'Sin llegar' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Siguiente' }).isDisabled(), true);
    assert.deepEqual(await page.evaluate(() => window.__readingsCounts), [3]);
    await page.screenshot({ path: join(outDir, 'readings-detail-es.png'), fullPage: true });

    // The previous reading: its script was edited since, and it carries no times.
    await page.getByRole('button', { name: 'Anterior' }).click();
    await page.locator('.qx-reading-detail[data-id="32"] .qx-figure').first().waitFor();
    await page.getByText('El guion se editó después de esta lectura', { exact: false }).waitFor();
    await page.getByText('Esta lectura no tiene marcas de tiempo', { exact: false }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Repetido' }).count(), 0);
    assert.equal(await page.getByRole('heading', { name: 'Saltado' }).count(), 0);
    assert.equal(await page.getByText('Lectura guardada').count(), 0);
    assert.match(await page.locator('.qx-figure').nth(2).innerText(), /–\s+Lee al menos un minuto para verlo/);

    // The oldest: no previous reading and no comparison; its transcript on demand.
    await page.getByRole('button', { name: 'Anterior' }).click();
    await page.locator('.qx-reading-detail[data-id="31"] .qx-figure').first().waitFor();
    assert.equal(await page.getByRole('button', { name: 'Anterior' }).isDisabled(), true);
    assert.equal((await page.locator('.qx-figure').first().innerText()).replace(/\s+/g, ' ').trim(), 'Duración 1:40');
    await page.getByText('Buen ritmo: 140 palabras por minuto, dentro de tu referencia. Sigue así.').waitFor();
    await page.getByRole('button', { name: 'Ver lo que se oyó' }).click();
    await page.getByText('hola a todos eh bienvenidos').waitFor();
    assert.deepEqual(
      (await calls(page, 'rehearsal_get')).map((c) => c.args),
      [{ id: 31 }],
    );
    await page.getByRole('button', { name: 'Ocultar el texto' }).click();
    await page.getByRole('button', { name: 'Ver lo que se oyó' }).click();
    assert.equal((await calls(page, 'rehearsal_get')).length, 1);

    // The list: chart (durations 75 to 130 s span 0:30 to 3:00), table, fresh tag.
    await page.getByRole('button', { name: 'Todas las lecturas' }).click();
    await page.getByRole('heading', { name: 'Historial' }).waitFor();
    assert.deepEqual(await page.locator('.qx-readings-axis li').allInnerTexts(), ['3:00', '1:45', '0:30']);
    const dots = await page
      .locator('.qx-dot')
      .evaluateAll((d) => d.map((c) => [Number(c.getAttribute('cx')), Number(c.dataset.value)]));
    assert.deepEqual(dots, [
      [40, 100],
      [460, 75],
      [880, 130],
    ]);
    await page.getByText('Duración de cada lectura: de 1:40 a 2:10.').waitFor();
    const cells = await page
      .locator('.qx-readings-table tbody tr')
      .evaluateAll((trs) => trs.map((tr) => [...tr.cells].slice(1, 6).map((c) => c.textContent)));
    assert.deepEqual(cells, [
      ['2:10', '168', '4', '1', '1'],
      ['1:15', '121', '0', '–', '–'],
      ['1:40', '140', '2', '3', '0'],
    ]);
    assert.equal(await page.locator('.qx-readings-table tbody tr[data-id="33"] .vk-badge').innerText(), 'Nueva');
    await page.screenshot({ path: join(outDir, 'readings-list-es.png'), fullPage: true });
    await page.getByRole('radio', { name: 'Ritmo' }).click();
    await page.locator('.qx-band').waitFor();
    assert.deepEqual(await page.locator('.qx-dot').evaluateAll((d) => d.map((c) => c.getAttribute('class'))), [
      'qx-dot is-inside',
      'qx-dot is-slow',
      'qx-dot is-fast',
    ]);
    await page.getByText('Ritmo de referencia: de 130 a 160').waitFor();
    await page.getByRole('radio', { name: 'Muletillas' }).click();
    assert.equal(await page.locator('.qx-bar').count(), 3);
    assert.deepEqual(await page.locator('.qx-readings-axis li').allInnerTexts(), ['4', '2', '0']);

    // Opening from the table clears the fresh tag; delete goes back to the list and reloads.
    await page.locator('.qx-readings-table tbody tr[data-id="31"]').dblclick();
    await page.locator('.qx-reading-detail[data-id="31"]').waitFor();
    await page.getByRole('button', { name: 'Todas las lecturas' }).click();
    assert.equal(await page.locator('.qx-readings-table .vk-badge').count(), 0);
    await page
      .getByRole('button', { name: /^Abrir la lectura del/ })
      .first()
      .click();
    await page.locator('.qx-reading-detail[data-id="33"]').waitFor();
    assert.equal(await page.getByText('Lectura guardada').count(), 0);
    await page.evaluate((r) => window.__setAnswer('script_readings', r), rows.slice(1));
    await page.getByRole('button', { name: 'Eliminar lectura' }).click();
    await page.getByRole('heading', { name: 'Historial' }).waitFor();
    await page.waitForFunction(() => window.__readingsCounts.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__readingsCounts), [3, 2]);
    assert.deepEqual(
      (await calls(page, 'rehearsal_delete')).map((c) => c.args),
      [{ id: 33 }],
    );
    assert.equal(await page.locator('.qx-readings-table tbody tr').count(), 2);

    // The same report as a dialog.
    await page.locator('[data-test="open-dialog"]').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Resultados de la lectura' }).waitFor();
    await dialog.getByText('Buen ritmo: 140 palabras por minuto', { exact: false }).waitFor();
    await page.screenshot({ path: join(outDir, 'readings-dialog-es.png') });
    await dialog.getByRole('button', { name: 'Cerrar' }).click();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('readings tab: saving off, one reading, and the failures', async () => {
    const off = await openEntry(
      readingAnswers({ script_readings: [], rehearsal_settings: { enabled: false, items: [] } }),
      readingsConfig(),
    );
    await off.page.getByRole('heading', { name: 'Guardar lecturas está desactivado' }).waitFor();
    await off.page.getByRole('switch', { name: 'Guardar mis lecturas' }).click();
    await off.page.getByRole('heading', { name: 'Aún no hay lecturas' }).waitFor();
    assert.deepEqual(
      (await calls(off.page, 'rehearsal_set_enabled')).map((c) => c.args),
      [{ enabled: true }],
    );
    assert.equal((await calls(off.page, 'rehearsal_feedback')).length, 0);
    assert.deepEqual(off.errors, []);
    await off.context.close();

    // One reading sits in the middle; saving off shows the switch under the list; English texts.
    const one = await openEntry(
      readingAnswers({ script_readings: rows.slice(2), rehearsal_settings: { enabled: false, items: [] } }),
      readingsConfig({ locale: 'en' }),
      ['en-US'],
    );
    await one.page.getByRole('heading', { name: 'History' }).waitFor();
    assert.deepEqual(
      await one.page.locator('.qx-dot').evaluateAll((d) => d.map((c) => Number(c.getAttribute('cx')))),
      [460],
    );
    await one.page.getByText('Each voice-guided reading is kept on this computer', { exact: false }).waitFor();
    await one.page.getByRole('button', { name: /^Open the reading of/ }).click();
    await one.page.getByText('Good pace: 140 words per minute, inside your reference. Keep it up.').waitFor();
    await one.page
      .getByText('Calculated on your computer with fixed rules, no AI. Nothing leaves your computer.')
      .waitFor();
    await one.page.screenshot({ path: join(outDir, 'readings-detail-en.png'), fullPage: true });
    await one.context.close();

    // A report that cannot be computed replaces only the report; a failed load replaces the tab.
    const broken = await openEntry(readingAnswers(), readingsConfig({ dialogId: 99 }));
    await broken.page.getByRole('heading', { name: 'Historial' }).waitFor();
    await broken.page.locator('[data-test="open-dialog"]').click();
    await broken.page
      .getByRole('dialog')
      .getByText('No se pudieron calcular los resultados. Inténtalo de nuevo.')
      .waitFor();
    await broken.context.close();
    const failed = await openEntry(readingAnswers(), readingsConfig(), ['es-ES'], {
      script_readings: 'database error (1)',
    });
    await failed.page.getByText('No se pudo completar la acción. Inténtalo de nuevo.').waitFor();
    assert.equal(await failed.page.getByRole('heading', { name: 'Historial' }).count(), 0);
    await failed.context.close();
  });
}
