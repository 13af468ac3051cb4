// The real program on a fresh HOME through its first run: the introduction slides, sign-in, the
// welcome's privacy, device and microphone slides (espeak-ng speech played into the session's null
// sink) and the summary, then the frame with the setup checklist and the practice introduction
// opened from the help menu. Every slide is photographed at 1280×800 and 900×700.
//   node tests/e2e/onboarding.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { acceptTermsOnScreen, acknowledgeDocumentsNotice, signInWithCodeOnScreen } from './lib/gates.mjs';
import { decodePng, isBlank } from './lib/png.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { sleep, waitFor } from './lib/webdriver.mjs';
import { grabWindow, windowsNamed } from './lib/x11.mjs';

const SIZES = [
  [1280, 800],
  [900, 700],
];

// The main window at the given size. Pictures come from the X server: the driver's own screenshot
// waits for a frame that a resized web view on Xvfb never reports.
async function resize(s, width, height) {
  await s.cmd('POST', '/window/rect', { width, height });
  await waitFor(async () => {
    const [w, h] = await s.execute('return [window.innerWidth, window.innerHeight];');
    return w === width && h === height;
  }, { timeout: 10_000, what: `a ${width}×${height} window` });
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

const heading = (t, slide, variant = '') => `${t.app(`welcome.${slide}.title${variant}`)} ${t.app(`welcome.${slide}.highlight${variant}`)}`;

// Speech played over and over into the null sink whose monitor is the default source.
function speak(work) {
  const wav = join(work, 'speech.wav');
  const made = spawnSync('espeak-ng', ['-v', 'es', '-s', '150', '-w', wav, 'Hola, esta es una prueba del micrófono. Uno, dos, tres, probando.'], { timeout: 20_000 });
  if (made.status !== 0) throw new Error(`espeak-ng failed: ${made.stderr}`);
  const loop = spawn('sh', ['-c', 'while :; do paplay --device=vq_test_sink "$0" || exit 1; done', wav], { stdio: 'ignore', detached: true });
  return () => {
    try {
      process.kill(-loop.pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  };
}

await runSuite('onboarding e2e', async ({ launch, step }) => {
  const app = await launch('onboarding');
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

  await step('the device slide offers the voice model and starts its download', async () => {
    assert.equal(await currentSlide(s), 'device');
    const models = await waitFor(async () => {
      const rows = await s.findAll('.qx-device-model');
      return rows.length > 0 ? Promise.all(rows.map((r) => r.attribute('data-model'))) : null;
    }, { what: 'the offered models' });
    const catalog = await invoke(s, 'model_list');
    if (catalog.find((m) => m.id === 'fastconformer-es')?.status.state === 'unavailable') throw new Error('no voice model can be offered in this build');
    // "fastconformer-en" has no digest in this build, so the Spanish model is the one offered.
    assert.ok(models.includes('fastconformer-es'), `offered ${models}`);
    await photograph(s, 'device');
    // Without the catalogue's digests no download can finish in this build; starting one is what
    // lets the welcome go on (the browser suite covers progress and completion).
    const download = await s.findAll("//button[starts-with(normalize-space(.), '" + t.app('welcome.device.download').split('{')[0].trim() + "')]", 'xpath');
    if (download.length > 0) await download[0].click();
    await next(s, t);
  });

  await step('the microphone slide hears espeak-ng speech: the meter moves and "heard" turns on', async () => {
    assert.equal(await currentSlide(s), 'mic');
    const stop = speak(app.work);
    try {
      await waitFor(async () => Number(await s.execute("return document.querySelector('.qx-mic-meter')?.dataset.level ?? '0';")) > 0, {
        timeout: 30_000,
        what: 'the level meter to move',
      });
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
    const micRow = await s.waitFind('.qx-done-row[data-row="mic"]');
    assert.match(await micRow.attribute('class'), /is-done/);
    await photograph(s, 'done');
    await (await s.waitByText('button', t.app('welcome.done.go'))).click();
    await acknowledgeDocumentsNotice(s);
    // The tour starts by itself for a new user; it is skipped here.
    await (await s.waitByText('button', t.common('onboarding.tour.skip'))).click();
    const checklist = await s.waitFind('.qx-setup');
    assert.ok(checklist);
    const mic = await s.find('.qx-setup-step[data-step="mic"]');
    assert.match(await mic.attribute('class'), /is-done/);
    await photograph(s, 'frame-checklist');
    const prefs = await invoke(s, 'prefs_get');
    assert.deepEqual([prefs.welcomeSeen, prefs.setupMic, prefs.tourSeen], [1, true, true]);
    const consents = await invoke(s, 'privacy_status');
    assert.deepEqual([consents.decided, consents.usageStats, consents.errorReports], [true, true, false]);
  });

  await step('the help menu opens the practice introduction with its checks', async () => {
    await (await s.waitFind(`button[aria-label="${t.app('help.title')}"]`)).click();
    await (await s.waitByText('button', t.app('help.practice'))).click();
    await s.waitByText('h2', t.app('practice.title'));
    // The microphone is the session's default source; the voice check follows what is installed.
    await waitFor(async () => {
      const text = await (await s.find('[data-check="mic"]')).text();
      return text.trim() !== t.app('practice.checking') ? text : null;
    }, { what: 'the microphone check' });
    await photograph(s, 'practice-intro');
    await (await s.waitByText('button', t.common('onboarding.lesson.later'))).click();
  });
});
