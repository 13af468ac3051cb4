// The session of the benchmarks that drive the real program: Xvfb and the local account service,
// in a temporary folder removed at exit.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from '../../e2e/lib/webdriver.mjs';

// Brings the session up and points the environment (DISPLAY, VQ_SESSION_DIR, the account service)
// at it. `keep` leaves the folder (program logs) in place for a look afterwards.
export async function startBenchSession(build, { keep = false } = {}) {
  const session = mkdtempSync(join(tmpdir(), 'vq-bench.'));
  process.env.VQ_SESSION_DIR = session;
  const children = [];
  const endAll = () => {
    for (const c of children) if (c.exitCode === null) c.kill('SIGTERM');
    if (keep) console.log(`session folder kept: ${session}`);
    else rmSync(session, { recursive: true, force: true });
  };
  process.on('exit', endAll);
  process.on('SIGINT', () => process.exit(130));

  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  children.push(xvfb);
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', () => reject(new Error('Xvfb ended')));
  });
  process.env.DISPLAY = `:${display}`;

  const key = 'vq_publishable_bench00000000000000000000000000';
  const portFile = join(session, 'account-port');
  children.push(
    spawn(
      join(build, 'tools', 'account-service', 'vq-account-service'),
      [
        '--db',
        join(session, 'account-service.sqlite'),
        '--publishable-key',
        key,
        '--port-file',
        portFile,
        '--log',
        join(session, 'account-service.log'),
      ],
      { stdio: 'ignore' },
    ),
  );
  await waitFor(() => existsSync(portFile) && readFileSync(portFile, 'utf8').trim(), { what: 'the account service' });
  process.env.VELMORA_QUILEX_ACCOUNT_URL = `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`;
  process.env.VELMORA_QUILEX_ACCOUNT_KEY = key;
  return session;
}
