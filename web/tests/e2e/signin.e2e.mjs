// The real program from a fresh start to its home page: sign-in with an e-mailed code on the
// sign-in screen, the legal texts, the privacy gate, then the main frame with the native side's data.
//   node tests/e2e/signin.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import {
  acceptTermsOnScreen,
  acknowledgeDocumentsNotice,
  markWelcomeSeen,
  savePrivacyOnScreen,
  signInWithCodeOnScreen,
  skipIntro,
  waitForHome,
} from './lib/gates.mjs';
import { decodePng, isBlank } from './lib/png.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { waitFor } from './lib/webdriver.mjs';

await runSuite('signin e2e', async ({ launch, step }) => {
  const app = await launch('signin');
  const s = app.session;

  await step('the main window shows its own page, the introduction and then the sign-in screen', async () => {
    assert.match(await s.url(), /^quilex:\/\/localhost\/index\.html/);
    const t = await waitFor(() => pageTexts(s), { what: 'the page language' });
    await s.waitByText('h1', `${t.app('welcome.hello.title')} ${t.app('welcome.hello.highlight')}`);
    await skipIntro(s);
    await s.waitByText('h1', t.common('account.signIn.titleSignIn'));
    // The keyboard starts on the first way in.
    await waitFor(
      () =>
        s
          .execute('return document.activeElement?.textContent ?? null;')
          .then((x) => (x === t.common('account.signIn.google') ? x : null)),
      { what: 'the first sign-in button focused' },
    );
    assert.equal((await invoke(s, 'account_status')).phase, 'signed_out');
  });

  // The first run has a suite of its own; here the welcome is marked as seen directly (it would
  // otherwise come between the legal texts and the privacy gate).
  await step('the welcome is marked as seen through the bridge', () => markWelcomeSeen(s));

  const email = await step('signs in with the code the local service printed, on the screen', () =>
    signInWithCodeOnScreen(s),
  );

  await step('accepts the legal texts and the privacy gate appears', async () => {
    await acceptTermsOnScreen(s);
    const t = await pageTexts(s);
    await s.waitByText('h1', t.common('privacy.gate.title'));
    const account = await invoke(s, 'account_status');
    assert.equal(account.phase, 'ready');
    assert.equal(account.email, email);
  });

  const choices = { usageStats: true, errorReports: false, surveys: true };
  await step('the privacy gate saves the three choices and the window moves on to the home page', async () => {
    await savePrivacyOnScreen(s, choices);
    await waitForHome(s);
  });

  await step('privacy_status reports the saved choices; the consents file is private', async () => {
    const status = await invoke(s, 'privacy_status');
    assert.equal(status.decided, true);
    assert.deepEqual(
      { usageStats: status.usageStats, errorReports: status.errorReports, surveys: status.surveys },
      choices,
    );
    const file = statSync(join(app.dataDir, 'privacy-consents.json'));
    assert.ok(file.isFile());
    assert.equal((file.mode & 0o777).toString(8), '600');
  });

  await step('the home page shows the statistics and scripts of the native side', async () => {
    const stats = await invoke(s, 'stats_get');
    assert.equal(stats.recent.length, 14);
    const days = await waitFor(
      async () => {
        const cols = await s.findAll('.qx-home .qx-chart-col');
        return cols.length === 14 ? Promise.all(cols.map((c) => c.attribute('data-day'))) : null;
      },
      { what: 'the 14 days of the chart' },
    );
    assert.deepEqual(
      days.map(Number),
      stats.recent.map((d) => d.day),
    );
    const today = await s.find('.qx-home .qx-chart-col.is-today');
    assert.equal(Number(await today.attribute('data-day')), stats.recent.at(-1).day);
    // The frame seeds a sample script for a new user; the list shows what scripts_list answers.
    const scripts = await waitFor(
      async () => {
        const list = await invoke(s, 'scripts_list', { query: '' });
        return list.length > 0 ? list : null;
      },
      { what: 'the sample script' },
    );
    const titles = await waitFor(
      async () => {
        const rows = await s.findAll('.qx-home .vk-list-row .vk-row-title');
        return rows.length > 0 ? Promise.all(rows.map((r) => r.text())) : null;
      },
      { what: 'the recent scripts on the home page' },
    );
    const newest = [...scripts].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, 3);
    assert.deepEqual(
      titles,
      newest.map((x) => x.title),
    );
  });

  await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));

  await step('a screenshot of the home page is not blank', async () => {
    const png = await s.screenshot();
    const path = saveScreenshot('home-signin.png', png);
    const picture = decodePng(png);
    assert.ok(picture.width >= 400 && picture.height >= 300, `screenshot ${picture.width}x${picture.height}`);
    assert.ok(!isBlank(picture), `blank screenshot ${path}`);
  });

  await step("the page title is read inside the program's web view", async () => {
    assert.equal(await s.title(), 'Velmora Quilex');
    assert.equal(await s.execute('return document.title;'), 'Velmora Quilex');
  });
});
