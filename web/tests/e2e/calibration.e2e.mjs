// A calibration in the real program with a microphone that hears nothing at all: a null sink of
// the test session's sound server with nothing played into it, whose monitor delivers digital
// silence, as a muted source or a noise gate does. The quietest room goes in at the calibration's
// floor and is stored in the profile.
//   node tests/e2e/calibration.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { invoke } from './lib/bridge.mjs';
import { acknowledgeDocumentsNotice, signInAndPassGates } from './lib/gates.mjs';
import { runSuite } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { sleep, waitFor, xpathLiteral } from './lib/webdriver.mjs';

const kSink = 'vq_quiet_room';

function pactl(...args) {
  const r = spawnSync('pactl', args, { encoding: 'utf8', timeout: 10_000 });
  if (r.status !== 0) throw new Error(`pactl ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

async function activeProfile(s) {
  const profiles = await invoke(s, 'profiles_list');
  const prefs = await invoke(s, 'prefs_get');
  return profiles.find((p) => p.id === prefs.activeProfile) ?? profiles[0];
}

// A catalog text with its arguments as patterns, for a line whose other figures vary.
function textPattern(template, values) {
  let pattern = template.replace(/[.*+?^$()|[\]\\]/g, '\\$&');
  for (const [name, value] of Object.entries(values)) pattern = pattern.replace(`{${name}}`, value);
  return new RegExp(pattern);
}

// The suite ends the process itself: the sink goes with it.
const module = pactl('load-module', 'module-null-sink', `sink_name=${kSink}`);
process.on('exit', () => spawnSync('pactl', ['unload-module', module], { timeout: 10_000 }));

await runSuite(
  'calibration e2e',
  async ({ launch, step }) => {
    const app = await launch('calibration');
    const s = app.session;
    await step('signs in and passes the gates', () => signInAndPassGates(s));
    await step('the one-time notice about the documents folder is acknowledged', () => acknowledgeDocumentsNotice(s));
    const t = await pageTexts(s);
    const device = `pulse:${kSink}.monitor`;

    await step("the calibration page takes the silent source as the profile's microphone", async () => {
      await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-calibration"]')).click();
      await s.waitByText('h1', t.app('calibration.title'));
      const option = await s.waitFind(
        `//div[contains(@class, "qx-calibration-card")]//select/option[@value=${xpathLiteral(device)}]`,
        { using: 'xpath' },
      );
      await option.click();
      await waitFor(async () => (await activeProfile(s)).data.deviceId === device, {
        what: 'the device stored in the profile',
      });
    });

    await step(
      'three seconds of digital silence, then the paragraph read at a pace the calibration takes',
      async () => {
        await (await s.waitByText('button', t.app('calibration.begin'))).click();
        await s.waitFind(`//*[normalize-space(.)=${xpathLiteral(t.app('calibration.quiet'))}]`, { using: 'xpath' });
        const done = await s.waitByText('button', t.app('calibration.done'), { timeout: 10_000 });
        // About 40 words in ten seconds: a pace well inside what the calibration accepts.
        await sleep(10_000);
        await done.click();
      },
    );

    await step('the result names the quietest room the calibration takes, -120 dBFS', async () => {
      const result = textPattern(t.app('calibration.result'), { wpm: '\\d+', noise: '-120' });
      await waitFor(
        async () => {
          const alerts = await s.findAll('.qx-calibration-card .vk-alert');
          const texts = await Promise.all(alerts.map((a) => a.text()));
          return texts.some((x) => result.test(x));
        },
        {
          what: () =>
            s
              .findAll('.qx-calibration-card .vk-alert')
              .then((a) => Promise.all(a.map((x) => x.text())))
              .then((x) => `the result, found ${JSON.stringify(x)}`),
        },
      );
    });

    await step('applied, the profile keeps -120 dBFS as its room noise', async () => {
      await (await s.waitByText('button', t.app('calibration.apply'))).click();
      const calibration = await waitFor(async () => (await activeProfile(s)).data.calibration, {
        what: 'the calibration stored',
      });
      assert.equal(calibration.noiseDbfs, -120);
      assert.ok(calibration.wpm >= 40 && calibration.wpm <= 400, JSON.stringify(calibration));
    });
  },
  { timeout: 120_000 },
);
