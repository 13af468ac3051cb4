// Browser tests of the reader window's view, registered into run.mjs.
import assert from 'node:assert/strict';
import { join } from 'node:path';

const filler = (n, from) => Array.from({ length: n }, (_, i) => `word${from + i}`).join(' ');
// Word 0 is "Opening"; "Zebra" is word 1 + 120 + 1 + 120 = 242.
export const READER_SCRIPT = `Opening ${filler(120, 1)}\n\n# Middle\n${filler(120, 200)} Zebra ${filler(200, 400)}\n`;
const ZEBRA = 242;

export default function readerTests({ test, openPage, calls, outDir, baseAnswers, reader }) {
  test('reader view: countdown, scrolling, voice target, controls', async () => {
    const settings = {
      ...reader,
      scrollMode: 'continuous',
      countdownSecs: 5,
      speedPxS: 120,
      highlightLine: true,
      lineStart: 'band',
    };
    const { page, context, outside, errors } = await openPage(
      '?view=reader',
      { answers: baseAnswers({ reader_state: { script: READER_SCRIPT, settings } }) },
      { languages: ['en-US'], clock: true },
    );
    await page.setViewportSize({ width: 800, height: 220 });
    // From here on the page's time (and its animation frames) moves only when the test says so.
    // On a loaded machine the page's clock can pass the target before the call lands: aim again.
    for (let attempt = 0; ; attempt++) {
      try {
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 50 + 200 * attempt);
        break;
      } catch (e) {
        if (attempt >= 4 || !/past/.test(String(e))) throw e;
      }
    }
    const countdown = page.locator('.qx-reader-countdown');
    await countdown.waitFor();
    // The clock ran freely while the page loaded: a second or so may be gone.
    assert.match(await countdown.textContent(), /^[45]$/);
    assert.equal((await calls(page, 'reader_state')).length, 1);
    await page.screenshot({ path: join(outDir, 'reader-countdown-en.png') });
    await page.clock.runFor(5100);
    await countdown.waitFor({ state: 'detached' });

    // The text moves: two screenshots apart differ, and so does the translation.
    const offset = () =>
      page.locator('.qx-reader-text').evaluate((el) => 0 - new DOMMatrix(getComputedStyle(el).transform).m42);
    await page.getByText('Scrolling', { exact: true }).waitFor();
    await page.getByText('1/2 · 1.0×').waitFor();
    const shot1 = await page.screenshot({ path: join(outDir, 'reader-moving-1-en.png') });
    const pos1 = await offset();
    await page.clock.runFor(500);
    assert.ok((await offset()) > pos1 + 40, 'scrolls at its speed');
    const shot2 = await page.screenshot({ path: join(outDir, 'reader-moving-2-en.png') });
    assert.notDeepEqual(shot1, shot2);

    // Keys on the text area: faster.
    await page.locator('.qx-reader-area').focus();
    await page.keyboard.press('ArrowUp');
    await page.clock.runFor(50);
    await page.getByText('1/2 · 1.3×').waitFor();

    // Voice-guided: no motion by speed, the counter drops the factor, "speech-follow" brings the
    // word two after the reported one into the band.
    await page.evaluate((s) => window.__emit('reader-settings', s), { ...settings, scrollMode: 'hybrid' });
    await page.clock.runFor(3000);
    await page.getByText('Waiting for your voice').waitFor();
    await page.getByText('1/2', { exact: true }).waitFor();
    const still = await offset();
    await page.clock.runFor(1000);
    assert.equal(await offset(), still, 'hybrid mode without voice stays put');
    await page.evaluate(
      (p) => window.__emit('speech-follow', { state: 'following', position: p, relocated: false }),
      ZEBRA - 2,
    );
    await page.clock.runFor(5000);
    const gap = await page.evaluate(() => {
      const band = document.querySelector('.qx-reader-band').getBoundingClientRect();
      const line = [...document.querySelectorAll('.qx-reader-line')].find((l) => l.textContent.includes('Zebra'));
      const node = line.firstChild;
      const r = document.createRange();
      const at = node.textContent.indexOf('Zebra');
      r.setStart(node, at);
      r.setEnd(node, at + 5);
      const w = r.getBoundingClientRect();
      return Math.abs(w.top + w.height / 2 - (band.top + band.height / 2));
    });
    assert.ok(gap < 1, `the word sits in the band (${gap} px off)`);
    await page.getByText('2/2', { exact: true }).waitFor();
    await page.screenshot({ path: join(outDir, 'reader-voice-en.png') });

    // Buttons send their commands; "restart" brings the countdown back.
    const buttons = page.locator('.qx-reader-buttons');
    await buttons.getByRole('button', { name: 'Pause or resume' }).click();
    await buttons.getByRole('button', { name: 'Stop' }).click();
    assert.deepEqual(
      (await calls(page, 'reader_command')).map((c) => c.args),
      [{ name: 'toggle' }],
    );
    assert.equal((await calls(page, 'reader_request_stop')).length, 1);

    // The page serves the next reading as it is: its reload starts at the top with no control
    // focused, before a frame has run (a hidden window runs none until it is shown).
    assert.ok((await offset()) > 100);
    await page.evaluate((a) => window.__setAnswer('reader_state', a), { script: `Next ${READER_SCRIPT}`, settings });
    await page.evaluate(() => window.__emit('reader-reload', null));
    await page.getByText('Next Opening', { exact: false }).waitFor();
    assert.equal(await offset(), 0);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await page.evaluate(() => window.__emit('reader-command', 'restart'));
    await countdown.waitFor();
    await page.clock.runFor(20);
    assert.equal(await offset(), 0);

    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('reader view: the keys work wherever the focus is; each pause says what resumes it', async () => {
    const settings = { ...reader, scrollMode: 'continuous', countdownSecs: 0, speedPxS: 60, pauseOnHover: true };
    const { page, context, errors } = await openPage(
      '?view=reader',
      { answers: baseAnswers({ reader_state: { script: READER_SCRIPT, settings } }) },
      { languages: ['en-US'] },
    );
    await page.setViewportSize({ width: 800, height: 220 });
    const status = page.locator('.qx-reader-status-text');
    // Continuous mode moves by itself: it scrolls, it follows no one.
    await status.filter({ hasText: /^Scrolling$/ }).waitFor();
    const restart = page.getByRole('button', { name: 'Restart' });
    await restart.click();
    const commands = async () => (await calls(page, 'reader_command')).map((c) => c.args.name);
    assert.deepEqual(await commands(), ['restart']);
    // With the button still focused Space pauses and does not press it again; the arrows work too.
    await page.mouse.move(0, 0);
    await page.keyboard.press('Space');
    await status.filter({ hasText: /^Paused$/ }).waitFor();
    assert.deepEqual(await commands(), ['restart']);
    await page.keyboard.press('Space');
    await status.filter({ hasText: /^Scrolling$/ }).waitFor();
    await page.keyboard.press('ArrowUp');
    await page.getByText('1/2 · 1.3×').waitFor();
    // A click on the text holds it; while the pointer stays there the status says so.
    const area = page.locator('.qx-reader-area');
    await area.click();
    await status.filter({ hasText: 'Paused: click, then move the pointer away' }).waitFor();
    await area.click();
    await status.filter({ hasText: 'Paused: move the pointer away to resume' }).waitFor();
    await page.mouse.move(0, 0);
    await status.filter({ hasText: /^Scrolling$/ }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('reader view: the voice bars move in every state but no signal, where the crossed microphone stands', async () => {
    // What the indicator shows: the crossed microphone, or bars and whether each one is animated.
    const indicator = (page) =>
      page.locator('.qx-reader-status .vk-voice').evaluate((el) => {
        if (el.querySelector('.vk-voice-bars') === null) return el.querySelector('svg') ? 'mic-off' : 'nothing';
        const bars = [...el.querySelectorAll('.vk-voice-bars i')];
        const moving = bars.filter(
          (b) =>
            getComputedStyle(b).animationName === 'vk-bars' && b.getAnimations().some((a) => a.playState === 'running'),
        );
        return `${moving.length}/${bars.length} bars moving`;
      });
    const settings = { ...reader, scrollMode: 'continuous', countdownSecs: 0, speedPxS: 60, pauseOnHover: true };
    const { page, context, errors } = await openPage(
      '?view=reader',
      { answers: baseAnswers({ reader_state: { script: READER_SCRIPT, settings } }) },
      { languages: ['en-US'] },
    );
    await page.setViewportSize({ width: 800, height: 220 });
    const status = page.locator('.qx-reader-status-text');
    const area = page.locator('.qx-reader-area');
    const rows = [
      ['Scrolling', async () => {}, '4/4 bars moving'],
      ['Paused', () => page.keyboard.press('Space'), '4/4 bars moving'],
      [
        'Paused, click to resume',
        async () => {
          await page.keyboard.press('Space');
          await area.click();
          await page.mouse.move(0, 0);
        },
        '4/4 bars moving',
      ],
      [
        'Waiting for your voice',
        async () => {
          await area.click();
          await page.mouse.move(0, 0);
          await page.evaluate((s) => window.__emit('reader-settings', s), { ...settings, scrollMode: 'hybrid' });
        },
        '4/4 bars moving',
      ],
      [
        'Improvising, waiting for your script',
        () =>
          page.evaluate(() => window.__emit('speech-follow', { state: 'improvising', position: 3, relocated: false })),
        '4/4 bars moving',
      ],
      ['No signal', () => page.evaluate(() => window.__emit('audio-no-sound', true)), 'mic-off'],
      [
        'Following',
        () =>
          page.evaluate(() => {
            window.__emit('audio-no-sound', false);
            window.__emit('speech-follow', { state: 'following', position: 4, relocated: false });
          }),
        '4/4 bars moving',
      ],
    ];
    for (const [text, reach, shown] of rows) {
      await reach();
      await status.filter({ hasText: new RegExp(`^${text}$`) }).waitFor();
      assert.equal(await indicator(page), shown, text);
    }
    await context.close();

    // The end of a short script, scrolled through quickly.
    const short = ['The end comes soon', ...Array.from({ length: 12 }, (_, i) => `Line ${i + 1}.`)].join('\n');
    const end = await openPage(
      '?view=reader',
      { answers: baseAnswers({ reader_state: { script: short, settings: { ...settings, speedPxS: 400 } } }) },
      { languages: ['en-US'] },
    );
    await end.page.setViewportSize({ width: 800, height: 220 });
    await end.page
      .locator('.qx-reader-status-text')
      .filter({ hasText: /^End of script$/ })
      .waitFor();
    assert.equal(await indicator(end.page), '4/4 bars moving', 'End of script');
    assert.deepEqual([...errors, ...end.errors], []);
    await end.context.close();
  });

  test('reader view kept loaded ahead: ready after every load, and in the language the main window chose since', async () => {
    const settings = { ...reader, scrollMode: 'continuous', countdownSecs: 0 };
    // Long enough that the scroll never reaches its end during the test: the end's status would
    // replace the one the language is read from.
    const script = ['First reading', ...Array.from({ length: 300 }, (_, i) => `Line ${i + 1}.`)].join('\n');
    const { page, context, errors } = await openPage(
      '?view=reader',
      { answers: baseAnswers({ reader_state: { script, settings } }) },
      { languages: ['en-US'] },
    );
    const readies = () => page.evaluate(() => window.__readies);
    const status = page.locator('.qx-reader-status-text');
    await status.filter({ hasText: /^Scrolling$/ }).waitFor();
    await page.waitForFunction(() => window.__readies > 0);
    // The main window, another page of the same origin, stores its new language.
    const blank = `${new URL(page.url()).origin}/blank.html`;
    await context.route(blank, (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>main</title>' }),
    );
    const main = await context.newPage();
    await main.goto(blank);
    await main.evaluate(() => localStorage.setItem('velmora.locale', 'es'));
    await status.filter({ hasText: /^Desplazando$/ }).waitFor();
    // The next reading's reload: its text, then one more ready for the window to be shown on.
    const before = await readies();
    await page.evaluate((s) => window.__setAnswer('reader_state', { script: 'Second reading', settings: s }), settings);
    await page.evaluate(() => window.__emit('reader-reload', null));
    await page.getByText('Second reading').waitFor();
    await page.waitForFunction((n) => window.__readies > n, before);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('reader view: text clear of the edges and the whole no-signal status line, strip and floating, both languages', async () => {
    const cases = [
      { lang: 'en-US', tag: 'en', mode: 'strip', width: 800, height: 220 },
      { lang: 'es-ES', tag: 'es', mode: 'strip', width: 800, height: 220 },
      { lang: 'en-US', tag: 'en', mode: 'floating', width: 520, height: 360 },
      { lang: 'es-ES', tag: 'es', mode: 'floating', width: 520, height: 360 },
    ];
    for (const c of cases) {
      const settings = {
        ...reader,
        mode: c.mode,
        width: c.width,
        height: c.height,
        scrollMode: 'hybrid',
        countdownSecs: 0,
        lineWidthPct: 100,
      };
      const { page, context, errors } = await openPage(
        '?view=reader',
        { answers: baseAnswers({ reader_state: { script: READER_SCRIPT, settings } }) },
        { languages: [c.lang] },
      );
      await page.setViewportSize({ width: c.width, height: c.height });
      await page.locator('.qx-reader-status').waitFor();
      await page.evaluate(() => window.__emit('audio-no-sound', true));
      await page.locator('.qx-reader-hint').waitFor();
      await page.waitForTimeout(100);
      const where = `${c.mode} ${c.width}×${c.height} ${c.tag}`;
      const cut = await page.evaluate(() =>
        [...document.querySelectorAll('.qx-reader-top *')]
          .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > window.innerWidth)
          .map((e) => e.className || e.tagName),
      );
      assert.deepEqual(cut, [], `cut or outside the window in the status line (${where})`);
      const gap = await page.evaluate(() => {
        const area = document.querySelector('.qx-reader-area').getBoundingClientRect();
        const lines = [...document.querySelectorAll('.qx-reader-line')].map((l) => {
          const r = document.createRange();
          r.selectNodeContents(l);
          return r.getBoundingClientRect();
        });
        return Math.min(...lines.map((b) => Math.min(b.left - area.left, area.right - b.right)));
      });
      assert.ok(gap >= 12, `the text ${gap} px from the edge (${where})`);
      await page.screenshot({ path: join(outDir, `reader-nosignal-${c.mode}-${c.tag}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
}
