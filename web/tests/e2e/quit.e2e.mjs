// Quitting the real program (SIGTERM, as when the desktop session ends) in the middle of work: a
// voice-guided reading that has heard speech, script saves and a profile edit still on their way,
// and a verified update waiting. Everything of the user's is kept (the last save on disk and no
// half-written file, the profile edit, the rehearsal, the reading in the day's statistics), and
// only then the update's installer starts with "--passive". An edit typed in the script editor a
// moment before the window's close button (which quits without a tray) or before a quit is stored.
//   node tests/e2e/quit.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './lib/bridge.mjs';
import { startDownloadHost, startUpdateHost, testModelDir } from './lib/download-host.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates, waitForPhase } from './lib/gates.mjs';
import { programPid, sessionDir } from './lib/program.mjs';
import { speakOnce, synthesise } from './lib/speech.mjs';
import { runSuite } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { waitFor, xpathLiteral } from './lib/webdriver.mjs';
import { viewHandles } from './lib/window.mjs';

const kModel = 'fastconformer-es';
const kSaves = 40;
const title = 'Quit keeps this';
const body = 'Hola, esta es una prueba del micrófono. Uno, dos, tres, probando. Seguimos leyendo el guion.';
const finalBody = `${body}\n\nSave ${kSaves}`;

// Starts a command from the page without waiting for its answer.
const FIRE = `const [name, args] = arguments; window.__VQ__.invoke(name, args).catch(() => undefined);`;

const work = mkdtempSync(join(sessionDir(), 'e2e-quit.'));
const ctc = testModelDir('tiny-ctc');
const host = await startDownloadHost(join(work, 'models'), {
  [kModel]: {
    'model.int8.onnx': readFileSync(join(ctc, 'model.int8.onnx')),
    'tokens.txt': readFileSync(join(ctc, 'tokens.txt')),
  },
});
const marker = join(work, 'installer-ran');
const updates = await startUpdateHost(join(work, 'updates'), marker);
updates.publish('9.0.0');
const env = { ...host.env, ...updates.env };

const filesOf = (home) => readdirSync(home, { recursive: true }).map(String);
// The caret at the end of the editor's body.
const CARET_AT_END = `const e = document.querySelector('#qx-script-body'); e.focus(); e.setSelectionRange(e.value.length, e.value.length);`;

// Types `text` at the end of the script's body in the editor and, at once, does `then`; once the
// program has ended, the next start holds the typed text.
async function typeThen(launch, previous, scriptId, text, then, name) {
  const app = await launch(name, { env, again: previous });
  const s = app.session;
  await waitForPhase(s, 'ready', 30_000);
  await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-scripts"]')).click();
  await (await s.waitFind(`tr[data-script-id="${scriptId}"] .qx-script-open`)).click();
  const editor = await s.waitFind('#qx-script-body');
  await waitFor(async () => (await editor.property('value')).includes('Save'), { what: 'the script in the editor' });
  await s.execute(CARET_AT_END);
  await editor.type(text);
  assert.ok((await editor.property('value')).endsWith(text), 'the text typed in the editor');
  await then(app);
  await waitFor(() => programPid(app) === null, { timeout: 20_000, interval: 50, what: 'the program to end' });
  await app.stop();
  return app;
}

const activeProfile = async (s) => {
  const prefs = await invoke(s, 'prefs_get');
  const profiles = await invoke(s, 'profiles_list');
  return profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
};

