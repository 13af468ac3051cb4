// Every screen of the main window at both window sizes, in both languages and both themes: a
// screenshot of each, and on each no cut or overflowing text, no grey caption under 4.5:1 against
// what it sits on, no text said twice in one settings row and no catalog key left on screen.
// Registered by run.mjs.
import assert from 'node:assert/strict';
import { join } from 'node:path';

const SIZES = [
  [1280, 800],
  [1024, 700],
];
const SETTINGS = [
  'general',
  'reading',
  'voice',
  'shortcuts',
  'models',
  'documents',
  'protection',
  'privacy',
  'account',
  'notices',
];
const LABELS = {
  es: {
    signIn: 'Crea una cuenta o inicia sesión',
    go: 'Ir a Quilex',
    downloaded: 'Descargado',
    hello: 'Hola',
    settings: 'Ajustes',
    help: 'Ayuda',
    guide: 'Guía de uso',
    whatsNew: 'Novedades',
    notices: 'Avisos',
    account: 'Cuenta',
    close: 'Cerrar',
  },
  en: {
    signIn: 'Create an account or sign in',
    go: 'Go to Quilex',
    downloaded: 'Downloaded',
    hello: 'Hello',
    settings: 'Settings',
    help: 'Help',
    guide: 'User guide',
    whatsNew: "What's new",
    notices: 'Notices',
    account: 'Account',
    close: 'Close',
  },
};

// Runs in the page: what is wrong with what is on screen now.
function inspect() {
  const parse = (c) => {
    const m = c.match(/[\d.]+/g);
    return m ? { r: +m[0], g: +m[1], b: +m[2], a: m.length > 3 ? +m[3] : 1 } : { r: 0, g: 0, b: 0, a: 0 };
  };
  const lum = ({ r, g, b }) => {
    const f = (v) => {
      const x = v / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  // The colour behind an element: its own and its ancestors' backgrounds laid over one another.
  const behind = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c.a > 0) layers.push(c);
      if (c.a >= 1) break;
    }
    let out = { r: 255, g: 255, b: 255 };
    for (const c of layers.reverse())
      out = { r: c.r * c.a + out.r * (1 - c.a), g: c.g * c.a + out.g * (1 - c.a), b: c.b * c.a + out.b * (1 - c.a) };
    return out;
  };
  const greys = ['--vk-ink-muted', '--vk-ink-subtle'].map((v) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${v})`;
    document.body.append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  });
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.visibility === 'hidden' || s.display === 'none' || Number(s.opacity) === 0) return false;
    }
    return true;
  };
  const ownText = (el) =>
    [...el.childNodes]
      .filter((n) => n.nodeType === 3)
      .map((n) => n.textContent)
      .join('')
      .trim();
  const name = (el) =>
    `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent || '').trim().slice(0, 40)}"`;
  const problems = [];
  const width = document.documentElement.clientWidth;
  for (const el of document.querySelectorAll('body *')) {
    if (el.closest('svg, script, style, option, [aria-hidden="true"], .qx-visually-hidden') || !visible(el)) continue;
    const text = ownText(el);
    const s = getComputedStyle(el);
    if (text) {
      // A catalog key on screen: dotted lower-camel words such as "documents.changeTitle".
      if (/^[a-z]+(\.[a-zA-Z]+)+$/.test(text)) problems.push(`key on screen: ${name(el)}`);
      const r = el.getBoundingClientRect();
      // Cut text counts unless its title holds it whole, as a long name's does.
      const cuts = s.overflowX !== 'visible' || s.textOverflow === 'ellipsis';
      const whole = el.getAttribute('title')?.includes(text);
      if (
        cuts &&
        !whole &&
        el.scrollWidth > el.clientWidth + 1 &&
        !el.matches('textarea, input, select, .qx-legal-body, .qx-folder-path')
      )
        problems.push(`cut text: ${name(el)}`);
      // Text that wraps out of the button holding it.
      const button = el.closest('button');
      if (button && button !== el) {
        const b = button.getBoundingClientRect();
        if (r.bottom > b.bottom + 1 || r.top < b.top - 1) problems.push(`text out of its button: ${name(el)}`);
      }
      if (r.right > width + 1 && !el.closest('.qx-tour')) problems.push(`past the right edge: ${name(el)}`);
      if (greys.includes(s.color) && !el.closest(':disabled, [aria-disabled="true"]')) {
        const [hi, lo] = [lum(parse(s.color)), lum(behind(el))].sort((a, b) => b - a);
        const ratio = (hi + 0.05) / (lo + 0.05);
        if (ratio < 4.5) problems.push(`contrast ${ratio.toFixed(2)}: ${name(el)}`);
      }
    }
  }
  // A settings row says each of its texts once: its title, labels and buttons. The documents row
  // is titled by its button's own words.
  const titledByButton = ['Cambiar carpeta…', 'Change folder…'];
  for (const row of document.querySelectorAll('.vk-srow')) {
    if (!visible(row)) continue;
    const texts = [...row.querySelectorAll('.vk-row-title, label, button')]
      .filter(visible)
      .map((e) => e.textContent.trim())
      .filter(Boolean);
    for (const [i, text] of texts.entries())
      if (texts.indexOf(text) !== i && !titledByButton.includes(text))
        problems.push(`said twice in one row: "${text}"`);
  }
  return [...new Set(problems)];
}

