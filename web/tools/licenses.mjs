// The package table of the licences dialog, collected at build time from what the build ships:
// the page's production npm packages (its lock file), the pinned native npm packages (deps/), and
// the Debian packages the program links against, with their licences from
// /usr/share/doc/<package>/copyright.
//   node tools/licenses.mjs            prints the table as JSON
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, realpathSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const rootDir = resolve(webDir, '..');

// pkg-config modules of the libraries the program's targets link (platform/, shared/, web/).
export const LINKED_MODULES = [
  'gtk+-3.0',
  'webkit2gtk-4.1',
  'libsecret-1',
  'libpulse',
  'libnotify',
  'dbusmenu-glib-0.4',
  'webrtc-audio-processing',
  'gio-2.0',
  'libbrotlidec',
  'x11',
  'xtst',
  'libcurl',
  'libcrypto',
  'icu-uc',
  'icu-i18n',
  'fmt',
  'libsodium',
];

// Native npm packages and what they put into the build.
const NATIVE_NAMES = {
  '@journeyapps/sqlcipher': 'SQLCipher',
  'sherpa-onnx-linux-x64': 'sherpa-onnx',
  '@ricky0123/vad-web': 'Silero VAD (vad-web)',
};

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return null;
  }
}

function homeOf(pkg) {
  if (typeof pkg?.homepage === 'string') return pkg.homepage;
  const repo = typeof pkg?.repository === 'string' ? pkg.repository : pkg?.repository?.url;
  if (typeof repo !== 'string') return '';
  return repo
    .replace(/^git\+/, '')
    .replace(/\.git$/, '')
    .replace(/^git:\/\//, 'https://');
}

function licenseOf(value) {
  if (typeof value === 'string') return value;
  if (typeof value?.type === 'string') return value.type;
  return '';
}

function npmPackages(dir, { pick } = {}) {
  const lock = readJson(join(dir, 'package-lock.json'));
  if (!lock?.packages) return [];
  const out = [];
  for (const [path, entry] of Object.entries(lock.packages)) {
    if (path === '' || entry.dev || entry.devOptional) continue;
    const name = path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
    if (pick && !(name in pick)) continue;
    const installed = readJson(join(dir, path, 'package.json'));
    out.push({
      name: pick ? pick[name] : name,
      version: entry.version ?? installed?.version ?? '',
      license: licenseOf(entry.license ?? installed?.license),
      home: homeOf(installed),
    });
  }
  return out;
}

// ONNX Runtime comes inside the recogniser package; its version is in the library's symbol versions.
function sqlcipherVersion(rows) {
  const dir = join(rootDir, 'deps', 'node_modules', '@journeyapps', 'sqlcipher', 'deps', 'sqlcipher-amalgamation');
  for (const f of ['sqlite3.c', 'sqlite3.h']) {
    try {
      const m = /define CIPHER_VERSION_NUMBER ([0-9.]+)/.exec(readFileSync(join(dir, f), 'utf8'));
      if (m) return rows.map((r) => (r.name === 'SQLCipher' ? { ...r, version: m[1] } : r));
    } catch {
      // The amalgamation is only there after the native packages were installed.
    }
  }
  return rows;
}

function onnxRuntime() {
  const lib = join(rootDir, 'deps', 'node_modules', 'sherpa-onnx-linux-x64', 'libonnxruntime.so');
  if (!existsSync(lib)) return [];
  const m = /VERS_(\d+\.\d+\.\d+)/.exec(readFileSync(lib).toString('latin1'));
  return [{ name: 'ONNX Runtime', version: m?.[1] ?? '', license: 'MIT', home: 'https://onnxruntime.ai' }];
}

// What a tool printed, also when it failed for some of its arguments (dpkg-query does); null when
// it printed nothing.
function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const out = typeof r.stdout === 'string' ? r.stdout.trim() : '';
  return r.error || (r.status !== 0 && out === '') ? null : out;
}

// The shared objects behind a module's "-l" flags, followed to their real files.
function moduleLibraries(module) {
  const libs = run('pkg-config', ['--libs-only-l', module]);
  const dirs = (run('pkg-config', ['--libs-only-L', module]) ?? '')
    .split(/\s+/)
    .filter((f) => f.startsWith('-L'))
    .map((f) => f.slice(2));
  const libdir = run('pkg-config', ['--variable=libdir', module]);
  if (libs === null) return [];
  const search = [
    ...dirs,
    ...(libdir ? [libdir] : []),
    '/usr/lib/x86_64-linux-gnu',
    '/lib/x86_64-linux-gnu',
    '/usr/lib',
  ];
  const out = [];
  for (const flag of libs.split(/\s+/)) {
    if (!flag.startsWith('-l')) continue;
    for (const d of search) {
      const file = join(d, `lib${flag.slice(2)}.so`);
      if (existsSync(file)) {
        out.push(realpathSync(file));
        break;
      }
    }
  }
  return out;
}

