// One complete first use of the real program on a fresh HOME, under a window manager (openbox),
// by screen and keyboard: sign-in with the e-mailed code (a wrong one first), the legal texts, the
// privacy gate, the home page; the global shortcuts, refused while openbox holds some of them and
// working once it does not; a reading started and stopped with Ctrl+Alt+S and Ctrl+Alt+X from the
// home page, and the main window back on screen afterwards.
//   node tests/e2e/first-use.e2e.mjs   (inside scripts/test's session)
import assert from 'node:assert/strict';
import { freshEmail, watchOneTimeCode } from './lib/account.mjs';
import { invoke } from './lib/bridge.mjs';
import {
  acknowledgeDocumentsNotice,
  markWelcomeSeen,
  savePrivacyOnScreen,
  skipIntro,
  waitForHome,
} from './lib/gates.mjs';
import { chooseContinuous } from './lib/reading.mjs';
import { runSuite, saveScreenshot } from './lib/suite.mjs';
import { pageTexts } from './lib/texts.mjs';
import { waitFor, xpathLiteral } from './lib/webdriver.mjs';
import { pressKeys, underOpenbox } from './lib/wm.mjs';
import { geometry, grabWindow, namedWindows, netWmState, windowsNamed } from './lib/x11.mjs';

const kMainTitle = 'Velmora Quilex BETA';
const kReaderTitle = 'Velmora Quilex';
const kBackspace = '\uE003';

// The program's X windows of one title that are on screen.
const viewable = (title = kMainTitle) => windowsNamed(title).filter((id) => geometry(id).mapState === 'IsViewable');

await runSuite(
  'first use e2e',
  async ({ launch, step }) => {
    await underOpenbox(step, 'openbox manages the display with its stock key bindings', (wm) =>
      firstUse(launch, step, wm),
    );
  },
  { timeout: 280_000 },
);

