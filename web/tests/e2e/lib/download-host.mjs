// The local download host (tools/download-host) serving given model files, and the loopback-only
// override that points the program at it with those files' digests instead of the built-in ones;
// or serving a signed update feed.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir } from './program.mjs';

// Generated test models (tools/test-models) in the build folder.
export function testModelDir(name) {
  return join(buildDir(), 'test-models', name);
}

// `files`: {model id: {file name: bytes}}; `rate` slows every body down (bytes per second);
// `stall` names models whose files stop after their first 64 KiB. With `drip` the host serves no
// file: the models in `drip.bytes` get a head without end a byte every 100 ms, those in
// `drip.lines` a header line every `drip.lineInterval` ms (10 s when not given). Returns the host
// process, the environment for the program and a stop function.
export async function startDownloadHost(work, files, { rate = 0, stall = [], drip = null } = {}) {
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
  if (drip) {
    args.push(
      ...(drip.bytes ?? []).flatMap((id) => ['--drip-bytes', id]),
      ...(drip.lines ?? []).flatMap((id) => ['--drip-lines', id]),
    );
    if (drip.lineInterval) args.push('--line-interval', String(drip.lineInterval));
  }
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const host = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`download host ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', resolve);
  });
  const stop = () => child.exitCode === null && child.kill('SIGTERM');
  process.once('exit', stop);
  return {
    child,
    stop,
    env: { VELMORA_QUILEX_MODEL_HOST: host, VELMORA_QUILEX_MODEL_CA: ca, VELMORA_QUILEX_MODEL_FILES: list },
  };
}

// An update feed on the local download host: a stub installer, signed with a fresh key, that
// writes the argument it was started with into `marker`. `publish(version)` puts a release of
// that version with `notes` in the feed. With `stall` the installer's download stops after its
// first 64 KiB and sends nothing more. Returns the environment for the program, publish and stop.
export async function startUpdateHost(work, marker, { notes = '[en]\n# Nine\n- A stub', stall = false } = {}) {
  const feed = join(work, 'feed');
  const keys = join(work, 'keys');
  for (const dir of [feed, keys, join(work, 'models')]) mkdirSync(dir, { recursive: true });
  const run = (cmd, args) => {
    const r = spawnSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
  };
  run('minisign', ['-G', '-W', '-f', '-p', join(keys, 'key.pub'), '-s', join(keys, 'key.sec')]);
  const installer = join(feed, 'velmora-quilex_x64-setup.run');
  // A stalled one needs more than the 64 KiB that still come: comment lines after its exit.
  const padding = stall ? `exit 0\n${'#'.repeat(79)}\n`.repeat(1024) : '';
  writeFileSync(installer, `#!/bin/sh\necho "$1" > "${marker}"\n${padding}`);
  run('minisign', [
    '-S',
    '-s',
    join(keys, 'key.sec'),
    '-m',
    installer,
    '-x',
    join(keys, 'installer.minisig'),
    '-t',
    'timestamp:1700000000 version:9.0.0',
  ]);
  const signature = readFileSync(join(keys, 'installer.minisig')).toString('base64');

  const ca = join(work, 'ca.pem');
  const stalled = stall ? ['--stall', 'velmora-quilex_x64-setup.run'] : [];
  const child = spawn(
    join(buildDir(), 'tools', 'download-host', 'vq-download-host'),
    [ca, join(work, 'models'), '--updates', feed, ...stalled],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const address = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`download host ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve(line.trim()));
  });
  const stop = () => child.exitCode === null && child.kill('SIGTERM');
  process.once('exit', stop);
  const publish = (version) => {
    const manifest = {
      version,
      notes,
      platforms: { 'linux-x86_64': { url: `https://${address}/quilex/beta/velmora-quilex_x64-setup.run`, signature } },
    };
    writeFileSync(join(feed, 'latest.json'), JSON.stringify(manifest));
    child.kill('SIGHUP');
  };
  const env = {
    VELMORA_QUILEX_UPDATE_URL: `https://${address}/quilex/beta/latest.json`,
    VELMORA_QUILEX_UPDATE_KEY: Buffer.from(readFileSync(join(keys, 'key.pub'))).toString('base64'),
    VELMORA_QUILEX_UPDATE_CA: ca,
  };
  return { env, publish, stop };
}
