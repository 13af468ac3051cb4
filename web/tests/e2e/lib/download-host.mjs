// The local download host (tools/download-host) serving given model files, and the loopback-only
// override that points the program at it with those files' digests instead of the built-in ones.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir } from './program.mjs';

// Generated test models (tools/test-models) in the build folder.
export function testModelDir(name) {
  return join(buildDir(), 'test-models', name);
}

// `files`: {model id: {file name: bytes}}; `rate` slows every body down (bytes per second);
// `stall` names models whose files stop after their first 64 KiB. Returns the host process, the
// environment for the program and a stop function.
export async function startDownloadHost(work, files, { rate = 0, stall = [] } = {}) {
  const root = join(work, 'files');
  const lines = [];
  for (const [id, named] of Object.entries(files)) {
    mkdirSync(join(root, id), { recursive: true });
    for (const [name, bytes] of Object.entries(named)) {
      writeFileSync(join(root, id, name), bytes);
      lines.push(`${id} ${name} ${createHash('sha256').update(bytes).digest('hex')} ${bytes.length}`);
    }
  }
  const list = join(work, 'files.txt');
  writeFileSync(list, `${lines.join('\n')}\n`);
  const ca = join(work, 'ca.pem');
  const binary = join(buildDir(), 'tools', 'download-host', 'vq-download-host');
  const args = [ca, root, ...(rate > 0 ? ['--rate', String(rate)] : []), ...stall.flatMap((id) => ['--stall', id])];
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const host = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`download host ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', resolve);
  });
  const stop = () => child.exitCode === null && child.kill('SIGTERM');
  process.once('exit', stop);
  return { child, stop, env: { VELMORA_QUILEX_MODEL_HOST: host, VELMORA_QUILEX_MODEL_CA: ca, VELMORA_QUILEX_MODEL_FILES: list } };
}
