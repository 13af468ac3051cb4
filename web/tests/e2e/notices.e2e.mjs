// Notices, feedback and surveys of the real program against the local services: a server notice in
// the bell and as a desktop notification (read from the log of the session's notification server),
// its link reaching the opener; a feedback thread answered by staff through the account service's
// test control and answered back; a survey shown, answered and recorded by the analytics service.
//   node tests/e2e/notices.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates, waitForHome } from './lib/gates.mjs';
import { buildDir, sessionDir } from './lib/program.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { catalogTexts } from './lib/texts.mjs';
import { waitFor } from './lib/webdriver.mjs';

const accountUrl = process.env.VELMORA_QUILEX_ACCOUNT_URL;

async function post(url, body) {
  const r = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!r.ok) throw new Error(`${url}: ${r.status}`);
  return r.status === 204 ? null : r.json();
}

// The local analytics service on a free port, ended with the suite.
function startAnalytics() {
  const child = spawn(join(buildDir(), 'tools', 'analytics-service', 'vq-analytics-service'), ['--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  process.on('exit', () => child.kill());
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) resolve({ url: m[1], child });
    });
    child.on('exit', () => reject(new Error('the analytics service ended')));
  });
}

const read = (path) => (existsSync(path) ? readFileSync(path, 'utf8') : '');