// The licence of a Debian package: the "Files: *" paragraph of a machine-readable copyright file,
// else the header's, else a recognised licence named in the text.
export function debianLicense(text) {
  const paragraphs = text.split(/\n\s*\n/);
  const field = (p, name) => new RegExp(`^${name}:[ \\t]*(.*)$`, 'mi').exec(p)?.[1]?.trim() ?? null;
  if (/^Format:/m.test(paragraphs[0] ?? '')) {
    const all = paragraphs.find((p) => field(p, 'Files') === '*');
    const license = (all && field(all, 'License')) || field(paragraphs[0], 'License');
    if (license) return license;
  }
  if (/GNU Lesser General Public License|GNU Library General Public License/i.test(text)) return 'LGPL';
  if (/GNU General Public License/i.test(text)) return 'GPL';
  if (/\bLGPL\b/.test(text)) return 'LGPL';
  if (/\bGPL\b/.test(text)) return 'GPL';
  if (/Permission is hereby granted, free of charge/i.test(text)) return 'MIT';
  if (/Redistribution and use in source and binary forms/i.test(text)) return 'BSD';
  return 'see copyright file';
}

function debianPackages() {
  const files = [...new Set(LINKED_MODULES.flatMap(moduleLibraries))];
  if (files.length === 0) return [];
  // One query for all files: "package:arch: /path" per line (files of a merged /usr may be
  // registered without the /usr prefix).
  const owners = new Map();
  const query = (paths) => {
    const out = run('dpkg-query', ['-S', ...paths]) ?? '';
    for (const line of out.split('\n')) {
      const at = line.lastIndexOf(': ');
      if (at > 0) owners.set(line.slice(at + 2).trim(), line.slice(0, at).split(':')[0].split(',')[0].trim());
    }
  };
  query(files);
  const rest = files.filter((f) => !owners.has(f) && f.startsWith('/usr/'));
  if (rest.length > 0) query(rest.map((f) => f.slice(4)));
  const pkgs = [...new Set(files.map((f) => owners.get(f) ?? owners.get(f.slice(4))).filter(Boolean))];
  if (pkgs.length === 0) return [];
  const info = run('dpkg-query', ['-W', '-f=${Package}\t${source:Package}\t${Version}\t${Homepage}\n', ...pkgs]) ?? '';
  const bySource = new Map();
  for (const line of info.split('\n')) {
    const [pkg, source, version, home] = line.split('\t');
    if (!pkg || bySource.has(source || pkg)) continue;
    let license = 'see copyright file';
    try {
      license = debianLicense(readFileSync(`/usr/share/doc/${pkg}/copyright`, 'utf8'));
    } catch {
      // Some packages share their documentation folder with another one.
    }
    // Several binary packages of one source package (glib's, ICU's) make one row.
    bySource.set(source || pkg, { name: source || pkg, version: version ?? '', license, home: home ?? '' });
  }
  return [...bySource.values()];
}

// The SQLCipher licence notice, as the amalgamation carries it in its source.
export function sqlcipherNotice() {
  const file = join(
    rootDir,
    'deps',
    'node_modules',
    '@journeyapps',
    'sqlcipher',
    'deps',
    'sqlcipher-amalgamation',
    'sqlite3.c',
  );
  let text = '';
  try {
    text = readFileSync(file, 'utf8');
  } catch {
    return '';
  }
  const start = text.search(/\*\* Copyright \(c\) [0-9-]+, ZETETIC LLC/);
  if (start < 0) return '';
  const end = text.indexOf('SUCH DAMAGE.', start);
  if (end < 0) return '';
  return text
    .slice(start, end + 'SUCH DAMAGE.'.length)
    .split('\n')
    .map((l) => l.replace(/^\*\*\s?/, '').trimEnd())
    .join('\n')
    .trim();
}

export function collectLicenses() {
  const rows = [
    ...npmPackages(webDir),
    ...sqlcipherVersion(npmPackages(join(rootDir, 'deps'), { pick: NATIVE_NAMES })),
    ...onnxRuntime(),
    ...debianPackages(),
  ];
  const seen = new Set();
  return rows
    .filter((r) => {
      const key = `${r.name}@${r.version}`;
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    })
    .sort((a, b) => a.name.localeCompare(b.name, 'en'));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.stdout.write(`${JSON.stringify(collectLicenses(), null, 2)}\n`);
}
