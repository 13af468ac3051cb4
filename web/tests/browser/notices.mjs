// Browser tests of the notices bell and panel, and of the feedback and surveys page, in both
// languages, with the native side faked.
import assert from 'node:assert/strict';
import { join } from 'node:path';

const THREAD = '11111111-2222-4333-8444-555555555555';
const NOTICE = 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee';
const day = (n) => new Date(Date.now() - n * 86_400_000).toISOString();

const threads = (staffReplies = 1, status = 'answered') => [
  {
    id: THREAD,
    category: 'problem',
    body: 'La lectura se detiene cuando cambio de micrófono a mitad de un guion largo y tengo que volver a empezar',
    status,
    createdAt: day(3),
    replies: Array.from({ length: staffReplies }, (_, i) => ({
      id: `0000000${i}-0000-4000-8000-000000000000`,
      authorType: 'staff',
      body: `Respuesta ${i + 1}`,
      createdAt: day(2 - i),
    })),
  },
  {
    id: '22222222-2222-4222-8222-222222222222',
    category: 'idea',
    body: 'Más temas de color',
    status: 'new',
    createdAt: day(5),
    replies: [],
  },
];

const serverList = [
  {
    id: NOTICE,
    kind: 'maintenance',
    title: 'Mantenimiento el sábado',
    body: 'El servicio se detiene una hora.\nTus guiones no se ven afectados.',
    link: 'https://velmora.app/estado',
    visibleFrom: day(1),
  },
  {
    id: 'bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb',
    kind: 'news',
    title: 'Novedades',
    body: 'Hay nuevas funciones.',
    link: null,
    visibleFrom: day(4),
  },
];

const survey = {
  id: 'poll-1',
  name: 'How is it going?',
  questions: [
    {
      id: 'stars',
      text: 'How likely are you to recommend it?',
      description: 'Zero is not at all.',
      optional: false,
      type: 'rating',
      scale: 10,
      lowerLabel: 'Not likely',
      upperLabel: 'Very likely',
    },
    { id: 'why', text: 'Anything else?', description: null, optional: true, type: 'open' },
    {
      id: 'use',
      text: 'What do you use it for?',
      description: null,
      optional: false,
      type: 'multiple_choice',
      choices: ['Meetings', 'Videos', 'Talks'],
    },
  ],
};

