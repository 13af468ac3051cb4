// Browser tests of the built page in Debian's Chromium, with a fake native bridge. Serves the page
// on 127.0.0.1 under the program's content policy and refuses every other address.
//   node tests/browser/run.mjs --dist <built page> --out <folder for screenshots>
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, servePage } from './page-server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? resolve(process.argv[i + 1]) : fallback;
};
const distDir = arg('--dist', resolve(here, '..', '..', '..', 'build', 'web', 'page', 'dist'));
const outDir = arg('--out', resolve(here, '..', '..', '..', 'build', 'web', 'screenshots'));
mkdirSync(outDir, { recursive: true });
const fakeBridge = readFileSync(join(here, 'fake-bridge.js'), 'utf8');

const requests = [];
const { server, origin } = await servePage(distDir, { onRequest: (path) => requests.push(path) });
const browser = await launchChromium();

// ---- fake native state ----
const today = 20_802;
const recent = Array.from({ length: 14 }, (_, i) => ({
  day: today - 13 + i,
  seconds: [0, 120, 0, 30, 600, 0, 0, 900, 1800, 0, 45, 0, 300, 1500][i],
  words: 100 * i,
}));
const shortcuts = {
  start: 'Ctrl+Alt+S',
  pause: 'Ctrl+Alt+P',
  stop: 'Ctrl+Alt+X',
  faster: 'Ctrl+Alt+Up',
  slower: 'Ctrl+Alt+Down',
  back: 'Ctrl+Alt+Left',
  forward: 'Ctrl+Alt+Right',
  nextSection: 'Ctrl+Alt+PageDown',
  previousSection: 'Ctrl+Alt+PageUp',
};
const reader = {
  mode: 'strip',
  monitor: null,
  width: 800,
  height: 220,
  fontPx: 28,
  color: '#f5f5f7',
  lineWidthPct: 100,
  highlightLine: true,
  scrollMode: 'hybrid',
  lineStart: 'below',
  speedPxS: 60,
  countdownSecs: 3,
  timerMode: 'elapsed',
  timerLimitMin: 5,
  pauseOnHover: true,
  hideFromCapture: true,
};
const data = {
  reader,
  voice: { denoise: true, sensitivity: 50, silenceMs: 400 },
  shortcuts,
  deviceId: null,
  calibration: { wpm: 148, noiseDbfs: -60 },
  recognitionLang: null,
};
const profiles = [
  { id: 11, name: 'Reunión', data },
  { id: 12, name: 'Grabación', data: { ...data, calibration: null } },
  { id: 13, name: 'Presentación', data },
];
const prefs = {
  locale: 'es',
  theme: 'light',
  activeProfile: 99,
  motion: 'system',
  showShield: true,
  keepInTray: true,
  noticeUpdates: true,
  noticeReplies: true,
  noticeServer: true,
  noticeDownloads: true,
  noticeToast: false,
  settingsAdvanced: false,
  welcomeSeen: 1,
  tourSeen: true,
  setupHidden: false,
  setupMic: false,
  setupProtection: false,
  newsSeen: 1,
};
const account = (phase) => ({
  phase,
  email: phase === 'ready' ? 'ana@example.com' : null,
  provider: null,
  pending: null,
  pendingDelete: false,
  deleteVerified: false,
  offline: false,
  legal: [],
  ageRequired: true,
  release: null,
  deviceId: null,
  devices: [],
  appVersion: '0.1.0',
  rejections: 0,
  lastRejection: null,
  accountDeleted: false,
  checkFailed: false,
  sessionLost: false,
});
const privacy = (decided) => ({
  configured: true,
  decided,
  usageStats: false,
  errorReports: false,
  surveys: false,
  noticeVersion: null,
  analyticsId: null,
});
const nowSecs = Math.floor(Date.now() / 1000);
const scripts = [
  { id: 1, title: 'Keynote', words: 1, updatedAt: nowSecs - 3600 },
  { id: 2, title: 'Podcast intro', words: 420, updatedAt: nowSecs - 86400 * 2 },
  { id: 3, title: 'Weekly update', words: 250, updatedAt: nowSecs - 60 },
  { id: 4, title: 'Old draft', words: 80, updatedAt: nowSecs - 86400 * 30 },
];

