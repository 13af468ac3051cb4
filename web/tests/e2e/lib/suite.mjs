// Runs one end-to-end suite as named steps with an overall time limit. Whatever happens, the
// programs and drivers the suite started are ended; on failure their logs are printed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, launchProgram } from './program.mjs';
import { sleep } from './webdriver.mjs';

export function screenshotDir() {
  const dir = join(buildDir(), 'e2e');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function saveScreenshot(name, png) {
  const path = join(screenshotDir(), name);
  writeFileSync(path, png);
  return path;
}

export async function runSuite(name, body, { timeout = 240_000 } = {}) {
  const programs = [];
  const passed = [];
  let current = null;
  const ctx = {
    async launch(label, options) {
      try {
        const p = await launchProgram(label, options);
        programs.push(p);
        return p;
      } catch (e) {
        if (e.program) programs.push(e.program);
        throw e;
      }
    },
    async step(what, fn) {
      current = what;
      const value = await fn();
      passed.push(what);
      console.log(`ok - ${what}`);
      current = null;
      return value;
    },
  };

  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`suite took longer than ${timeout} ms`)), timeout);
  });
  const stopAll = () => Promise.allSettled(programs.map((p) => p.stop()));
  const onSignal = (signal) => {
    void stopAll().then(() => process.exit(signal === 'SIGINT' ? 130 : 143));
  };
  process.once('SIGINT', onSignal);
  process.once('SIGTERM', onSignal);

  let failure = null;
  try {
    await Promise.race([body(ctx), limit]);
  } catch (e) {
    failure = e;
    // What the main windows showed when it failed, for the log reader.
    await Promise.allSettled(
      programs.map(async (p) => {
        if (!p.session) return;
        const png = await Promise.race([p.session.screenshot(), sleep(10_000).then(() => null)]);
        if (png)
          console.log(`failure picture: ${saveScreenshot(`${name.replace(/\W+/g, '-')}-${p.name}-failure.png`, png)}`);
      }),
    );
  } finally {
    clearTimeout(timer);
    await stopAll();
  }
  if (failure) {
    console.log(`not ok - ${current ?? 'suite set-up'}\n${failure?.stack ?? failure}`);
    for (const p of programs) console.log(`---- log of ${p.name} (${p.work})\n${p.log()}\n---- end of log`);
    console.log(`${name}: ${passed.length} steps passed, then a failure`);
    process.exit(1);
  }
  console.log(`${name}: all ${passed.length} steps passed`);
  process.exit(0);
}
