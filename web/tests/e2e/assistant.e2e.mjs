// The writing assistant's side of the real program: reading durations on the scripts page and in
// the editor come from the native fit plan, the editor's assistant menu tells why it cannot run
// without an installed model, and "simplify" runs on the real local model server: the generated
// tiny chat model, served by the local download host as the assistant's model file, answers every
// part with the same short phrase; the review lists each change of that proposal, accepting them
// all saves the proposal as the script's text. A proposal also goes through the native proposal
// commands from the page (split, compare, resolve).
//   node tests/e2e/assistant.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { buildDir, sessionDir } from './lib/program.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { movePointerAway, photographMain } from './lib/window.mjs';

const title = 'Team update';
// "Ready " and the closing "now." are in the tiny model's answer too: the proposal keeps them, so
// the review has several changes around them.
const paragraphs = [
  'We shipped the new reader this week, and the first reports from the people who tried it are good.',
  'Ready for the next step, we will utilize the feedback to refine the layout and make the controls easier to find.',
  'Thanks to everyone who helped, and please keep sending your notes for now.',
];
const body = paragraphs.join('\n\n');
const proposed = body.replace('utilize', 'use').replace('please keep sending', 'keep sending');
const words = body.split(/\s+/).filter((w) => /[\p{L}\p{N}]/u.test(w)).length;
// At the standard pace of 130 words per minute, rounded half up to whole seconds.
const secs = Math.floor((words * 60 + 65) / 130);
const duration = `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')}`;

// The generated tiny chat model stands in for the assistant's first model; the hardware check is
// told of 15 GiB of memory, the least the assistant runs with.
const kChatModel = 'gemma-4-e2b';
const kChatFile = 'gemma-4-E2B_q4_0-it.gguf';
const kRamBytes = String(15 * 2 ** 30);