await runSuite('notices e2e', async ({ launch, step }) => {
  const work = mkdtempSync(join(sessionDir(), 'e2e-notices-tools.'));
  const opened = join(work, 'opened.log');
  const notified = join(work, 'notifications.log');
  // Links go to the desktop's opener; this one only writes down what it was given.
  writeFileSync(join(work, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(work, 'xdg-open'), 0o755);
  // The session's notification server writes every notification it shows to a log.
  writeFileSync(join(work, 'log-notification.sh'), `#!/bin/sh\nprintf '%s\\t%s\\n' "$2" "$3" >> '${notified}'\n`);
  chmodSync(join(work, 'log-notification.sh'), 0o755);
  writeFileSync(join(work, 'dunstrc'), `[log]\n    summary = "*"\n    script = ${join(work, 'log-notification.sh')}\n`);

  const analytics = await startAnalytics();
  const app = await launch('notices', {
    env: {
      PATH: `${work}:${process.env.PATH}`,
      VELMORA_QUILEX_ANALYTICS_URL: analytics.url,
      VELMORA_QUILEX_ANALYTICS_TOKEN: 'phc_e2e',
    },
    sessionSetup: `dunst -config '${join(work, 'dunstrc')}' > '${join(work, 'dunst.log')}' 2>&1 &`,
  });
  const s = app.session;

  const link = 'https://news.velmora.app/e2e';
  const title = `Maintenance ${Date.now().toString(36)}`;
  await step('signs in with the survey consent and turns desktop notifications on', async () => {
    await signInAndPassGates(s, { consents: { surveys: true } });
    await post(`${accountUrl}/_test/notice`, {
      kind: 'maintenance',
      title,
      body: 'One hour on Saturday.',
      link,
      visible_from: new Date().toISOString(),
    });
    const prefs = await invoke(s, 'prefs_get');
    await invoke(s, 'prefs_set', { prefs: { ...prefs, noticeToast: true, locale: 'en' } });
    // Desktop notifications are for a window in the background: the X focus goes to the root
    // window. The page reads the preferences at start.
    const root = /Window id: (0x[0-9a-f]+)/.exec(execFileSync('xwininfo', ['-root'], { encoding: 'utf8' }))[1];
    // The pointer leaves the window first: with the focus following the pointer it would come back.
    execFileSync('xdotool', ['mousemove', '1919', '1079'], { timeout: 10_000 });
    execFileSync('xdotool', ['windowfocus', '--sync', root], { timeout: 10_000 });
    await waitFor(async () => !(await s.execute('return document.hasFocus();')), {
      what: 'the window to lose the focus',
    });
    // The suite reads the page in English whatever the machine's language. Until the reload has
    // run, the old document is still there; the new one says "es" until its catalog is in.
    await s.execute('window.__vqBeforeReload = true; location.reload();');
    await waitFor(
      async () => (await s.execute('return !window.__vqBeforeReload && document.documentElement.lang;')) === 'en',
      {
        what: 'the reloaded page in English',
      },
    );
    await waitForHome(s);
    await acknowledgeDocumentsNotice(s);
  });

  const t = catalogTexts('en');
  await step('the server notice is in the bell and was shown as a desktop notification', async () => {
    const bell = await s.waitFind('button.qx-bell');
    await waitFor(async () => /unread/.test(await bell.attribute('aria-label')), { what: 'an unread notice' });
    await waitFor(() => read(notified).includes(`Velmora Quilex\t${title}`), {
      timeout: 20_000,
      what: `the notification in ${notified}`,
    });
    await bell.click();
    await s.waitByText('strong', title);
    saveScreenshot('notices-bell-e2e.png', await s.screenshot());
  });

  await step('opening its link reaches the opener', async () => {
    const item = await s.waitFind(
      `//li[contains(@class,"qx-notice")][.//strong[normalize-space(.)=${JSON.stringify(title)}]]//button`,
      { using: 'xpath' },
    );
    assert.equal(await item.text(), t.app('notices.server.action'));
    await item.click();
    await waitFor(() => read(opened).split('\n').includes(link), { what: `${link} in ${opened}` });
  });

  let threadId;
  await step('sends feedback from the page', async () => {
    await (await s.find('button.qx-avatar-trigger')).click();
    await (await s.waitByText('button', t.app('frame.myFeedback'))).click();
    await s.waitByText('h1', t.app('nav.feedback'));
    const body = await s.waitFind('.qx-feedback-form textarea');
    await body.type('The reader loses its place after a pause.');
    await (await s.waitByText('button', t.common('privacy.feedback.send'))).click();
    await s.waitByText('p', t.common('privacy.feedback.sent'));
    const list = await invoke(s, 'feedback_list');
    assert.equal(list.length, 1);
    assert.equal(list[0].status, 'new');
    threadId = list[0].id;
  });

  await step('a staff reply posted at the service shows in the bell and on the page, and is answered', async () => {
    await post(`${accountUrl}/_test/staff_reply`, { feedback_id: threadId, body: 'Fixed in the next version.' });
    await post(`${accountUrl}/_test/feedback_status`, { feedback_id: threadId, status: 'answered' });
    // The frame reads the threads again whenever the window gains the focus.
    await s.execute("window.dispatchEvent(new Event('focus'));");
    await (await s.waitByText('button', t.common('privacy.feedback.refresh'))).click();
    await s.waitByText('p', 'Fixed in the next version.');
    await (await s.find('button.qx-bell')).click();
    await s.waitByText('strong', t.app('notices.reply.title'));
    await (await s.find('button.qx-bell')).click();
    const reply = await s.waitFind('.qx-thread-reply textarea');
    await reply.type('Thank you!');
    await (await s.waitByText('button', t.common('privacy.feedback.replySend'))).click();
    await waitFor(async () => (await invoke(s, 'feedback_list'))[0].replies.length === 2, {
      what: 'the answer at the service',
    });
    const [thread] = await invoke(s, 'feedback_list');
    assert.equal(thread.status, 'answered');
    assert.deepEqual(
      thread.replies.map((r) => [r.authorType, r.body]),
      [
        ['staff', 'Fixed in the next version.'],
        ['person', 'Thank you!'],
      ],
    );
    saveScreenshot('feedback-e2e.png', await s.screenshot());
  });

  await step('a survey is shown, answered and recorded by the analytics service', async () => {
    const survey = {
      id: 'e2e-poll',
      name: 'Quick poll',
      type: 'api',
      start_date: '2026-01-01T00:00:00Z',
      end_date: null,
      questions: [{ id: 'rate', type: 'rating', question: 'How useful is it?', scale: 5 }],
    };
    await post(`${analytics.url}/_test/surveys`, { body: JSON.stringify({ surveys: [survey] }) });
    await (await s.waitByText('button', t.common('privacy.survey.look'))).click();
    await s.waitByText('h2', 'Quick poll');
    await (
      await s.waitFind('//fieldset[contains(@class,"qx-question")]//button[normalize-space(.)="4"]', { using: 'xpath' })
    ).click();
    await (await s.waitByText('button', t.common('privacy.survey.send'))).click();
    await s.waitByText('p', t.common('privacy.survey.thanks'));
    const events = (await (await fetch(`${analytics.url}/_test/requests`)).json()).map((r) => JSON.parse(r.body));
    const names = events.map((e) => e.event);
    assert.ok(names.includes('survey shown'), names.join(', '));
    const sent = events.find((e) => e.event === 'survey sent');
    assert.ok(sent, names.join(', '));
    assert.equal(sent.properties.$survey_id, 'e2e-poll');
    assert.equal(sent.properties.$survey_response_rate, 4);
    assert.equal(sent.api_key, 'phc_e2e');
  });
  analytics.child.kill();
});
