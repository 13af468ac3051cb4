// The writing assistant's side of the real program: reading durations on the scripts page and in
// the editor come from the native fit plan, the editor's assistant menu tells why it cannot run
// without an installed model, and a proposal goes through the native proposal commands from the
// page (split, compare, resolve) and is saved as the script's new text.
//   node tests/e2e/assistant.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { waitFor } from './lib/webdriver.mjs';

const title = 'Team update';
const paragraphs = [
  'We shipped the new reader this week, and the first reports from the people who tried it are good.',
  'Next week we will utilize the feedback to refine the layout and make the controls easier to find.',
  'Thanks to everyone who helped, and please keep sending your notes before Friday.',
];
const body = paragraphs.join('\n\n');
const proposed = body.replace('utilize', 'use').replace('please keep sending', 'keep sending');
const words = body.split(/\s+/).filter((w) => /[\p{L}\p{N}]/u.test(w)).length;
// At the standard pace of 130 words per minute, rounded half up to whole seconds.
const secs = Math.floor((words * 60 + 65) / 130);
const duration = `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')}`;

await runSuite('assistant e2e', async ({ launch, step }) => {
  const app = await launch('assistant');
  const s = app.session;

  await step('signs in and passes the gates', () => signInAndPassGates(s));
  const t = await pageTexts(s);
  await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));

  const id = await step('a three-paragraph script is listed with its reading time from the fit plan', async () => {
    const created = await invoke(s, 'script_create', { title, body });
    await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-scripts"]')).click();
    const cell = await s.waitFind(`tr[data-script-id="${created}"] .qx-script-length`);
    await waitFor(async () => (await cell.text()).endsWith(` · ${duration}`), {
      what: async () => `the length "${await cell.text()}" ending in ${duration}`,
    });
    return created;
  });

  await step('the native fit plan, language and limits answer as the page expects', async () => {
    assert.deepEqual(await invoke(s, 'assistant_fit_plan', { text: body, targetSecs: null }), {
      words,
      wpm: 130,
      fromProfile: false,
      currentSecs: secs,
      targetWords: null,
      ratioPermille: null,
    });
    const fit = await invoke(s, 'assistant_fit_plan', { text: body, targetSecs: 30 });
    assert.equal(fit.targetWords, 65);
    assert.equal(fit.ratioPermille, Math.floor((65 * 1000 + Math.floor(words / 2)) / words));
    assert.equal(await invoke(s, 'assistant_language', { text: body }), 'en');
    await assert.rejects(invoke(s, 'assistant_fit_plan', { text: '...', targetSecs: null }), /failed: empty$/);
    await assert.rejects(invoke(s, 'proposal_split', { text: 'x'.repeat(2_000_001) }), /failed: text_too_large$/);
  });

  await step('the editor shows the pace and the assistant menu says why it cannot run', async () => {
    await (await s.waitFind(`tr[data-script-id="${id}"] .qx-script-open`)).click();
    const status = await s.waitFind('.qx-editor-status');
    const lasts = t.app('library.lasts').replace('{duration}', duration);
    await waitFor(async () => (await status.text()).includes(lasts), { what: async () => `status "${await status.text()}" with "${lasts}"` });
    await (await s.waitFind('#qx-assistant')).click();
    const note = await s.waitFind('.qx-assist-menu [role="note"]');
    const reasons = [t.app('assistant.noModel'), t.app('assistant.disabled')];
    await waitFor(async () => reasons.includes(await note.text()), { what: async () => `the foot line "${await note.text()}"` });
    // English text: the one translation offered is into Spanish; every entry is off.
    const entries = () =>
      s.execute(
        "return [...document.querySelectorAll('.qx-assist-menu [role=\"menuitem\"]')].map((e) => [e.querySelector('[data-task]').dataset.task, e.getAttribute('aria-disabled')]);",
      );
    await waitFor(async () => (await entries()).length === 5, { what: async () => `five menu entries, seen ${JSON.stringify(await entries())}` });
    assert.deepEqual(await entries(), ['ideas', 'simplify', 'marks', 'fit', 'to_spanish'].map((task) => [task, 'true']));
    saveScreenshot('assistant-menu.png', await s.screenshot());
    await (await s.waitFind('#qx-assistant')).click();
  });

  await step('a proposal is split, compared and resolved by the native commands, then saved', async () => {
    assert.deepEqual(await invoke(s, 'proposal_split', { text: body }), [body]);
    const segments = await invoke(s, 'proposal_compare', { original: body, proposed, unit: null });
    const changes = segments.filter((x) => x.kind === 'change');
    assert.deepEqual(changes, [
      { kind: 'change', removed: 'utilize ', added: 'use ' },
      { kind: 'change', removed: 'please ', added: '' },
    ]);
    const accepted = await invoke(s, 'proposal_resolve', { original: body, proposed, decisions: changes.map(() => ({ kind: 'accept' })), unit: null });
    assert.equal(accepted, proposed);
    const mixed = await invoke(s, 'proposal_resolve', {
      original: body,
      proposed,
      decisions: [{ kind: 'edit', text: 'apply ' }, { kind: 'discard' }],
      unit: 'word',
    });
    assert.equal(mixed, body.replace('utilize', 'apply'));
    await assert.rejects(invoke(s, 'proposal_resolve', { original: body, proposed, decisions: [], unit: null }), /failed: decision_count$/);
    await assert.rejects(
      invoke(s, 'proposal_resolve', { original: body, proposed, decisions: [{ kind: 'keep' }], unit: null }),
      /unknown variant `keep`/,
    );
    const script = await invoke(s, 'script_get', { id });
    await invoke(s, 'script_update', { id, title, body: accepted, base: script.version });
    assert.equal((await invoke(s, 'script_get', { id })).body.trim(), proposed);
  });
});
