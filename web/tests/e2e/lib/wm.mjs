// A window manager (openbox) on the test display for the suites that need one: minimising is
// real only under a window manager, and its own key bindings take part in the global shortcuts.
import { spawn, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sessionDir } from './program.mjs';
import { waitFor } from './webdriver.mjs';

// Openbox without any key binding of its own.
const QUIET_CONFIG = `<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard><chainQuitKey>C-g</chainQuitKey></keyboard>
  <mouse/>
</openbox_config>
`;

// Openbox without key bindings, its windows focused and raised by a click as with its stock ones.
const CLICK_CONFIG = `<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard><chainQuitKey>C-g</chainQuitKey></keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
  </mouse>
</openbox_config>
`;

function supportingWindow() {
  const out = spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).stdout ?? '';
  return /window id # (0x[0-9a-f]+)/.exec(out)?.[1] ?? null;
}

export class WindowManager {
  constructor(work) {
    this.work = work;
    this.processes = [];
  }

  // Starts openbox (or replaces the running one) with its stock key bindings, with none, or with
  // none but a click that focuses ("click").
  async start({ bindings = 'stock' } = {}) {
    const before = supportingWindow();
    const args = ['--sm-disable'];
    if (bindings === 'none' || bindings === 'click') {
      const config = join(this.work, `openbox-${bindings}.xml`);
      writeFileSync(config, bindings === 'none' ? QUIET_CONFIG : CLICK_CONFIG);
      args.push('--config-file', config);
    }
    if (this.processes.some((p) => p.exitCode === null)) args.push('--replace');
    const child = spawn('openbox', args, { stdio: ['ignore', 'ignore', 'ignore'] });
    this.processes.push(child);
    await waitFor(
      () => {
        const now = supportingWindow();
        return now !== null && now !== before ? now : null;
      },
      { what: `openbox managing the display (${bindings} key bindings)` },
    );
  }

  async stop() {
    for (const p of this.processes) if (p.exitCode === null) p.kill('SIGTERM');
    await Promise.all(this.processes.map((p) => (p.exitCode === null ? new Promise((r) => p.once('exit', r)) : null)));
    this.processes = [];
    // Openbox leaves its properties on the root window; the next suite runs without a manager.
    spawnSync('xprop', ['-root', '-remove', '_NET_SUPPORTING_WM_CHECK'], { stdio: 'ignore' });
  }
}

// Runs `body(wm)` with openbox managing the display: started in a step of its own named `what`,
// stopped after the body however it ends, and killed should the process end first.
export async function underOpenbox(step, what, body, { work = sessionDir(), bindings } = {}) {
  const wm = new WindowManager(work);
  process.on('exit', () => {
    for (const p of wm.processes) if (p.exitCode === null) p.kill('SIGKILL');
  });
  await step(what, () => wm.start({ bindings }));
  try {
    return await body(wm);
  } finally {
    await wm.stop();
  }
}

// Keys as a user presses them, through the X server's test extension.
export function pressKeys(combination) {
  const r = spawnSync('xdotool', ['key', '--clearmodifiers', combination], { encoding: 'utf8', timeout: 10_000 });
  if (r.status !== 0) throw new Error(`xdotool key ${combination} failed: ${r.stderr}`);
}
