// The real program on a fresh HOME through its first run: the introduction slides, sign-in, the
// welcome's privacy slide, the device slide downloading its models from the local download host
// (tools/download-host, with the generated tiny recogniser standing in for the voice model), the
// microphone slide (espeak-ng speech played into the session's null sink) and the summary, then the
// frame with the setup checklist and the practice reading started from the help menu, read aloud
// by espeak-ng, stopped from the reader and ended by its toast. Every slide is photographed at
// 1280×800 and 900×700.
//   node tests/e2e/onboarding.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { IntlMessageFormat } from 'intl-messageformat';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { startDownloadHost, testModelDir } from './lib/download-host.mjs';
import { acceptTermsOnScreen, acknowledgeDocumentsNotice, signInWithCodeOnScreen } from './lib/gates.mjs';
import { decodePng, isBlank } from './lib/png.mjs';
import { speak, speakOnce, synthesise } from './lib/speech.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { sessionDir } from './lib/program.mjs';
import { pageTexts } from './lib/texts.mjs';
import { sleep, waitFor, xpathLiteral } from './lib/webdriver.mjs';
import { grabWindow, windowsNamed } from './lib/x11.mjs';

const SIZES = [
  [1280, 800],
  [900, 700],
];

// The main window at the given size. Pictures come from the X server: the driver's own screenshot
// waits for a frame that a resized web view on Xvfb never reports.
async function resize(s, width, height) {
  await s.cmd('POST', '/window/rect', { width, height });
  await waitFor(
    async () => {
      const [w, h] = await s.execute('return [window.innerWidth, window.innerHeight];');
      return w === width && h === height;
    },
    { timeout: 10_000, what: `a ${width}×${height} window` },
  );
}

async function photograph(s, name) {
  const [id] = windowsNamed('Velmora Quilex BETA');
  if (!id) throw new Error('main window not found on the X server');
  for (const [width, height] of SIZES) {
    await resize(s, width, height);
    await sleep(600); // the slide's entrance animation and the new layout
    const png = grabWindow(id);
    const path = saveScreenshot(`onboarding-${name}-${width}x${height}.png`, png);
    const picture = decodePng(png);
    assert.deepEqual([picture.width, picture.height], [width, height], path);
    assert.ok(!isBlank(picture), `blank screenshot ${path}`);
  }
  await resize(s, SIZES[0][0], SIZES[0][1]);
}

const currentSlide = (s) => s.execute("return document.querySelector('.qx-deck-main')?.dataset.slide ?? null;");

async function next(s, t) {
  const before = await currentSlide(s);
  await (await s.waitFind(`.qx-deck-foot button[aria-label="${t.common('onboarding.next')}"]`)).click();
  await waitFor(async () => (await currentSlide(s)) !== before, { what: `a move past the slide ${before}` });
}

const heading = (t, slide, variant = '') =>
  `${t.app(`welcome.${slide}.title${variant}`)} ${t.app(`welcome.${slide}.highlight${variant}`)}`;

// The words a speaker says of a script: no headings, pause marks or emphasis stars.
const spokenText = (script) =>
  script
    .split('\n')
    .filter((line) => !line.startsWith('#'))
    .join(' ')
    .replace(/\/+|\*+/g, ' ');

// An ONNX model grown by a metadata entry (field 14 of the model message, appended after the
// others), so that its download lasts long enough to be watched.
function padOnnx(model, bytes) {
  const varint = (n) => {
    const out = [];
    for (; n > 127; n >>>= 7) out.push((n & 127) | 128);
    out.push(n);
    return Buffer.from(out);
  };
  const field = (tag, body) => Buffer.concat([Buffer.from([tag]), varint(body.length), body]);
  const entry = Buffer.concat([field(0x0a, Buffer.from('padding')), field(0x12, Buffer.alloc(bytes, 'x'))]);
  return Buffer.concat([model, field(0x72, entry)]);
}

// What the local host serves: the tiny recogniser as the Spanish voice model and the tiny chat
// model as the assistant model the plan recommends.
function hostFiles() {
  const ctc = testModelDir('tiny-ctc');
  return {
    'fastconformer-es': {
      'model.int8.onnx': padOnnx(readFileSync(join(ctc, 'model.int8.onnx')), 150_000),
      'tokens.txt': readFileSync(join(ctc, 'tokens.txt')),
    },
    'gemma-4-e2b': { 'gemma-4-E2B_q4_0-it.gguf': readFileSync(join(testModelDir('tiny-chat'), 'tiny-chat.gguf')) },
  };
}

const hostWork = mkdtempSync(join(sessionDir(), 'e2e-onboarding-host.'));
// A few seconds for both models.
const host = await startDownloadHost(hostWork, hostFiles(), { rate: 60_000 });