function baseAnswers(over = {}) {
  return {
    prefs_get: prefs,
    startup_status: null,
    account_status: account('ready'),
    privacy_status: privacy(true),
    profiles_seed: false,
    profiles_list: profiles,
    scripts_list: scripts,
    stats_get: { words: 12345, seconds: 5295, sessions: 9, streakDays: 3, recent },
    shortcuts_apply: shortcuts,
    ...over,
  };
}

// `script`: page code run after the fake bridge is installed, before the page's own.
async function openPage(
  query,
  config,
  { languages = ['es-ES'], storage = {}, clock = false, base = origin, script = '' } = {},
) {
  const context = await browser.newContext({ locale: languages[0], viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  const outside = [];
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    outside.push(url.href);
    return route.abort();
  });
  await page.addInitScript(
    `${fakeBridge}\ninstallFakeBridge(${JSON.stringify(config)});\n` +
      `for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v);\n${script}`,
  );
  if (clock) await page.clock.install();
  await page.goto(`${base}/index.html${query}`);
  return { page, context, outside, errors };
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => !n || c.name === n), name);

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('main window reaches the frame through every gate', async () => {
  const { page, context, outside, errors } = await openPage('', {
    answers: baseAnswers({
      account_status: account('signed_out'),
      privacy_status: privacy(false),
      profiles_seed: true,
      scripts_list: [],
      profiles_list: profiles,
    }),
  });
  await page.getByRole('heading', { name: 'Lee sin apartar la mirada' }).waitFor();
  assert.deepEqual((await calls(page, 'tray_gate')).at(-1).args, {
    gate: { open: 'Abrir Quilex', quit: 'Salir de Quilex' },
  });
  await page.getByRole('button', { name: 'Saltar' }).click();
  await page.getByRole('heading', { name: 'Inicia sesión en Velmora' }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora.welcomeIntro')), 'skipped');

  await page.evaluate((a) => window.__emit('account-status', a), account('ready'));
  await page.getByRole('heading', { name: 'Tu privacidad' }).waitFor();
  const boxes = page.getByRole('checkbox');
  assert.equal(await boxes.count(), 3);
  for (let i = 0; i < 3; i++) assert.equal(await boxes.nth(i).isChecked(), false);

  await page.evaluate(() => window.__setFailure('privacy_save', 'network'));
  await page.getByRole('button', { name: 'Continuar' }).click();
  await page.getByText('Sin conexión. Revisa tu internet.').waitFor();

  await page.evaluate((p) => window.__setAnswer('privacy_save', p), { ...privacy(true), errorReports: true });
  await page.getByText('Informes de errores').click();
  await page.getByRole('button', { name: 'Continuar' }).click();
  await page.getByRole('heading', { name: 'Hola' }).waitFor();
  assert.deepEqual((await calls(page, 'privacy_save')).at(-1).args, {
    usageStats: false,
    errorReports: true,
    surveys: false,
  });

  // Seeding: the three localised profiles and, with no scripts, the sample script.
  assert.deepEqual((await calls(page, 'profiles_seed'))[0].args, { names: ['Reunión', 'Grabación', 'Presentación'] });
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'script_create'));
  assert.equal((await calls(page, 'script_create'))[0].args.title, 'Guion de ejemplo');
  // The first-run mark written by the seeding is read once (and removed) when the profiles are in.
  await page.waitForFunction(() => localStorage.getItem('velmora.firstRun') === null);
  // A deleted active profile is replaced by the first one.
  await page.waitForFunction(() =>
    window.__calls.some((c) => c.name === 'prefs_set' && c.args.prefs.activeProfile === 11),
  );
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora.locale')), 'es');
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('preferences read before the account was ready are never written for the signed-in user', async () => {
  // The first read answers the signed-out "local" record; the one after the account turns ready
  // (the user's own, newsSeen 61) is held until the test lets it go.
  const local = { ...prefs, activeProfile: 99, newsSeen: 0, welcomeSeen: 1 };
  const own = { ...prefs, activeProfile: 99, newsSeen: 61, welcomeSeen: 1 };
  const script = `let reads = 0;
    window.__handlers = { prefs_get: () => (++reads === 1 ? ${JSON.stringify(local)} : new Promise((r) => { window.__releasePrefs = () => r(${JSON.stringify(own)}); })) };`;
  const { page, context, errors } = await openPage(
    '',
    { answers: baseAnswers({ account_status: account('checking') }) },
    { storage: { 'velmora.welcomeIntro': 'skipped' }, script },
  );
  await page.locator('.qx-gate-card').waitFor();
  await page.evaluate((a) => window.__emit('account-status', a), account('ready'));
  await page.waitForFunction(() => typeof window.__releasePrefs === 'function');
  await page.waitForTimeout(500);
  // Until the user's own record is in, the frame is not shown and nothing is stored.
  assert.equal(await page.locator('.qx-frame').count(), 0);
  assert.deepEqual(await calls(page, 'prefs_set'), []);
  await page.evaluate(() => window.__releasePrefs());
  await page.getByRole('heading', { name: 'Hola' }).waitFor();
  // The deleted active profile is replaced in the user's own record.
  await page.waitForFunction(() =>
    window.__calls.some((c) => c.name === 'prefs_set' && c.args.prefs.activeProfile === 11),
  );
  assert.deepEqual(
    (await calls(page, 'prefs_set')).map((c) => c.args.prefs.newsSeen),
    [61],
  );
  assert.deepEqual(errors, []);
  await context.close();
});

test('account gate: e-mailed code, terms with the age box, then the privacy gate', async () => {
  const legal = [
    { id: '11111111-1111-4111-8111-111111111111', kind: 'terms', version: '1', language: 'es', title: 'Condiciones' },
    { id: '22222222-2222-4222-8222-222222222222', kind: 'privacy', version: '1', language: 'es', title: 'Privacidad' },
  ];
  const texts = legal.map((l) => ({
    id: l.id,
    kind: l.kind,
    version: l.version,
    title: l.title,
    body: `<b>${l.kind}</b> text`,
  }));
  const { page, context, outside, errors } = await openPage(
    '',
    {
      answers: baseAnswers({
        account_status: account('signed_out'),
        privacy_status: privacy(false),
        account_legal_texts: texts.slice(0, 1),
      }),
      failures: { account_email_verify: 'request_code_first' },
    },
    { storage: { 'velmora.welcomeIntro': 'skipped' } },
  );
  await page.getByRole('heading', { name: 'Inicia sesión en Velmora' }).waitFor();
  // The language and theme rows each carry a visible label above their "same as the system".
  const prefsPanel = page.locator('.qx-gate-prefs');
  await prefsPanel.locator('summary').click();
  assert.deepEqual(await prefsPanel.locator('.qx-gate-pref-label').allTextContents(), ['Idioma', 'Tema']);
  await page.screenshot({ path: join(outDir, 'account-signin-prefs-es.png') });
  await prefsPanel.locator('summary').click();
  await page.getByRole('button', { name: 'Continuar con correo electrónico' }).click();
  const send = page.getByRole('button', { name: 'Envíame un código' });
  assert.equal(await send.isDisabled(), true);
  await page.getByLabel('Correo electrónico').fill('Ana@Example.com');
  await send.click();
  assert.deepEqual((await calls(page, 'account_email_send')).at(-1).args, { email: 'Ana@Example.com' });

  await page.evaluate((a) => window.__emit('account-status', a), { ...account('signed_out'), pending: 'email' });
  const code = page.getByLabel('Código de 6 cifras');
  await code.fill('12a-3456 78');
  assert.equal(await code.inputValue(), '123456');
  await page.getByRole('button', { name: 'Iniciar sesión', exact: true }).click();
  // A wrong code is the gate's error text under the screen, brought into view at 1024×700.
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.getByRole('button', { name: 'Iniciar sesión', exact: true }).click();
  const wrong = page.locator('.qx-account .vk-alert-danger', { hasText: 'Pide primero un código.' });
  await wrong.waitFor();
  await page.waitForFunction(() => {
    const r = document.querySelector('.qx-account .vk-alert-danger')?.getBoundingClientRect();
    return r !== undefined && r.top >= 0 && r.bottom <= innerHeight;
  });
  await page.screenshot({ path: join(outDir, 'account-code-wrong-es-1024x700.png') });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate(() => window.__setAnswer('account_email_verify', null));
  await page.getByRole('button', { name: 'Iniciar sesión', exact: true }).click();
  assert.deepEqual((await calls(page, 'account_email_verify')).at(-1).args, { code: '123456' });
  await page.screenshot({ path: join(outDir, 'account-code-es.png') });

  // Two pending texts, one fetched: accept stays off until both are there and the box is checked.
  await page.evaluate((a) => window.__emit('account-status', a), {
    ...account('needs_terms'),
    legal: legal.slice(0, 2),
  });
  await page.getByRole('heading', { name: 'Condiciones y privacidad' }).waitFor();
  const accept = page.getByRole('button', { name: 'Aceptar y continuar' });
  await page.getByText('Condiciones', { exact: true }).waitFor();
  await page.getByRole('checkbox').check();
  assert.equal(await accept.isDisabled(), true);
  await page.evaluate((t) => window.__setAnswer('account_legal_texts', t), texts);
  await page.evaluate((a) => window.__emit('account-status', a), {
    ...account('needs_terms'),
    legal: [...legal].reverse(),
  });
  await page.getByText('Privacidad', { exact: true }).waitFor();
  await page.getByRole('checkbox').check();
  await accept.click();
  assert.deepEqual((await calls(page, 'account_accept_legal')).at(-1).args, { ageConfirmed: true });
  await page.screenshot({ path: join(outDir, 'account-terms-es.png') });

  await page.evaluate((a) => window.__emit('account-status', a), account('ready'));
  await page.getByRole('heading', { name: 'Tu privacidad' }).waitFor();
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('home page shows the 14 days of the statistics in both languages', async () => {
  const { page, context, outside, errors } = await openPage('', {
    answers: baseAnswers({ prefs_get: { ...prefs, activeProfile: 11 } }),
  });
  await page.getByRole('heading', { name: 'Hola' }).waitFor();
  await page.locator('.qx-chart-col').nth(13).waitFor();
  assert.equal(await page.locator('.qx-chart-col').count(), 14);
  const heights = await page.locator('.qx-chart-bar').evaluateAll((bars) => bars.map((b) => Number(b.dataset.height)));
  assert.deepEqual(heights, [0, 7, 0, 4, 33, 0, 0, 50, 100, 0, 4, 0, 17, 83]);
  assert.equal(await page.locator('.qx-chart-col').nth(13).getAttribute('class'), 'qx-chart-col is-today');
  assert.equal(await page.locator('.qx-chart-col').nth(3).getAttribute('title'), 'sáb, 5 dic: 1 min');
  await page.getByText('1 h 28 min', { exact: true }).first().waitFor(); // 5295 s read in total
  await page.getByText('Leíste 8 días de los últimos 14').waitFor();
  await page.getByText('12.345').waitFor();
  await page.getByText('Weekly update · Ctrl+Alt+S').waitFor();
  await page.getByText('148 palabras por minuto').waitFor();
  const rows = page.locator('.vk-list-row .vk-row-title');
  assert.deepEqual(await rows.allTextContents(), ['Weekly update', 'Keynote', 'Podcast intro']);
  await page.getByText('1 palabra · hace 1 hora').waitFor();
  await page.screenshot({ path: join(outDir, 'home-es.png'), fullPage: true });

  // Language menu: English.
  const catalogRequests = () => requests.filter((r) => /\/assets\/app-/.test(r)).length;
  const before = catalogRequests();
  await page.getByRole('button', { name: 'Idioma: Español' }).click();
  await page.getByRole('menuitemradio', { name: 'English' }).click();
  await page.getByRole('heading', { name: 'Hello' }).waitFor();
  assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.locale, 'en');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora.locale')), 'en');
  await page.getByText('You read on 8 days out of the last 14').waitFor();
  assert.equal(await page.locator('.qx-chart-col').nth(3).getAttribute('title'), 'Sat, Dec 5: 1 min');
  await page.getByRole('button', { name: 'Close (Quilex stays in the tray)' }).waitFor();
  const tray = (await calls(page, 'tray_update')).at(-1).args.model;
  assert.equal(tray.labels.open, 'Open Quilex');
  assert.deepEqual(
    tray.profiles.map((p) => p.id),
    [11, 12, 13],
  );
  assert.equal(tray.activeProfile, 11);
  assert.equal(tray.startKeys, 'Ctrl+Alt+S');
  await page.screenshot({ path: join(outDir, 'home-en.png'), fullPage: true });
  assert.equal(catalogRequests(), before + 1);

  // Back to Spanish uses the catalog already loaded.
  await page.getByRole('button', { name: 'Language: English' }).click();
  await page.getByRole('menuitemradio', { name: 'Español' }).click();
  await page.getByRole('heading', { name: 'Hola' }).waitFor();
  assert.equal(catalogRequests(), before + 1);

  // Menus by keyboard: the first item takes the focus, Up wraps to the last, Escape closes.
  const trigger = page.getByRole('button', { name: 'Idioma: Español' });
  await trigger.focus();
  await page.keyboard.press('Enter');
  const focused = () => page.evaluate(() => document.activeElement?.textContent);
  await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitemradio');
  assert.equal(await focused(), 'Igual que el sistema');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'English');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Igual que el sistema');
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('menu').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Idioma: Español');

  // Theme: light to dark and back.
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await page.getByRole('button', { name: 'Cambiar al tema oscuro' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.theme, 'dark');
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora.theme')), 'dark');
  await page.getByRole('button', { name: 'Cambiar al tema claro' }).waitFor();
  await page.screenshot({ path: join(outDir, 'home-es-dark.png') });

  // Navigation.
  await page.getByRole('button', { name: 'Guiones', exact: true }).click();
  await page.getByRole('heading', { name: 'Guiones' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Guiones', exact: true }).getAttribute('aria-current'), 'page');
  const listsBefore = (await calls(page, 'scripts_list')).length;
  await page.getByRole('button', { name: 'Inicio', exact: true }).click();
  await page.getByRole('heading', { name: 'Hola' }).waitFor();
  assert.equal((await calls(page, 'scripts_list')).length, listsBefore + 1);

  // The home page's start action reads the target at once.
  await page.getByRole('button', { name: /Empezar a leer/ }).click();
  assert.equal(await page.getByRole('button', { name: 'Lectura', exact: true }).getAttribute('aria-current'), 'page');
  assert.equal(await page.getByLabel('Guion', { exact: true }).inputValue(), '3');

  // Profile pill switches the active profile.
  await page.getByRole('button', { name: 'Inicio', exact: true }).click();
  await page.getByRole('button', { name: 'Elige el perfil de lectura' }).click();
  await page.getByRole('menuitemradio', { name: 'Grabación' }).click();
  await page.getByText('Este perfil no está calibrado').waitFor();
  assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.activeProfile, 12);

  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('start-up problem gate shows even while signed out, and start over can fail', async () => {
  const { page, context } = await openPage('', {
    answers: baseAnswers({ startup_status: 'data_locked', account_status: account('signed_out') }),
    failures: { startup_start_over: 'rename failed' },
  });
  await page.getByRole('heading', { name: 'Tus datos no se pueden leer en este equipo' }).waitFor();
  await page.getByRole('button', { name: 'Empezar de cero' }).click();
  await page.getByRole('button', { name: 'Cancelar' }).click();
  await page.getByRole('button', { name: 'Empezar de cero' }).click();
  await page.getByRole('button', { name: 'Sí, empezar de cero' }).click();
  await page.getByText('No se pudo apartar el archivo. Cierra Quilex, ábrelo de nuevo e inténtalo otra vez.').waitFor();
  await context.close();

  const other = await openPage('', { answers: baseAnswers({ startup_status: 'disk on fire' }) });
  await other.page.getByRole('heading', { name: 'No se pudieron abrir tus datos' }).waitFor();
  await other.context.close();
});

test('reader window asks nothing of the entry and writes no storage', async () => {
  const { page, context } = await openPage(
    '?view=reader',
    { answers: baseAnswers() },
    { languages: ['en-US'], storage: { 'velmora.locale': 'xx' } },
  );
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  const names = (await calls(page)).map((c) => c.name);
  for (const n of ['prefs_get', 'startup_status', 'account_status']) assert.ok(!names.includes(n), n);
  assert.deepEqual(await page.evaluate(() => Object.keys(localStorage)), ['velmora.locale']);
  await context.close();
});

test('snap layouts only after 500 ms on the maximise button; edits saved once after 500 ms', async () => {
  const { page, context } = await openPage(
    '',
    { answers: baseAnswers({ prefs_get: { ...prefs, activeProfile: 11 } }) },
    { clock: true },
  );
  await page.getByRole('heading', { name: 'Hola' }).waitFor();
  // From here on time moves only when the test says so.
  await page.clock.pauseAt(Date.now() + 60_000);
  const max = page.getByRole('button', { name: 'Maximizar' });
  await max.hover();
  await page.clock.runFor(400);
  await page.mouse.move(5, 300);
  await page.clock.runFor(1000);
  assert.equal((await calls(page, 'window_snap_layouts')).length, 0);
  await max.hover();
  await page.clock.runFor(500);
  assert.equal((await calls(page, 'window_snap_layouts')).length, 1);

  // Two tray protection toggles within 500 ms become one stored edit carrying both.
  await page.evaluate(() => window.__emit('tray-protection', null));
  await page.clock.runFor(200);
  await page.evaluate(() => window.__emit('tray-protection', null));
  await page.clock.runFor(499);
  assert.equal((await calls(page, 'profile_update')).length, 0);
  await page.clock.runFor(1);
  const updates = await calls(page, 'profile_update');
  assert.equal(updates.length, 1);
  assert.equal(updates[0].args.id, 11);
  assert.equal(updates[0].args.data.reader.hideFromCapture, true);

  // Closing with keep-in-tray shows the hint once, then closes directly.
  await page.getByRole('button', { name: 'Cerrar (Quilex sigue en la bandeja)' }).click();
  await page.getByRole('button', { name: 'Entendido' }).click();
  await page.getByRole('button', { name: 'Cerrar (Quilex sigue en la bandeja)' }).click();
  assert.deepEqual(await page.evaluate(() => window.__windowOps.filter((o) => o === 'close')), ['close', 'close']);
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora.trayHintSeen')), '1');
  await context.close();
});

test('welcome comes before undecided consents; privacy never read keeps the loading screen', async () => {
  const zero = recent.map((d) => ({ ...d, seconds: 0 }));
  const { page, context } = await openPage('', {
    answers: baseAnswers({
      prefs_get: { ...prefs, welcomeSeen: 0, activeProfile: 11 },
      privacy_status: privacy(false),
      stats_get: { words: 0, seconds: 0, sessions: 0, streakDays: 0, recent: zero },
      model_list: [
        {
          id: 'fastconformer-es',
          tier: 'live',
          language: 'es',
          totalBytes: 131_663_316,
          status: { state: 'installed' },
          downloading: false,
          credit: '',
        },
      ],
    }),
  });
  // Through the welcome: its introduction part, then "Finish later" with nothing left to wait for.
  await page.getByRole('button', { name: 'Saltar' }).click();
  await page.getByRole('button', { name: 'Terminar más tarde' }).click();
  assert.equal((await calls(page, 'prefs_set')).at(-1).args.prefs.welcomeSeen, 1);
  await page.getByRole('heading', { name: 'Tu privacidad' }).waitFor();
  await page.evaluate((p) => window.__setAnswer('privacy_save', p), privacy(true));
  await page.getByRole('button', { name: 'Continuar' }).click();
  await page.getByRole('heading', { name: 'Hola' }).waitFor();
  // A user who already has profiles gets no sample script.
  assert.equal((await calls(page, 'script_create')).length, 0);
  // No reading at all: no peak label, empty bars, the empty hint and 0 min.
  await page.getByText('Aún no hay lecturas en los últimos 14 días. La próxima aparecerá aquí.').waitFor();
  assert.equal(await page.locator('.qx-chart-peak').count(), 0);
  assert.deepEqual(
    new Set(await page.locator('.qx-chart-bar').evaluateAll((b) => b.map((x) => x.dataset.height))),
    new Set(['0']),
  );
  assert.equal(await page.locator('.qx-activity-total strong').textContent(), '0 min');
  await context.close();

  const stuck = await openPage('', { answers: baseAnswers(), failures: { privacy_status: 'not_ready' } });
  await stuck.page.getByText('by Pellandor').waitFor();
  await stuck.page.waitForFunction(() => window.__calls.some((c) => c.name === 'privacy_status'));
  assert.equal(await stuck.page.getByRole('heading', { name: 'Hola' }).count(), 0);
  await stuck.page.getByText('v0.1.19').waitFor();
  await stuck.context.close();
});

test('a foreign introduction mark counts as absent; the system language resolves and is stored', async () => {
  const { page, context } = await openPage(
    '',
    { answers: baseAnswers({ account_status: account('signed_out'), prefs_get: { ...prefs, locale: 'system' } }) },
    { languages: ['es-MX'], storage: { 'velmora.welcomeIntro': 'maybe' } },
  );
  await page.getByRole('heading', { name: 'Lee sin apartar la mirada' }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora.locale')), 'es');
  await context.close();
});

test('switching profile while an edit is pending stores the edit for the old profile first', async () => {
  const { page, context } = await openPage(
    '',
    { answers: baseAnswers({ prefs_get: { ...prefs, activeProfile: 11 } }) },
    { clock: true },
  );
  await page.getByRole('heading', { name: 'Hola' }).waitFor();
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.evaluate(() => window.__emit('tray-protection', null));
  await page.evaluate(() => window.__emit('tray-profile', 13));
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'prefs_set'));
  const order = (await calls(page)).filter((c) => c.name === 'profile_update' || c.name === 'prefs_set');
  assert.deepEqual(
    order.map((c) => c.name),
    ['profile_update', 'prefs_set'],
  );
  assert.equal(order[0].args.id, 11);
  assert.equal(order[0].args.data.reader.hideFromCapture, false);
  assert.equal(order[1].args.prefs.activeProfile, 13);
  // An id that is not one of the user's profiles changes nothing.
  await page.evaluate(() => window.__emit('tray-profile', 999));
  await page.clock.runFor(1000);
  assert.equal((await calls(page, 'prefs_set')).length, 1);
  await context.close();
});

test('frame: the update banner with its notes on every page but reading and feedback; Install installs', async () => {
  const { page, context, errors } = await openPage('', {
    answers: baseAnswers({ prefs_get: { ...prefs, activeProfile: 11 }, update_install: null }),
  });
  await page.getByRole('heading', { name: 'Hola' }).waitFor();
  // The updater's news: the event now, its status for whoever asks later.
  await page.evaluate(() => {
    const ready = { state: 'ready', offer: { version: '9.0.0', notes: '[en]\n# Nine\n[es]\n# Nueve\n- Un arreglo' } };
    window.__setAnswer('update_status', ready);
    window.__emit('update-status', ready);
  });
  const banner = page.locator('.vk-content > .vk-alert', { hasText: 'La versión 9.0.0 está lista.' });
  await banner.getByText('• Un arreglo').waitFor();
  assert.equal(await banner.locator('strong').textContent(), 'Nueve');
  await page.screenshot({ path: join(outDir, 'frame-update-banner-es.png') });
  for (const [go, shown] of [
    [() => page.getByRole('button', { name: 'Lectura', exact: true }).click(), false],
    [() => page.getByRole('button', { name: 'Guiones', exact: true }).click(), true],
    [() => page.getByRole('button', { name: 'Perfiles', exact: true }).click(), true],
    [
      () =>
        page
          .getByRole('button', { name: 'Ayuda', exact: true })
          .click()
          .then(() => page.getByRole('menuitem', { name: 'Enviar comentarios' }).click()),
      false,
    ],
  ]) {
    await go();
    await page.waitForTimeout(100);
    assert.equal(await banner.count(), shown ? 1 : 0, await page.locator('h1').allTextContents().then(String));
  }
  await page.getByRole('button', { name: 'Inicio', exact: true }).click();
  await banner.getByRole('button', { name: 'Reiniciar y actualizar' }).click();
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'update_install'));
  assert.deepEqual(errors, []);
  await context.close();
});

// The download worked; the installer could not be written or started here: the banner says so,
// in both languages, and not that the connection failed.
test('frame: an install whose installer cannot be written or started says so', async () => {
  for (const [locale, install, text] of [
    [
      'es',
      'Reiniciar y actualizar',
      'La actualización se descargó, pero su instalador no se pudo escribir en el disco ni iniciar.',
    ],
    [
      'en',
      'Restart and update',
      'The update was downloaded, but its installer could not be written to disk or started.',
    ],
  ]) {
    const { page, context, errors } = await openPage('', {
      answers: baseAnswers({ prefs_get: { ...prefs, locale, activeProfile: 11 } }),
    });
    await page.locator('.qx-frame').waitFor();
    await page.evaluate(() => {
      const ready = { state: 'ready', offer: { version: '9.0.0', notes: '' } };
      window.__setAnswer('update_status', ready);
      window.__emit('update-status', ready);
      // As the native command does: the status first, then the command's failure.
      window.__handlers = {
        update_install: () => {
          const failed = { state: 'failed', reason: 'other' };
          window.__setAnswer('update_status', failed);
          window.__emit('update-status', failed);
          return Promise.reject('other');
        },
      };
    });
    await page.getByRole('button', { name: install }).click();
    await page.locator('.vk-content > .vk-alert', { hasText: text }).waitFor();
    assert.equal(await page.getByText(/conexión|connection/).count(), 0);
    // A new check ends it.
    await page.evaluate(() => window.__emit('update-status', { state: 'checking' }));
    await page.getByText(text).waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('frame: without a profile the pages that need one, the profiles page too, stay hidden', async () => {
  const { page, context } = await openPage('', { answers: baseAnswers({ profiles_list: [] }) });
  await page.locator('.qx-frame').waitFor();
  for (const name of ['Inicio', 'Perfiles', 'Lectura', 'Calibración']) {
    await page.getByRole('button', { name, exact: true }).click();
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.vk-content h1').count(), 0, name);
  }
  await page.getByRole('button', { name: 'Guiones', exact: true }).click();
  await page.getByRole('heading', { name: 'Guiones', level: 1 }).waitFor();
  await context.close();
});

(await import('./onboarding.mjs')).default({
  test,
  openPage,
  calls,
  baseAnswers,
  prefs,
  profiles,
  account,
  privacy,
  outDir,
});
(await import('./readings.mjs')).register({ test, openPage, calls, baseAnswers, prefs, profiles, outDir });
(await import('./models.mjs')).register({ test, openPage, calls, outDir });
(await import('./scripts-reading.mjs')).default({
  test,
  openPage,
  calls,
  baseAnswers,
  prefs,
  profiles,
  scripts,
  outDir,
});
(await import('./reader.mjs')).default({ test, openPage, calls, outDir, baseAnswers, reader });
(await import('./assistant.mjs')).default({ test, openPage, calls, baseAnswers, prefs, outDir });
(await import('./settings.mjs')).default({ test, openPage, calls, baseAnswers, prefs, profiles, outDir });
(await import('./first-use.mjs')).default({
  test,
  openPage,
  calls,
  baseAnswers,
  prefs,
  profiles,
  outDir,
  account,
  privacy,
});
(await import('./first-walk.mjs')).default({ test, openPage, calls, baseAnswers, prefs, profiles, outDir });
(await import('./notices.mjs')).default({ test, openPage, calls, baseAnswers, prefs, outDir });
(await import('./scripts-saving.mjs')).default({ test, openPage, calls, baseAnswers, prefs, outDir });
(await import('./walk.mjs')).default({ test, openPage, baseAnswers, prefs, privacy, outDir });
(await import('./user-walk.mjs')).default({ test, openPage, calls, baseAnswers, prefs, outDir });
(await import('./screens.mjs')).default({ test, openPage, baseAnswers, prefs, profiles, account, privacy, outDir });

let failed = 0;
// VQ_BROWSER_GREP=text runs only the tests whose name holds the text; VQ_BROWSER_ONLY=regex those
// whose name matches.
const grep = process.env.VQ_BROWSER_GREP;
const only = process.env.VQ_BROWSER_ONLY;
const chosen = tests.filter((x) => (!grep || x.name.includes(grep)) && (!only || new RegExp(only).test(x.name)));
for (const t of chosen) {
  try {
    await t.fn();
    console.log(`ok - ${t.name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${t.name}\n${e?.stack ?? e}`);
  }
}
await browser.close();
server.close();
const ran = chosen.length;
console.log(`${ran - failed}/${ran} browser tests passed; screenshots in ${outDir}`);
process.exit(failed ? 1 : 0);