async function startModelHost(work) {
  const root = join(work, 'files');
  const bytes = readFileSync(join(buildDir(), 'test-models', 'tiny-chat', 'tiny-chat.gguf'));
  mkdirSync(join(root, kChatModel), { recursive: true });
  writeFileSync(join(root, kChatModel, kChatFile), bytes);
  const list = join(work, 'files.txt');
  writeFileSync(
    list,
    `${kChatModel} ${kChatFile} ${createHash('sha256').update(bytes).digest('hex')} ${bytes.length}\n`,
  );
  const ca = join(work, 'ca.pem');
  const child = spawn(join(buildDir(), 'tools', 'download-host', 'vq-download-host'), [ca, root], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const host = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`download host ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', resolve);
  });
  return {
    child,
    env: {
      VELMORA_QUILEX_MODEL_HOST: host,
      VELMORA_QUILEX_MODEL_CA: ca,
      VELMORA_QUILEX_MODEL_FILES: list,
      VELMORA_QUILEX_MODEL_RAM: kRamBytes,
    },
  };
}

// Keeps what assistant_run answers the page, in order: the proposal as the page received it.
const RECORD_PROPOSALS = `const b = window.__VQ__;
window.__proposals = [];
const invoke = b.invoke;
b.invoke = (name, args) => {
  const p = invoke(name, args);
  if (name === 'assistant_run') p.then((v) => window.__proposals.push(v), () => undefined);
  return p;
};`;

// Each change of the review as shown: the struck and the added text without their hidden labels,
// with the line breaks that end it (drawn after its choice).
const SHOWN_CHANGES = `return [...document.querySelectorAll('.qx-proposal-text .qx-change')].map((c) => {
  const after = c.nextSibling instanceof Element && c.nextSibling.matches('.qx-change-end') ? c.nextSibling : null;
  const shown = (tag) =>
    [c, after].map((box) => {
      const e = box && box.querySelector(':scope > ' + tag);
      if (!e) return '';
      const copy = e.cloneNode(true);
      copy.querySelectorAll('.qx-visually-hidden').forEach((h) => h.remove());
      return copy.textContent;
    }).join('');
  return { kind: 'change', removed: shown('del'), added: shown('ins') };
});`;

const hostWork = mkdtempSync(join(sessionDir(), 'e2e-assistant-host.'));
const host = await startModelHost(hostWork);
process.once('exit', () => host.child.exitCode === null && host.child.kill('SIGTERM'));

await runSuite('assistant e2e', async ({ launch, step }) => {
  const app = await launch('assistant', { env: host.env });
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
    // A profile never calibrated reads at the standard pace, still named "at your pace" here.
    const lasts = t.app('library.lasts').replace('{duration}', duration);
    await waitFor(async () => (await status.text()).includes(lasts), {
      what: async () => `status "${await status.text()}" with "${lasts}"`,
    });
    await (await s.waitFind('#qx-assistant')).click();
    const note = await s.waitFind('.qx-assist-menu [role="note"]');
    await waitFor(async () => (await note.text()) === t.app('assistant.noModel'), {
      what: async () => `the foot line "${await note.text()}"`,
    });
    // English text: the one translation offered is into Spanish; every entry is off.
    const entries = () =>
      s.execute(
        "return [...document.querySelectorAll('.qx-assist-menu [role=\"menuitem\"]')].map((e) => [e.querySelector('[data-task]').dataset.task, e.getAttribute('aria-disabled')]);",
      );
    await waitFor(async () => (await entries()).length === 5, {
      what: async () => `five menu entries, seen ${JSON.stringify(await entries())}`,
    });
    assert.deepEqual(
      await entries(),
      ['ideas', 'simplify', 'marks', 'fit', 'to_spanish'].map((task) => [task, 'true']),
    );
    saveScreenshot('assistant-menu.png', await s.screenshot());
    await (await s.waitFind('#qx-assistant')).click();
  });

  await step("the assistant's model comes from the local host and the hardware plan allows it", async () => {
    const plan = await invoke(s, 'ai_plan');
    assert.equal(plan.hardware.ramBytes, Number(kRamBytes));
    assert.equal(plan.disabled, null);
    assert.deepEqual(plan.allowed, [kChatModel]);
    assert.equal(await invoke(s, 'model_download', { id: kChatModel }), null);
    const listed = (await invoke(s, 'model_list')).find((m) => m.id === kChatModel);
    assert.equal(listed.status.state, 'installed');
  });

  const proposal = await step(
    '"simplify" in the reopened editor gives a proposal from the local model server',
    async () => {
      // The editor reads whether the assistant is ready when it opens.
      await (await s.waitByText('button', t.app('library.back'))).click();
      await (await s.waitFind(`tr[data-script-id="${id}"] .qx-script-open`)).click();
      await waitFor(async () => (await (await s.waitFind('#qx-script-body')).property('value')) === body, {
        what: 'the script in the editor',
      });
      await s.execute(RECORD_PROPOSALS);
      await (await s.waitFind('#qx-assistant')).click();
      const note = await s.waitFind('.qx-assist-menu [role="note"]');
      await waitFor(async () => (await note.text()) === t.app('assistant.hint'), {
        what: async () => `the foot line "${await note.text()}"`,
      });
      const entry = await s.waitFind('.qx-assist-menu [role="menuitem"]:has([data-task="simplify"])');
      assert.equal(await entry.attribute('aria-disabled'), null);
      await entry.click();
      // The first run starts the server: loading the model, then one answer per part.
      await s.waitFind('.qx-proposal', { timeout: 180_000 });
      const answers = await s.execute('return window.__proposals;');
      const parts = await invoke(s, 'proposal_split', { text: body });
      assert.equal(answers.length, parts.length);
      assert.ok(
        answers.every((a) => typeof a === 'string' && a.trim() !== ''),
        JSON.stringify(answers),
      );
      return { parts, answers };
    },
  );

  await step('the review shows each change of the proposal, in place', async () => {
    assert.equal(proposal.parts.length, 1, 'a three-paragraph script is one part');
    const segments = await invoke(s, 'proposal_compare', {
      original: proposal.parts[0],
      proposed: proposal.answers[0],
      unit: null,
    });
    const changes = segments.filter((x) => x.kind === 'change');
    assert.ok(changes.length >= 2, JSON.stringify(segments));
    await waitFor(async () => (await s.findAll('.qx-proposal-text .qx-change')).length === changes.length, {
      what: `${changes.length} changes shown`,
    });
    assert.deepEqual(await s.execute(SHOWN_CHANGES), changes);
    const choices = await s.execute(
      "return [...document.querySelectorAll('.qx-proposal-text [role=\"radiogroup\"]')].map((g) => [g.getAttribute('aria-label'), g.querySelector('[aria-checked=\"true\"]').textContent]);",
    );
    assert.deepEqual(
      choices,
      changes.map((_, i) => [t.app('proposal.choiceLabel').replace('{number}', String(i + 1)), t.app('proposal.keep')]),
    );
    // The pointer is left where the menu entry was clicked; the tooltip it brought up would cover
    // part of the pictures.
    await movePointerAway(s);
    await photographMain(s, 'assistant-review', [
      [1280, 800],
      [1024, 700],
    ]);
  });

  await step('accepting every change saves the proposal, read back with script_get', async () => {
    const joined = proposal.answers.join('');
    await (await s.waitByText('button', t.app('proposal.acceptAll'))).click();
    const chosen = () =>
      s.execute(
        'return [...document.querySelectorAll(\'.qx-proposal-text [role="radio"][aria-checked="true"]\')].map((r) => r.textContent);',
      );
    await waitFor(async () => (await chosen()).every((c) => c === t.app('proposal.accept')), {
      what: async () => `every change accepted, seen ${JSON.stringify(await chosen())}`,
    });
    await (await s.waitFind('#qx-proposal-apply')).click();
    await waitFor(async () => (await (await s.waitFind('#qx-script-body')).property('value')) === joined, {
      what: 'the proposal in the editor',
    });
    await waitFor(async () => (await invoke(s, 'script_get', { id })).body.trim() === joined.trim(), {
      timeout: 30_000,
      what: async () =>
        `the saved text ${JSON.stringify((await invoke(s, 'script_get', { id })).body)} equal to the proposal ${JSON.stringify(joined)}`,
    });
    await photographMain(s, 'assistant-applied', [[1280, 800]]);
  });

  await step(
    'Ctrl+Z in the text area takes the whole applied proposal back in one step, and that is saved',
    async () => {
      const area = await s.waitFind('#qx-script-body');
      await area.click();
      // Pressed on the X server, as a user does: WebDriver's keys reach the page past the window's
      // own key handling, where the undo keys are bound.
      execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+z']);
      await waitFor(async () => (await area.property('value')) === body, {
        what: async () => `the text before the proposal, seen ${JSON.stringify(await area.property('value'))}`,
      });
      await waitFor(async () => (await invoke(s, 'script_get', { id })).body.trim() === body.trim(), {
        timeout: 30_000,
        what: 'the undone text saved',
      });
    },
  );

  await step('a proposal is split, compared and resolved by the native commands, then saved', async () => {
    assert.deepEqual(await invoke(s, 'proposal_split', { text: body }), [body]);
    const segments = await invoke(s, 'proposal_compare', { original: body, proposed, unit: null });
    const changes = segments.filter((x) => x.kind === 'change');
    assert.deepEqual(changes, [
      { kind: 'change', removed: 'utilize ', added: 'use ' },
      { kind: 'change', removed: 'please ', added: '' },
    ]);
    const accepted = await invoke(s, 'proposal_resolve', {
      original: body,
      proposed,
      decisions: changes.map(() => ({ kind: 'accept' })),
      unit: null,
    });
    assert.equal(accepted, proposed);
    const mixed = await invoke(s, 'proposal_resolve', {
      original: body,
      proposed,
      decisions: [{ kind: 'edit', text: 'apply ' }, { kind: 'discard' }],
      unit: 'word',
    });
    assert.equal(mixed, body.replace('utilize', 'apply'));
    await assert.rejects(
      invoke(s, 'proposal_resolve', { original: body, proposed, decisions: [], unit: null }),
      /failed: decision_count$/,
    );
    await assert.rejects(
      invoke(s, 'proposal_resolve', { original: body, proposed, decisions: [{ kind: 'keep' }], unit: null }),
      /unknown variant `keep`/,
    );
    const script = await invoke(s, 'script_get', { id });
    await invoke(s, 'script_update', { id, title, body: accepted, base: script.version });
    assert.equal((await invoke(s, 'script_get', { id })).body.trim(), proposed);
  });
});
