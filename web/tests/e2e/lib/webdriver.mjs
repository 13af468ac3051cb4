// A small W3C WebDriver client for WebKitWebDriver: sessions, elements, scripts, windows and
// screenshots. Talks to 127.0.0.1 only; every wait is bounded.
import { spawn } from 'node:child_process';
import { openSync, closeSync } from 'node:fs';
import { createServer } from 'node:net';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ''} ${value?.message ?? JSON.stringify(value)}`);
    this.error = value?.error ?? 'unknown error';
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns a value other than undefined, null or false; gives up after
// `timeout` ms with an error naming what was awaited. Errors thrown by the probe count as "not yet"
// and the last one is reported.
export async function waitFor(probe, { timeout = 20_000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last = null;
  for (;;) {
    try {
      const v = await probe();
      if (v !== undefined && v !== null && v !== false) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() >= deadline) {
      // `what` may be a function that describes the state at the moment of giving up.
      const described =
        typeof what === 'function' ? await Promise.resolve(what()).catch((e) => `(${e.message})`) : what;
      throw new Error(
        `gave up after ${timeout} ms waiting for ${described}${last ? ` (last error: ${last.message})` : ''}`,
      );
    }
    await sleep(interval);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// A literal for an XPath expression, for texts that may hold either kind of quote.
export function xpathLiteral(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text
    .split("'")
    .map((p) => `'${p}'`)
    .join(`, "'", `)})`;
}

// One element of a session. Methods map one to one onto the protocol's element commands.
export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  #path(rest) {
    return `/element/${this.id}${rest}`;
  }
  // Centred first: the driver's own scrolling may leave the element under the frame's sticky banner.
  async click() {
    await this.session.execute('arguments[0].scrollIntoView({ block: "center", inline: "center" });', [this]);
    return this.session.cmd('POST', this.#path('/click'), {});
  }
  type(text) {
    return this.session.cmd('POST', this.#path('/value'), { text });
  }
  clear() {
    return this.session.cmd('POST', this.#path('/clear'), {});
  }
  text() {
    return this.session.cmd('GET', this.#path('/text'));
  }
  property(name) {
    return this.session.cmd('GET', this.#path(`/property/${encodeURIComponent(name)}`));
  }
  attribute(name) {
    return this.session.cmd('GET', this.#path(`/attribute/${encodeURIComponent(name)}`));
  }
  enabled() {
    return this.session.cmd('GET', this.#path('/enabled'));
  }
  async screenshot() {
    return Buffer.from(await this.session.cmd('GET', this.#path('/screenshot')), 'base64');
  }
  toJSON() {
    return { [ELEMENT_KEY]: this.id };
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  cmd(method, rest, body) {
    return this.driver.call(method, `/session/${this.id}${rest}`, body);
  }

  async find(css, using = 'css selector') {
    const el = await this.cmd('POST', '/element', { using, value: css });
    return new Element(this, el[ELEMENT_KEY]);
  }
  async findAll(css, using = 'css selector') {
    const list = await this.cmd('POST', '/elements', { using, value: css });
    return list.map((el) => new Element(this, el[ELEMENT_KEY]));
  }
  findXPath(xpath) {
    return this.find(xpath, 'xpath');
  }
  // Waits until an element matches (the page renders asynchronously).
  waitFind(css, { timeout = 20_000, using = 'css selector' } = {}) {
    return waitFor(
      async () => {
        const found = await this.findAll(css, using);
        return found[0];
      },
      { timeout, what: `element ${css}` },
    );
  }
  // An element of the given tag whose whole visible text is `text` (white space collapsed).
  waitByText(tag, text, opts) {
    return this.waitFind(`//${tag}[normalize-space(.)=${xpathLiteral(text)}]`, { ...opts, using: 'xpath' });
  }

  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  // The script's last argument is the callback that ends it.
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  setTimeouts({ script, pageLoad, implicit }) {
    return this.cmd('POST', '/timeouts', { script, pageLoad, implicit });
  }

  title() {
    return this.cmd('GET', '/title');
  }
  url() {
    return this.cmd('GET', '/url');
  }
  windowHandle() {
    return this.cmd('GET', '/window');
  }
  windowHandles() {
    return this.cmd('GET', '/window/handles');
  }
  switchToWindow(handle) {
    return this.cmd('POST', '/window', { handle });
  }
  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }
  close() {
    return this.driver.call('DELETE', `/session/${this.id}`);
  }
}

// WebKitWebDriver on a free loopback port, in a process group of its own so that it and the
// program it starts can be ended together.
export class Driver {
  constructor(child, port, logPath) {
    this.child = child;
    this.base = `http://127.0.0.1:${port}`;
    this.logPath = logPath;
  }

  // `command(port)` may wrap the driver (for example in a private D-Bus session); it answers
  // [program, args] and must end up running WebKitWebDriver on that port.
  static async start({
    env,
    logPath,
    command = (port) => ['WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1']],
  }) {
    const port = await freePort();
    const log = openSync(logPath, 'a');
    const [program, args] = command(port);
    const child = spawn(program, args, {
      env,
      stdio: ['ignore', log, log],
      detached: true,
    });
    closeSync(log);
    const driver = new Driver(child, port, logPath);
    const exited = new Promise((resolve) => child.once('exit', resolve));
    driver.exited = exited;
    await waitFor(
      async () => {
        if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
        await driver.call('GET', '/status');
        return true;
      },
      { timeout: 20_000, interval: 50, what: 'WebKitWebDriver to listen' },
    );
    return driver;
  }

  async call(method, path, body, { timeout = 60_000 } = {}) {
    const res = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const json = await res.json().catch(() => ({ value: { error: 'bad reply', message: `HTTP ${res.status}` } }));
    if (!res.ok) throw new WebDriverError(method, path, res.status, json.value);
    return json.value;
  }

  async newSession(binary, args = []) {
    const created = await this.call(
      'POST',
      '/session',
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
      { timeout: 90_000 },
    );
    return new Session(this, created.sessionId);
  }

  // Ends the driver and everything in its process group (the program it started), then waits a
  // bounded time for the driver itself to go.
  async stop() {
    const pid = this.child.pid;
    if (this.child.exitCode === null && this.child.signalCode === null) {
      try {
        process.kill(-pid, 'SIGTERM');
      } catch {
        /* already gone */
      }
      const gone = await Promise.race([this.exited.then(() => true), sleep(3000).then(() => false)]);
      if (!gone) {
        try {
          process.kill(-pid, 'SIGKILL');
        } catch {
          /* already gone */
        }
      }
    }
    // The program may outlive the driver in the same group.
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      /* nothing left */
    }
  }
}