await runSuite(
  'quit e2e',
  async ({ launch, step }) => {
    const app = await launch('quit', { env });
    const s = app.session;
    await step('signs in and passes the gates', () => signInAndPassGates(s));
    await acknowledgeDocumentsNotice(s);
    const t = await pageTexts(s);

    await step('the voice model is installed and a verified update waits', async () => {
      await invoke(s, 'model_download', { id: kModel });
      await waitFor(
        async () => (await invoke(s, 'model_list')).find((m) => m.id === kModel)?.status.state === 'installed',
        {
          timeout: 60_000,
          what: 'the voice model installed',
        },
      );
      await invoke(s, 'update_check');
      await waitFor(async () => (await invoke(s, 'update_status')).state === 'ready', {
        timeout: 60_000,
        what: 'the update ready',
      });
    });

    const scriptId = await invoke(s, 'script_create', { title, body });
    const before = await invoke(s, 'stats_get');
    const profile = await activeProfile(s);

    await step('a voice-guided reading hears the speech', async () => {
      await invoke(s, 'audio_set_voice', { settings: profile.data.voice });
      await invoke(s, 'audio_start', { deviceId: null });
      await invoke(s, 'reader_open', { script: body, settings: { ...profile.data.reader, scrollMode: 'hybrid' } });
      await invoke(s, 'follow_start', { modelId: kModel, scriptId });
      const main = await s.windowHandle();
      const reader = await waitFor(async () => (await viewHandles(s, 'reader'))[0], { what: 'the reader web view' });
      // The practice script's words, as the introduction's practice reading has them read: what the
      // tiny recogniser hears of them is enough for a rehearsal.
      const spoken = t
        .app('practice.script')
        .split('\n')
        .filter((line) => !line.startsWith('#'))
        .join(' ')
        .replace(/\/+|\*+/g, ' ');
      const wav = synthesise(app.work, 'reading.wav', spoken, 190);
      const status = () => s.execute("return document.querySelector('.qx-reader-status-text')?.textContent ?? '';");
      await s.switchToWindow(reader);
      try {
        // The countdown is over once the status line shows.
        await s.waitFind('.qx-reader-status', { timeout: 30_000 });
        const played = speakOnce(wav);
        const hearing = [t.app('reading.following'), t.app('reading.improvising')];
        await waitFor(async () => hearing.includes(await status()), {
          timeout: 45_000,
          what: 'the reader hearing the speech',
        });
        await played;
        // The end of the speech closes the voice gate; the worker decodes the last utterance then.
        await waitFor(async () => (await status()) === t.app('reading.waiting'), {
          timeout: 30_000,
          what: 'the reader waiting after the speech',
        });
      } finally {
        await s.switchToWindow(main);
      }
    });

    await step(
      'quitting with saves and a profile edit on their way ends the process and starts the installer',
      async () => {
        const edited = {
          ...profile.data,
          reader: { ...profile.data.reader, fontPx: profile.data.reader.fontPx === 60 ? 61 : 60 },
        };
        for (let i = 1; i <= kSaves; i += 1) {
          await s.execute(FIRE, ['script_update', { id: scriptId, title, body: `${body}\n\nSave ${i}`, base: null }]);
        }
        await s.execute(FIRE, ['profile_update', { id: profile.id, data: edited }]);
        const pid = programPid(app);
        process.kill(pid, 'SIGTERM');
        await waitFor(() => programPid(app) === null, { timeout: 20_000, interval: 50, what: 'the program to end' });
        await waitFor(() => existsSync(marker), { timeout: 10_000, what: 'the installer to run' });
        assert.equal(readFileSync(marker, 'utf8').trim(), '--passive');
        const files = filesOf(app.home);
        assert.deepEqual(
          files.filter((f) => f.endsWith('.saving')),
          [],
          'no half-written file left',
        );
        const saved = files
          .filter((f) => f.endsWith('.md'))
          .map((f) => readFileSync(join(app.home, f), 'utf8'))
          .filter((text) => text.includes(body));
        assert.equal(saved.length, 1, `one file of the script: ${saved.length}`);
        assert.ok(saved[0].trimEnd().endsWith(`Save ${kSaves}`), `the last save on disk:\n${saved[0]}`);
        app.expected = edited;
      },
    );

    await step('the next start keeps the profile edit, the rehearsal and the reading in the statistics', async () => {
      await app.stop();
      const again = await launch('quit-again', { env, again: app });
      const s2 = again.session;
      await waitForPhase(s2, 'ready', 30_000);
      assert.deepEqual((await activeProfile(s2)).data.reader, app.expected.reader);
      assert.equal((await invoke(s2, 'script_get', { id: scriptId })).body.trim(), finalBody);
      // The script changed after the reading, so the rehearsal is looked for among all of them.
      const rehearsals = await invoke(s2, 'rehearsal_list');
      assert.equal(rehearsals.length, 1, JSON.stringify(rehearsals));
      const after = await invoke(s2, 'stats_get');
      assert.equal(after.sessions, before.sessions + 1, JSON.stringify(after));
      app.last = again;
    });

    await step(
      "an edit typed just before the window's close button, and one typed just before a quit, are stored",
      async () => {
        await app.last.stop();
        const closed = await typeThen(
          launch,
          app.last,
          scriptId,
          ' Typed at close.',
          async ({ session }) => {
            const close = t.app('frame.close');
            // The window goes during the click, so the driver may not hear the click's end.
            await (
              await session.waitFind(`//button[@aria-label=${xpathLiteral(close)}]`, { using: 'xpath' })
            )
              .click()
              .catch(() => undefined);
          },
          'quit-close',
        );
        const quit = await typeThen(
          launch,
          closed,
          scriptId,
          ' Typed at quit.',
          async (running) => process.kill(programPid(running), 'SIGTERM'),
          'quit-signal',
        );
        const last = await launch('quit-last', { env, again: quit });
        await waitForPhase(last.session, 'ready', 30_000);
        assert.equal(
          (await invoke(last.session, 'script_get', { id: scriptId })).body.trim(),
          `${finalBody} Typed at close. Typed at quit.`,
        );
      },
    );
  },
  { timeout: 280_000 },
);
