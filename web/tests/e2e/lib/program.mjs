// Starts the real program under WebKitWebDriver with a fresh HOME and XDG_RUNTIME_DIR of its own
// inside the test session's folder, and ends it (and the driver) again.
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Driver, waitFor } from './webdriver.mjs';

export function buildDir() {
  return resolve(process.env.VQ_BUILD_DIR ?? join(import.meta.dirname, '..', '..', '..', '..', 'build'));
}

export function programBinary() {
  return join(buildDir(), 'app', 'shell', 'velmora-quilex');
}

export function sessionDir() {
  const dir = process.env.VQ_SESSION_DIR;
  if (!dir) throw new Error('VQ_SESSION_DIR is not set: run inside scripts/test (or scripts/test-session)');
  return dir;
}

// The program's own processes: its binary, with the HOME this run gave it.
export function programPids(program) {
  const binary = program.binary ?? programBinary();
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (cmd[0] !== binary) continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${program.home}`)) pids.push(Number(entry));
    } catch {
      // gone, or not ours
    }
  }
  return pids;
}

// The program's own process; null once it has ended.
export function programPid(program) {
  return programPids(program)[0] ?? null;
}

export class Program {
  constructor({ name, work, home, driver, session, binary }) {
    this.name = name;
    this.binary = binary;
    this.work = work;
    this.home = home;
    this.driver = driver;
    this.session = session;
  }

  get dataDir() {
    return join(this.home, '.local', 'share', 'Velmora', 'Quilex');
  }

  // What the driver and the program wrote to their standard output and error.
  log() {
    try {
      return readFileSync(join(this.work, 'program.log'), 'utf8');
    } catch {
      return '(no log)';
    }
  }

  async stop() {
    if (this.session) await this.session.close().catch(() => undefined);
    this.session = null;
    await this.driver.stop();
    // The accessibility bus of the private session announced itself on the X root window; once
    // the session is gone the address would send every later program of the display to a dead bus.
    spawnSync('xprop', ['-root', '-remove', 'AT_SPI_BUS'], { stdio: 'ignore' });
  }
}

// Environment of one run: nothing of the caller's HOME or runtime folder leaks in.
function programEnv(home, run, extra) {
  const env = { ...process.env };
  // The session's sound server is found through the runtime folder, which each run replaces.
  const pulse = env.XDG_RUNTIME_DIR && join(env.XDG_RUNTIME_DIR, 'pulse', 'native');
  if (!env.PULSE_SERVER && pulse && existsSync(pulse)) env.PULSE_SERVER = `unix:${pulse}`;
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'WAYLAND_DISPLAY'])
    delete env[k];
  return {
    ...env,
    HOME: home,
    XDG_RUNTIME_DIR: run,
    // WebKit's DMA-BUF renderer draws nothing on Xvfb's software display.
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    ...extra,
  };
}

// The driver, and so the program, in a D-Bus session of their own with a keyring of their own (its
// files under the fresh HOME): the credential store holds the account session and the database key,
// which would otherwise carry one run's sign-in into the next. Everything here stays in the
// driver's process group and ends with it.
const PRIVATE_SESSION = `printf '%s' vq-e2e | gnome-keyring-daemon --foreground --unlock --components=secrets > /dev/null &
n=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2> /dev/null | grep -q 'boolean true'; do
  n=$((n + 1))
  if [ "$n" -gt 100 ]; then echo 'e2e: the private keyring did not start' >&2; exit 1; fi
  sleep 0.1
done
exec WebKitWebDriver --port="$1" --host=127.0.0.1`;

// The keyring daemon started without its password: an existing keyring stays locked, and the
// first use of an item asks the user to unlock it.
const LOCKED_KEYRING = 'gnome-keyring-daemon --foreground --components=secrets > /dev/null &';

function privateSession(sessionSetup, lockedKeyring, plain = false) {
  let script = PRIVATE_SESSION;
  if (plain) script = script.replace('exec WebKitWebDriver --port="$1" --host=127.0.0.1', 'exec "$@"');
  if (lockedKeyring) script = script.replace(/^.*gnome-keyring-daemon.*$/m, LOCKED_KEYRING);
  if (sessionSetup) script = script.replace('exec WebKitWebDriver', `${sessionSetup}\nexec WebKitWebDriver`);
  return script;
}

// One run's folders in the session's folder: its log's, a HOME (`home`, when given, is an earlier
// run's) and a private runtime folder.
function runFolders(name, home = null) {
  const work = mkdtempSync(join(sessionDir(), `e2e-${name}.`));
  const folders = { work, home: home ?? join(work, 'home'), run: join(work, 'run') };
  mkdirSync(folders.home, { recursive: true });
  mkdirSync(folders.run, { mode: 0o700 });
  return folders;
}

// Starts the program with "--automation" through a new driver session. The program's page has
// loaded once the bridge is there. `again` starts it over the HOME of an earlier, stopped run
// (its data, keyring and configuration), as a user reopening the program. `sessionSetup`: shell
// lines run inside the private session before the driver starts (say, a notification server).
// `lockedKeyring`: the keyring of `again` is not unlocked at the start. `readyInterval`: how
// often (ms) the bridge is looked for, finer for timing start-up. `binary`: another copy of the
// program (its resource folder beside it).
export async function launchProgram(
  name,
  {
    env = {},
    args = [],
    again = null,
    sessionSetup = '',
    lockedKeyring = false,
    readyInterval = 100,
    binary = programBinary(),
  } = {},
) {
  if (!process.env.DISPLAY) throw new Error('no X display');
  if (!existsSync(binary)) throw new Error(`program missing: ${binary}`);
  const { work, home, run } = runFolders(name, again?.home);
  const driver = await Driver.start({
    env: programEnv(home, run, env),
    logPath: join(work, 'program.log'),
    command: (port) => [
      'dbus-run-session',
      ['--', 'sh', '-c', privateSession(sessionSetup, lockedKeyring), 'vq-e2e', String(port)],
    ],
  });
  const program = new Program({ name, work, home, driver, session: null, binary });
  try {
    // When the start was asked for, for suites that time it.
    program.askedAt = Date.now();
    program.session = await driver.newSession(binary, ['--automation', ...args]);
    await program.session.setTimeouts({ script: 30_000, implicit: 0 });
    await waitFor(() => program.session.execute('return !!(window.__VQ__ || window.__vqBridge);'), {
      timeout: 30_000,
      interval: readyInterval,
      what: 'the page bridge',
    });
  } catch (e) {
    await program.stop();
    e.program = program;
    throw e;
  }
  return program;
}

// A program started as a user starts it, without the driver; its output goes to `logPath`.
class PlainProgram {
  constructor(child, logPath) {
    this.child = child;
    this.logPath = logPath;
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  log() {
    try {
      return readFileSync(this.logPath, 'utf8');
    } catch {
      return '(no log)';
    }
  }

  // Ends it and whatever it started (its private session among them).
  async stop() {
    if (!this.running) return;
    try {
      process.kill(-this.child.pid, 'SIGTERM');
    } catch {
      return;
    }
    const ended = await Promise.race([
      this.exited.then(() => true),
      new Promise((r) => setTimeout(() => r(false), 5_000)),
    ]);
    if (!ended) {
      try {
        process.kill(-this.child.pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
  }
}

function spawnPlain(command, args, env, logPath) {
  const log = openSync(logPath, 'a');
  const child = spawn(command, args, { env, stdio: ['ignore', log, log], detached: true });
  closeSync(log);
  return new PlainProgram(child, logPath);
}

// The program started without the driver, in a D-Bus session and keyring of its own over a fresh
// HOME: { program, home, run, work }.
export function startPlainProgram(name, { args = [], env = {} } = {}) {
  const binary = programBinary();
  const { work, home, run } = runFolders(name);
  const script = privateSession('', false, true);
  const program = spawnPlain(
    'dbus-run-session',
    ['--', 'sh', '-c', script, 'vq-e2e', binary, ...args],
    programEnv(home, run, env),
    join(work, 'program.log'),
  );
  return { program, home, run, work };
}

// The desktop session of the running process `pid` (its HOME, runtime folder, display and D-Bus
// session), for starting the program again in it.
export function desktopSessionOf(pid) {
  const env = {};
  for (const entry of readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')) {
    const at = entry.indexOf('=');
    if (at > 0) env[entry.slice(0, at)] = entry.slice(at + 1);
  }
  return env;
}

// A second start of the program in a desktop session, as a user starting it again from the launcher.
export function startBeside(desktopSession, logPath, args = []) {
  return spawnPlain(programBinary(), args, desktopSession, logPath);
}