await runSuite('onboarding e2e', async ({ launch, step }) => {
  const app = await launch('onboarding', { env: host.env });
  const s = app.session;
  const t = await waitFor(() => pageTexts(s), { what: 'the page language' });

  await step('the introduction shows its five slides, each photographed at both sizes', async () => {
    await s.waitByText('h1', heading(t, 'hello'));
    for (const id of ['hello', 'how', 'others', 'prepare', 'scripts']) {
      assert.equal(await currentSlide(s), id);
      await photograph(s, `intro-${id}`);
      if (id !== 'scripts') await next(s, t);
    }
  });

  await step('the last slide signs in; the legal texts are accepted on screen', async () => {
    await (await s.waitByText('button', t.app('welcome.scripts.signIn'))).click();
    await signInWithCodeOnScreen(s);
    await acceptTermsOnScreen(s);
    assert.equal(await s.execute("return localStorage.getItem('velmora.welcomeIntro');"), 'seen');
  });

  await step('the welcome starts at the privacy slide and a consent is chosen', async () => {
    await s.waitByText('h1', heading(t, 'privacy'));
    await (await s.waitByText('span', t.common('privacy.purposes.usage.title'))).click();
    await photograph(s, 'privacy');
    await next(s, t);
  });

  await step('the device slide offers the voice model and the recommended assistant model', async () => {
    assert.equal(await currentSlide(s), 'device');
    const models = await waitFor(
      async () => {
        const rows = await s.findAll('.qx-device-model');
        return rows.length > 0 ? Promise.all(rows.map((r) => r.attribute('data-model'))) : null;
      },
      { what: 'the offered models' },
    );
    // "fastconformer-en" has no digest in this build, so the Spanish model is the one offered.
    const plan = await invoke(s, 'ai_plan');
    assert.deepEqual(models, ['fastconformer-es', ...(plan.disabled ? [] : [plan.recommended])]);
    await photograph(s, 'device');
  });

  await step(
    'the download runs to its end: the header shows its percent, then done, and the models are installed',
    async () => {
      const prefix = t.app('welcome.device.download').split('{')[0].trim();
      await (
        await s.waitFind(`//button[starts-with(normalize-space(.), ${xpathLiteral(prefix)})]`, { using: 'xpath' })
      ).click();
      const running = t.app('welcome.device.status').split('{')[0];
      await waitFor(
        async () => {
          const text = await s.execute("return document.querySelector('.qx-deck-progress span')?.textContent ?? '';");
          const percent = text.startsWith(running) ? Number(/(\d+)\s?%$/u.exec(text)?.[1]) : 0;
          return percent > 0 && percent < 100;
        },
        { what: 'a download percent in the header' },
      );
      await photograph(s, 'device-downloading');
      await s.waitByText('span', t.app('welcome.device.statusDone'), { timeout: 60_000 });
      const metas = await s.execute(
        "return [...document.querySelectorAll('.qx-device-model-meta')].map((e) => e.textContent);",
      );
      assert.ok(
        metas.every((m) => m === t.app('welcome.device.modelReady')),
        metas.join(' | '),
      );
      await photograph(s, 'device-done');
      // Its end gives the keyboard to the slide's way on, not to the footer.
      await waitFor(
        () =>
          s.execute(
            "const a = document.activeElement; return !!a && !!a.closest('.qx-deck-main') && a.classList.contains('vk-btn-primary');",
          ),
        { what: "the slide's main button focused" },
      );
      assert.equal(await s.execute('return document.activeElement.textContent;'), t.common('onboarding.next'));
      const installed = (await invoke(s, 'model_list')).filter((m) => m.status.state === 'installed').map((m) => m.id);
      const offered = await s.execute(
        "return [...document.querySelectorAll('.qx-device-model')].map((e) => e.dataset.model);",
      );
      assert.deepEqual(installed.sort(), offered.sort());
      await next(s, t);
    },
  );

  await step('the microphone slide hears espeak-ng speech: the meter moves and "heard" turns on', async () => {
    assert.equal(await currentSlide(s), 'mic');
    const stop = speak(app.work);
    try {
      await waitFor(
        async () =>
          Number(await s.execute("return document.querySelector('.qx-mic-meter')?.dataset.level ?? '0';")) > 0,
        {
          timeout: 30_000,
          what: 'the level meter to move',
        },
      );
      await s.waitFind('.qx-mic-heard[data-heard]', { timeout: 45_000 });
      await s.waitByText('p', t.app('welcome.mic.heard'));
      await photograph(s, 'mic');
    } finally {
      stop();
    }
    await next(s, t);
  });

  await step('the summary lists the choices and "Go to Quilex" opens the frame with the checklist', async () => {
    assert.equal(await currentSlide(s), 'done');
    for (const row of ['models', 'mic']) {
      assert.match(await (await s.waitFind(`.qx-done-row[data-row="${row}"]`)).attribute('class'), /is-done/, row);
    }
    await photograph(s, 'done');
    await (await s.waitByText('button', t.app('welcome.done.go'))).click();
    await acknowledgeDocumentsNotice(s);
    // The tour starts by itself for a new user; it is skipped here.
    await (await s.waitByText('button', t.common('onboarding.tour.skip'))).click();
    const checklist = await s.waitFind('.qx-setup');
    assert.ok(checklist);
    for (const step of ['mic', 'voice']) {
      assert.match(await (await s.find(`.qx-setup-step[data-step="${step}"]`)).attribute('class'), /is-done/, step);
    }
    await photograph(s, 'frame-checklist');
    const prefs = await invoke(s, 'prefs_get');
    assert.deepEqual([prefs.welcomeSeen, prefs.setupMic, prefs.tourSeen], [1, true, true]);
    const consents = await invoke(s, 'privacy_status');
    assert.deepEqual([consents.decided, consents.usageStats, consents.errorReports], [true, true, false]);
  });

  await step('the help menu opens the practice introduction; both checks pass', async () => {
    await (await s.waitFind(`button[aria-label="${t.app('help.title')}"]`)).click();
    await (await s.waitByText('button', t.app('help.practice'))).click();
    await s.waitByText('h2', t.app('practice.title'));
    // The microphone is the session's default source; the voice is the model downloaded above.
    await s.waitFind('[data-check="mic"].is-ok');
    await s.waitByText(
      'li',
      new IntlMessageFormat(t.app('practice.voiceReady'), t.lang).format({ language: t.lang === 'en' ? 'en' : 'es' }),
    );
    await photograph(s, 'practice-intro');
  });

  const mainHandle = await s.windowHandle();
  const before = windowsNamed('Velmora Quilex');
  const readerHandle = await step('starting opens the reader following the voice on the practice script', async () => {
    await (
      await s.waitFind(`//dialog[@open]//button[normalize-space(.)=${xpathLiteral(t.app('practice.start'))}]`, {
        using: 'xpath',
      })
    ).click();
    await waitFor(() => windowsNamed('Velmora Quilex').find((w) => !before.includes(w)), {
      what: 'the reader X window',
    });
    const handle = await waitFor(async () => (await s.windowHandles()).find((h) => h !== mainHandle), {
      what: 'the reader web view',
    });
    await s.switchToWindow(handle);
    try {
      const state = await invoke(s, 'reader_state');
      assert.equal(state.script.trim(), t.app('practice.script').trim());
      assert.equal(state.settings.scrollMode, 'hybrid');
      // The countdown is over once the status line shows.
      await s.waitFind('.qx-reader-status', { timeout: 30_000 });
    } finally {
      await s.switchToWindow(mainHandle);
    }
    return handle;
  });

  await step("the practice script read aloud is heard, and the reader's stop ends the reading", async () => {
    const wav = synthesise(app.work, 'practice.wav', spokenText(t.app('practice.script')), 190);
    const statusText = () => s.execute("return document.querySelector('.qx-reader-status-text')?.textContent ?? '';");
    await s.switchToWindow(readerHandle);
    try {
      const played = speakOnce(wav);
      // The tiny recogniser hears words, not these words: once the misses add up, the follower
      // reports improvising instead of following.
      const hearing = [t.app('reading.following'), t.app('reading.improvising')];
      await waitFor(async () => hearing.includes(await statusText()), {
        timeout: 30_000,
        what: 'the reader hearing the speech',
      });
      const [id] = windowsNamed('Velmora Quilex').filter((w) => !before.includes(w));
      saveScreenshot('onboarding-practice-reader.png', grabWindow(id));
      await played;
      // The end of the speech closes the voice gate; the worker decodes the last utterance then.
      await waitFor(async () => (await statusText()) === t.app('reading.waiting'), {
        timeout: 30_000,
        what: 'the reader waiting after the speech',
      });
      await (await s.waitFind(`button.qx-reader-btn[aria-label="${t.app('reading.stop')}"]`)).click();
    } finally {
      await s.switchToWindow(mainHandle);
    }
    await waitFor(() => windowsNamed('Velmora Quilex').every((w) => before.includes(w)), {
      what: 'the reader window to close',
    });
  });

  await step(
    'the practice ends with its toast, and the reading is kept as a rehearsal of the practice script',
    async () => {
      await s.waitByText('h2', t.app('practice.endTitle'), { timeout: 30_000 });
      await photograph(s, 'practice-end');
      const practiceId = Number(await s.execute("return localStorage.getItem('velmora.practiceScript');"));
      const readings = await invoke(s, 'script_readings', { scriptId: practiceId });
      assert.equal(readings.length, 1, JSON.stringify(readings));
      await (await s.waitFind(`.qx-practice-end button[aria-label="${t.common('onboarding.tour.dismiss')}"]`)).click();
      assert.equal((await s.findAll('.qx-practice-end')).length, 0);
    },
  );
});