export default function register({ test, openPage, baseAnswers, prefs, profiles, account, privacy, outDir }) {
  const nowSecs = Math.floor(Date.now() / 1000);
  const model = (id, tier, language, totalBytes, state) => ({
    id,
    tier,
    language,
    totalBytes,
    status: { state },
    downloading: false,
    credit: 'CC-BY-4.0',
  });
  // The active profile has a long name, as users give them.
  const named = profiles.map((p) => (p.id === 11 ? { ...p, name: 'Reunión semanal del equipo de producto' } : p));
  const answers = (locale, theme, over = {}) =>
    baseAnswers({
      profiles_list: named,
      prefs_get: { ...prefs, locale, theme, activeProfile: 11, settingsAdvanced: true },
      documents_info: { dir: '/home/ana/Velmora/Quilex', isDefault: true, sync: null, noticeSeen: true },
      audio_devices: [{ id: 'pulse:usb', name: 'USB microphone', isDefault: true }],
      monitors: [],
      autostart_get: false,
      rehearsal_settings: {
        enabled: true,
        items: [{ id: 7, createdAt: nowSecs - 3600, durationSecs: 125, words: 240 }],
      },
      reading_counts: [],
      script_sections: [],
      script_get: {
        id: 3,
        title: 'Weekly update',
        body: 'Hola a todos.\n\n## Parte dos\nGracias.',
        recognitionLang: null,
        version: 'v1',
        updatedAt: nowSecs,
      },
      notices_server: [],
      model_list: [
        model('fastconformer-es', 'live', 'es', 131_663_316, 'missing'),
        model('fastconformer-en', 'live', 'en', 131_663_924, 'unavailable'),
        model('parakeet-v3', 'accurate', null, 670_478_772, 'installed'),
        model('gemma-4-e2b', 'assistant', null, 3_349_516_256, 'partial'),
      ],
      ai_plan: {
        hardware: { ramBytes: 16 * 2 ** 30, gpus: [] },
        disabled: null,
        recommended: 'gemma-4-e2b',
        allowed: ['gemma-4-e2b'],
        gpu: null,
      },
      account_legal_current: [
        { id: 'l1', title: 'Condiciones de uso', version: '3', body: 'Texto de las condiciones.' },
      ],
      ...over,
    });

  // Screenshots of the screen at both sizes, each inspected; what is wrong goes into `found`.
  const looker = (page, found, tag) => async (screen) => {
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: join(outDir, `screen-${screen}-${tag}-${w}x${h}.png`) });
      for (const p of await page.evaluate(inspect)) found.push(`${screen} ${w}×${h}: ${p}`);
    }
  };
  // Every slide of the deck on screen, moving on with the arrow key until the last one.
  const slides = async (page, look, name) => {
    const seen = new Set();
    for (let slide = await page.locator('.qx-deck-main').getAttribute('data-slide'); slide && !seen.has(slide);) {
      seen.add(slide);
      await look(`${name}-${slide}`);
      await page.locator('.qx-deck-main').focus();
      await page.keyboard.press('ArrowRight');
      await page.waitForTimeout(100);
      slide = await page.locator('.qx-deck-main').getAttribute('data-slide');
    }
    return seen;
  };

  for (const locale of ['es', 'en']) {
    for (const theme of ['light', 'dark']) {
      test(`screens: the gates and the welcome in ${locale}, ${theme}, at both sizes, nothing cut, greys readable`, async () => {
        const L = LABELS[locale];
        const legal = [
          {
            id: '11111111-1111-4111-8111-111111111111',
            kind: 'terms',
            version: '1',
            language: locale,
            title: 'Condiciones de uso',
          },
        ];
        const { page, context, outside, errors } = await openPage(
          '',
          {
            answers: answers(locale, theme, {
              prefs_get: { ...prefs, locale, theme, activeProfile: 11, welcomeSeen: 0 },
              account_status: account('signed_out'),
              privacy_status: privacy(false),
              privacy_save: privacy(true),
              account_legal_texts: [{ ...legal[0], body: 'Texto de las condiciones de uso. '.repeat(40) }],
            }),
          },
          { languages: [locale === 'es' ? 'es-ES' : 'en-US'] },
        );
        await page.emulateMedia({ reducedMotion: 'reduce' });
        const found = [];
        const look = looker(page, found, `${locale}-${theme}`);
        await page.locator('.qx-deck-main').waitFor();
        assert.ok((await slides(page, look, 'intro')).size > 1);
        await page.getByRole('button', { name: L.signIn }).click();
        await page.locator('.qx-gate-card').waitFor();
        await look('signin');
        await page.evaluate((a) => window.__emit('account-status', a), { ...account('needs_terms'), legal });
        await page.locator('.qx-terms .qx-legal-text').waitFor();
        await page.locator('.qx-legal-text summary').click();
        await look('terms');
        await page.evaluate((a) => window.__emit('account-status', a), account('ready'));
        await page.locator('.qx-deck-main').waitFor();
        const welcome = await slides(page, look, 'welcome');
        assert.ok(welcome.has('device') && welcome.has('done'), [...welcome].join());
        // The multilingual voice model is installed, the assistant's is not: the voice row is done and says so.
        const voiceRow = page.locator('.qx-done-row[data-row="models"]');
        assert.match(await voiceRow.getAttribute('class'), /is-done/);
        assert.match(await voiceRow.textContent(), new RegExp(`${L.downloaded}$`));
        await page.getByRole('button', { name: L.go }).click();
        await page.getByRole('heading', { name: L.hello }).waitFor();
        assert.equal(found.length, 0, found.join('\n'));
        assert.deepEqual(outside, []);
        assert.deepEqual(errors, []);
        await context.close();
      });

      test(`screens: every screen of the main window in ${locale}, ${theme}, at both sizes, nothing cut, greys readable`, async () => {
        const L = LABELS[locale];
        const { page, context, outside, errors } = await openPage(
          '',
          { answers: answers(locale, theme) },
          { languages: [locale === 'es' ? 'es-ES' : 'en-US'] },
        );
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await page.getByRole('heading', { name: L.hello }).waitFor();
        const found = [];
        const look = looker(page, found, `${locale}-${theme}`);
        const nav = async (id) => {
          await page.locator(`.vk-nav-item[data-tour="nav-${id}"]`).click();
          await page.locator(`.vk-nav-item[data-tour="nav-${id}"][aria-current="page"]`).waitFor();
          await page.waitForTimeout(150);
        };
        const closeDialog = async () => {
          await page.keyboard.press('Escape');
          await page.locator('dialog[open]').waitFor({ state: 'detached' });
        };

        await look('home');
        // The setup checklist keeps to the sidebar's column, and the sidebar's footer stays on screen.
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h });
          const measure = () => {
            const right = (q) => document.querySelector(q).getBoundingClientRect().right;
            const nav = right('.vk-sidebar-nav .vk-nav-item');
            const inside = [...document.querySelectorAll('.qx-setup, .qx-setup *')].every(
              (e) => e.getBoundingClientRect().right <= nav + 0.5,
            );
            return {
              inside,
              footer: document.querySelector('.vk-sidebar-footer').getBoundingClientRect().bottom <= innerHeight,
            };
          };
          // Under load the new size may be laid out a frame or two later.
          await page
            .waitForFunction(
              () => {
                const nav = document.querySelector('.vk-sidebar-nav .vk-nav-item').getBoundingClientRect().right;
                const inside = [...document.querySelectorAll('.qx-setup, .qx-setup *')].every(
                  (e) => e.getBoundingClientRect().right <= nav + 0.5,
                );
                return (
                  inside && document.querySelector('.vk-sidebar-footer').getBoundingClientRect().bottom <= innerHeight
                );
              },
              null,
              { timeout: 2000 },
            )
            .catch(() => undefined);
          const fit = await page.evaluate(measure);
          assert.deepEqual(fit, { inside: true, footer: true }, `the checklist at ${w}×${h}`);
        }
        await nav('scripts');
        await page.locator('tr[data-script-id="3"]').waitFor();
        await look('scripts');
        await page.locator('tr[data-script-id="3"] .qx-script-open').click();
        await page.locator('.qx-editor-status').waitFor();
        await look('editor');
        for (const id of ['reading', 'profiles', 'calibration']) {
          await nav(id);
          await look(id);
        }
        await page.getByRole('button', { name: L.help, exact: true }).click();
        await page.getByRole('menu').waitFor();
        await look('help-menu');
        await page.keyboard.press('Escape');
        for (const entry of [L.guide, L.whatsNew]) {
          await page.getByRole('button', { name: L.help, exact: true }).click();
          await page.getByRole('menuitem', { name: entry }).click();
          await page.locator('dialog[open]').waitFor();
          await look(`help-${entry === L.guide ? 'guide' : 'whatsnew'}`);
          await closeDialog();
        }
        await page.evaluate(() => window.__emit('route', 'licenses'));
        await page.locator('.qx-help-packages li').first().waitFor();
        await look('help-licenses');
        await closeDialog();
        await page.getByRole('button', { name: L.help, exact: true }).click();
        await page.getByRole('menuitem').last().waitFor();
        await page.getByRole('menu').getByRole('menuitem').nth(-2).click();
        await page.locator('.qx-feedback, .vk-content form').first().waitFor();
        await look('feedback');
        await page.getByRole('button', { name: L.notices, exact: true }).click();
        await page.getByRole('dialog', { name: L.notices }).waitFor();
        await look('notices');
        await page.keyboard.press('Escape');
        await page.getByRole('button', { name: L.account, exact: true }).click();
        await page.getByRole('menu').waitFor();
        await look('account-menu');
        await page.keyboard.press('Escape');
        await page.getByRole('button', { name: L.settings, exact: true }).click();
        await page.locator('dialog.qx-settings[open]').waitFor();
        for (const id of SETTINGS) {
          await page.locator(`.qx-settings-entry[data-section="${id}"]`).click();
          await page.locator(`.qx-settings-section[data-section="${id}"]`).waitFor();
          await look(`settings-${id}`);
        }
        assert.equal(found.length, 0, found.join('\n'));
        assert.deepEqual(outside, []);
        assert.deepEqual(errors, []);
        await context.close();
      });
    }
  }
}