async function firstUse(launch, step, wm) {
  const app = await launch('first-use');
  const s = app.session;
  const t = await waitFor(() => pageTexts(s), { what: 'the page language' });
  const text = (wanted, opts) =>
    s.waitFind(`//*[normalize-space(.)=${xpathLiteral(wanted)}]`, { ...opts, using: 'xpath' });
  const button = async (label) => {
    const b = await s.waitByText('button', label);
    await waitFor(() => b.enabled(), { what: `button "${label}" enabled` });
    return b;
  };

  await step('the introduction is skipped and the sign-in screen shows', async () => {
    await skipIntro(s);
    await s.waitByText('h1', t.common('account.signIn.titleSignIn'));
    await markWelcomeSeen(s);
  });

  const email = freshEmail('first-use');
  await step('a wrong e-mailed code is refused with the "rejected" text, the right one signs in', async () => {
    await (await button(t.common('account.signIn.email'))).click();
    await (await s.waitFind('.qx-signin-email input[name="email"]')).type(email);
    const code = watchOneTimeCode(email);
    await (await button(t.common('account.signIn.sendCode'))).click();
    const digits = await code.next();
    const field = await s.waitFind('.qx-signin-code input[name="code"]');
    // The code field is where the typing goes next.
    await waitFor(() => s.execute('return document.activeElement && document.activeElement.name === "code";'), {
      what: 'the code field focused',
    });
    const wrong = digits === '000000' ? '111111' : '000000';
    await field.type(wrong);
    await (await button(t.common('account.signIn.verify'))).click();
    await text(t.common('account.errors.rejected'));
    await field.type(kBackspace.repeat(6) + digits);
    await (await button(t.common('account.signIn.verify'))).click();
  });

  await step('the terms screen: an open legal text stays in the card, then Accept', async () => {
    await s.waitByText('h1', t.common('account.terms.title'));
    const account = await invoke(s, 'account_status');
    await waitFor(async () => (await s.findAll('.qx-terms details.qx-legal-text')).length === account.legal.length, {
      what: 'the legal texts',
    });
    await (await s.waitFind('.qx-terms details.qx-legal-text summary')).click();
    const inCard = await s.execute(`const card = document.querySelector('.qx-gate-card').getBoundingClientRect();
      const box = document.querySelector('.qx-legal-body').getBoundingClientRect();
      const buttons = [...document.querySelectorAll('.qx-terms-actions button')].map((b) => b.getBoundingClientRect());
      return [box, ...buttons].every((r) => r.left >= card.left && r.right <= card.right);`);
    assert.equal(inCard, true, 'the legal text or the buttons stand out of the card');
    // A picture from the X server: the driver's own screenshot may not answer under a window manager.
    const [win] = viewable();
    if (win) saveScreenshot('first-use-terms-open.png', grabWindow(win));
    if (account.ageRequired) await (await s.waitByText('span', t.common('account.terms.age'))).click();
    await (await button(t.common('account.terms.accept'))).click();
  });

  await step('the privacy gate, then the home page', async () => {
    await savePrivacyOnScreen(s);
    await waitForHome(s);
    await acknowledgeDocumentsNotice(s);
  });

  await step('openbox holds the Ctrl+Alt arrows: the refused registration is said on the home page', async () => {
    const refused = new Intl.ListFormat(t.lang, { type: 'conjunction' }).format(
      ['faster', 'slower', 'back', 'forward'].map((a) => t.app(`settings.actions.${a}`)),
    );
    // None of the nine is registered then, and the notice says so.
    await text(
      `${t.app('settings.shortcutErrors.takenSeveral').replace('{actions}', refused)} ${t.app('settings.shortcutErrors.noneActive')}`,
      { timeout: 10_000 },
    );
  });

  await step('the notice leads to the shortcuts, where they can be changed', async () => {
    await (await button(t.app('settings.shortcutErrors.change'))).click();
    await s.waitFind('dialog.qx-settings[open] .qx-settings-section[data-section="shortcuts"]');
    await (await s.waitFind(`button[aria-label="${t.app('settings.close')}"]`)).click();
    await waitFor(async () => (await s.findAll('dialog.qx-settings')).length === 0, { what: 'the settings to close' });
  });

  await step("without openbox's own bindings, choosing a profile registers the shortcuts again", async () => {
    await wm.start({ bindings: 'none' });
    await (await s.waitFind('.qx-home .qx-pill')).click();
    const profiles = await invoke(s, 'profiles_list');
    const prefs = await invoke(s, 'prefs_get');
    const other = profiles.find((p) => p.id !== prefs.activeProfile);
    await (
      await s.waitFind(
        `//*[@role="menu"]//*[starts-with(@role, "menuitem")][normalize-space(.)=${xpathLiteral(other.name)}]`,
        { using: 'xpath' },
      )
    ).click();
    await waitFor(async () => (await s.findAll('.qx-frame .vk-alert-danger')).length === 0, {
      what: 'the shortcut notice to go',
    });
  });

  const main = await step('the main window is on screen', () =>
    waitFor(
      () => {
        const ids = viewable();
        return ids.length === 1 ? ids[0] : null;
      },
      { what: () => `one viewable main window, found ${JSON.stringify(namedWindows())}` },
    ),
  );

  await step('Ctrl+Alt+S on the home page without a speech model: the reading page shows why', async () => {
    pressKeys('ctrl+alt+s');
    await s.waitByText('h1', t.app('nav.reading'));
    await waitFor(async () => (await s.findAll('.qx-start .vk-alert')).length > 0, {
      what: "the reading page's message",
    });
  });

  await step('the profile is set to scroll on its own and the home page is shown again', async () => {
    await chooseContinuous(s, t);
    await (await s.waitFind('.vk-sidebar-nav [data-tour="nav-home"]')).click();
    await waitForHome(s);
  });

  const reader = await step(
    'Ctrl+Alt+S reads the offered script from the home page; the main window goes to the dock',
    async () => {
      const offered = await (await s.waitFind('.qx-quick-btn.is-primary .qx-quick-meta')).text();
      pressKeys('ctrl+alt+s');
      const id = await waitFor(() => viewable(kReaderTitle)[0], { what: 'the reader window' });
      await waitFor(() => netWmState(main).includes('_NET_WM_STATE_HIDDEN'), {
        what: `the main window minimised (${netWmState(main).join(', ')})`,
      });
      const state = await waitFor(
        async () => {
          const handles = await s.windowHandles();
          return handles.length > 1 ? handles : null;
        },
        { what: 'the reader web view' },
      );
      assert.ok(state.length >= 2);
      const scripts = await invoke(s, 'scripts_list', { query: '' });
      assert.ok(
        scripts.some((x) => offered.startsWith(x.title)),
        `offered "${offered}"`,
      );
      return id;
    },
  );

  await step('Ctrl+Alt+X stops it: the reader closes and the main window is on screen again', async () => {
    pressKeys('ctrl+alt+x');
    await waitFor(() => !viewable(kReaderTitle).includes(reader), { what: 'the reader window to close' });
    await waitFor(
      () => !netWmState(main).includes('_NET_WM_STATE_HIDDEN') && geometry(main).mapState === 'IsViewable',
      {
        what: `the main window back (${netWmState(main).join(', ')})`,
      },
    );
    await waitForHome(s);
    saveScreenshot('first-use-home-after-reading.png', grabWindow(main));
    assert.equal((await invoke(s, 'account_status')).email, email.toLowerCase());
  });
}