export default function register({ test, openPage, calls, baseAnswers, prefs, outDir }) {
  const answers = (over = {}) =>
    baseAnswers({
      privacy_status: {
        configured: true,
        decided: true,
        usageStats: false,
        errorReports: false,
        surveys: true,
        noticeVersion: null,
        analyticsId: null,
      },
      update_status: { state: 'idle' },
      feedback_list: threads(),
      survey_fetch: null,
      notices_server: serverList,
      notices_open_link: null,
      feedback_send: null,
      feedback_reply: null,
      survey_shown: null,
      survey_send: null,
      survey_dismiss: null,
      notify_show: null,
      ...over,
    });

  test('notices: the bell counts, the panel lists and opens, read ids are stored (es)', async () => {
    const { page, context, outside, errors } = await openPage(
      '',
      { answers: answers() },
      { storage: { 'velmora.noticesRead': JSON.stringify([`server:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb`, 42]) } },
    );
    const bell = page.getByRole('button', { name: 'Avisos, 2 sin leer' });
    await bell.waitFor();
    assert.equal(await page.locator('.qx-bell-badge').textContent(), '2');
    // A staff reply of the thread and two server notices, newest first; the staff reply is newest.
    await page.evaluate(() => window.__emit('model-progress', { id: 'parakeet-v3', downloaded: 10, total: 10 }));
    await page.getByRole('button', { name: 'Avisos, 3 sin leer' }).click();
    const panel = page.getByRole('dialog', { name: 'Avisos' });
    await panel.waitFor();
    const ids = await panel.locator('.qx-notice').evaluateAll((els) => els.map((e) => e.dataset.id));
    assert.deepEqual(
      ids.map((id) => id.split(':')[0]),
      ['download', 'server', 'reply', 'server'],
    );
    await panel.getByText('Mantenimiento el sábado').waitFor();
    await panel.getByText(`Sobre: ${threads()[0].body.slice(0, 57)}…`).waitFor();
    assert.equal(await panel.getByText('Pellandor').count(), 2);
    // The news without a link is read: no action; the finished download offers only "mark as read".
    const download = panel.locator('.qx-notice[data-source="download"]');
    assert.equal(await download.getByRole('button').textContent(), 'Marcar como leído');
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: join(outDir, 'notices-panel-es-1280.png') });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: join(outDir, 'notices-panel-es-1024.png') });

    await panel.locator(`.qx-notice[data-id="server:${NOTICE}"]`).getByRole('button', { name: 'Abrir enlace' }).click();
    assert.deepEqual((await calls(page, 'notices_open_link')).at(-1).args, { id: NOTICE });
    assert.equal(await panel.count(), 0, 'opening closes the panel');
    const read = await page.evaluate(() => JSON.parse(localStorage.getItem('velmora.noticesRead')));
    assert.deepEqual(read, ['server:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb', `server:${NOTICE}`]);
    // Every fresh notice was announced once; no desktop notification with the toasts off.
    const announced = await page.evaluate(() => JSON.parse(localStorage.getItem('velmora.noticesAnnounced')));
    assert.equal(announced.length, 3);
    assert.equal((await calls(page, 'notify_show')).length, 0);

    await page.getByRole('button', { name: 'Avisos, 2 sin leer' }).click();
    await panel.getByRole('button', { name: 'Marcar todo como leído' }).click();
    await page.getByRole('button', { name: 'Avisos', exact: true }).waitFor();
    assert.equal(await page.locator('.qx-bell-badge').count(), 0);
    await panel.getByRole('button', { name: 'Ajustes de avisos' }).click();
    await page.locator('.qx-settings-section[data-section="notices"]').waitFor();
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('notices: a finished download gives one notice per model while the page lives, a sign-out and sign-in too, and nothing of it is stored', async () => {
    const { page, context, errors } = await openPage('', {
      answers: answers({ feedback_list: [], notices_server: [] }),
    });
    await page.getByRole('button', { name: 'Avisos', exact: true }).waitFor();
    const done = (id) =>
      page.evaluate((m) => window.__emit('model-progress', { id: m, downloaded: 10, total: 10 }), id);
    await done('parakeet-v3');
    await page.getByRole('button', { name: 'Avisos, 1 sin leer' }).waitFor();
    const panel = page.getByRole('dialog', { name: 'Avisos' });
    const download = panel.locator('.qx-notice[data-source="download"]');
    await page.getByRole('button', { name: 'Avisos, 1 sin leer' }).click();
    await download.getByRole('button', { name: 'Marcar como leído' }).click();
    await page.keyboard.press('Escape');
    // The same model again, read or not, gets no second notice; another model does.
    await done('parakeet-v3');
    await done('gemma-4-e2b');
    await page.getByRole('button', { name: 'Avisos, 1 sin leer' }).click();
    const heard = await download.evaluateAll((els) => els.map((e) => e.dataset.id));
    assert.equal(heard.length, 2);
    await page.keyboard.press('Escape');
    // A sign-out and sign-in shows the frame anew: the notices heard before are still listed and
    // the model that had one gets no other.
    const status = answers().account_status;
    await page.evaluate((a) => window.__emit('account-status', { ...a, phase: 'signed_out', email: null }), status);
    await page.getByRole('button', { name: 'Avisos', exact: true }).waitFor({ state: 'detached' });
    await page.evaluate((a) => window.__emit('account-status', a), status);
    await page.locator('.qx-frame button[aria-label^="Avisos"]').waitFor();
    await page.waitForTimeout(100);
    await done('parakeet-v3');
    await page.locator('.qx-frame button[aria-label^="Avisos"]').click();
    await panel.waitFor();
    assert.deepEqual(await download.evaluateAll((els) => els.map((e) => e.dataset.id)), heard);
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.includes('Download'))), []);
    await page.reload();
    await page.getByRole('button', { name: 'Avisos', exact: true }).click();
    await panel.waitFor();
    assert.equal(await download.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('notices: a second staff reply is unread again; switched-off sources are hidden; toasts in the background', async () => {
    const { page, context } = await openPage(
      '',
      {
        answers: answers({
          prefs_get: { ...prefs, noticeServer: false, noticeToast: true },
          feedback_list: threads(2),
        }),
      },
      { storage: { 'velmora.noticesRead': JSON.stringify([`reply:${THREAD}:1`]) } },
    );
    await page.getByRole('button', { name: 'Avisos, 1 sin leer' }).waitFor();
    assert.equal((await calls(page, 'notices_server')).length, 0, 'server notices are not fetched while off');
    const items = page.locator('.qx-notice[data-source="reply"]');
    // The reply came while the window had the focus: announced, never shown as a notification.
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('velmora.noticesAnnounced') || '[]').length === 1);
    assert.equal((await calls(page, 'notify_show')).length, 0);
    // In the background, a fresh notice goes out as a desktop notification.
    await page.evaluate(() => {
      document.hasFocus = () => false;
      window.__emit('model-progress', { id: 'parakeet-v3', downloaded: 5, total: 5 });
    });
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'notify_show'));
    assert.deepEqual(
      (await calls(page, 'notify_show')).map((c) => c.args),
      [{ headline: 'Descarga terminada' }],
    );
    await page.getByRole('button', { name: 'Avisos, 2 sin leer' }).click();
    assert.equal(await items.first().getAttribute('data-id'), `reply:${THREAD}:2`);
    await items.first().getByRole('button', { name: 'Ver respuesta' }).click();
    await page.getByRole('heading', { name: 'Enviar comentarios', level: 1 }).waitFor();
    await context.close();
  });

  test("feedback page: typed at a user's pace and sent at once, exactly that is sent; what follows it stays in the box", async () => {
    const { page, context } = await openPage(
      '',
      {
        answers: answers({ prefs_get: { ...prefs, locale: 'en' }, feedback_list: [], feedback_send: { __hold: true } }),
      },
      { languages: ['en-US'] },
    );
    await page.getByRole('button', { name: 'Account' }).click();
    await page.getByRole('menuitem', { name: 'My feedback' }).click();
    const body = page.getByRole('textbox', { name: 'Message' });
    await body.click();
    await page.keyboard.type('Second message typed at a normal pace.', { delay: 80 });
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.waitForFunction(() => window.__held.length === 1);
    assert.deepEqual((await calls(page, 'feedback_send'))[0].args, {
      category: 'idea',
      body: 'Second message typed at a normal pace.',
    });
    // The words typed while it is on its way are not taken by the send's end.
    await body.press('End');
    await page.keyboard.type(' And one more.');
    await page.evaluate(() => window.__settle(0, null));
    await page.getByText('Thanks, we received your feedback.').waitFor();
    assert.equal(await body.inputValue(), ' And one more.');
    await context.close();
  });

  test('feedback page: survey card, form with its failure text, threads and the answer box (en)', async () => {
    const { page, context, outside, errors } = await openPage(
      '',
      {
        answers: answers({ prefs_get: { ...prefs, locale: 'en' } }),
        failures: { feedback_send: 'network' },
      },
      { languages: ['en-US'] },
    );
    await page.getByRole('button', { name: 'Account' }).click();
    await page.getByRole('menuitem', { name: 'My feedback' }).click();
    await page.getByRole('heading', { name: 'Send feedback', level: 1 }).waitFor();

    // The answer box only under a thread that is open and has a reply.
    await page.getByText('Velmora team').waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Reply' }).count(), 1);
    await page.getByRole('textbox', { name: 'Reply' }).fill('  Thanks!  ');
    await page.getByRole('button', { name: 'Send reply' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'feedback_reply'));
    assert.deepEqual((await calls(page, 'feedback_reply'))[0].args, { feedbackId: THREAD, body: '  Thanks!  ' });

    // Blank text cannot be sent; offline keeps the typed text and says so.
    const body = page.getByRole('textbox', { name: 'Message' });
    const send = page.getByRole('button', { name: 'Send', exact: true });
    await body.fill('   ');
    assert.equal(await send.isDisabled(), true);
    await body.fill('The reader should remember its place.');
    await send.click();
    await page.getByText('No connection. Check your internet.').waitFor();
    assert.equal(await body.inputValue(), 'The reader should remember its place.');
    assert.deepEqual((await calls(page, 'feedback_send')).at(-1).args, {
      category: 'idea',
      body: 'The reader should remember its place.',
    });

    // No survey the first time; then one with a rating of 0 to 10 and choices.
    await page.getByRole('button', { name: 'Take a look' }).click();
    await page.getByText('There are no surveys right now.').waitFor();
    await page.evaluate((s) => window.__setAnswer('survey_fetch', s), survey);
    await page.getByRole('button', { name: 'Take a look' }).click();
    await page.getByRole('heading', { name: 'How is it going?' }).waitFor();
    assert.deepEqual((await calls(page, 'survey_shown')).at(-1).args, { surveyId: 'poll-1' });
    const rating = page.locator('.qx-question[data-type="rating"] .vk-btn');
    assert.deepEqual(await rating.allTextContents(), ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
    await page.getByText('Anything else? (Optional)').waitFor();
    const submit = page.getByRole('button', { name: 'Send answers' });
    assert.equal(await submit.isDisabled(), true);
    // A disabled Send says why, until the questions that must be answered are.
    const hint = 'Answer every question not marked optional to send.';
    assert.equal(
      await submit.getAttribute('aria-describedby').then((id) => page.locator(`#${id}`).textContent()),
      hint,
    );
    await rating.nth(0).click();
    await page.getByText('Videos').click();
    assert.equal(await page.getByText(hint).count(), 0);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: join(outDir, 'feedback-page-en-1280.png'), fullPage: true });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: join(outDir, 'feedback-page-en-1024.png') });
    await submit.click();
    await page.getByText('Thank you for answering.').waitFor();
    assert.deepEqual((await calls(page, 'survey_send')).at(-1).args, {
      surveyId: 'poll-1',
      answers: [
        { questionId: 'stars', answer: { type: 'rating', value: 0 } },
        { questionId: 'use', answer: { type: 'choices', value: ['Videos'] } },
      ],
    });
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('feedback page: a closed thread has no answer box (es)', async () => {
    const { page, context } = await openPage('', { answers: answers({ feedback_list: threads(1, 'closed') }) });
    await page.getByRole('button', { name: 'Cuenta' }).click();
    await page.getByRole('menuitem', { name: 'Mis opiniones' }).click();
    await page.getByText('Cerrado').waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Responder' }).count(), 0);
    await page.screenshot({ path: join(outDir, 'feedback-page-es-1280.png') });
    await context.close();
  });
}
