// The main window's gates, passed either through the screens themselves (what a user does) or
// quickly through the bridge (for suites that only need a signed-in program).
import { freshEmail, watchOneTimeCode } from './account.mjs';
import { invoke } from './bridge.mjs';
import { pageTexts } from './texts.mjs';
import { waitFor } from './webdriver.mjs';

// For suites that are not about the first run: the welcome and the guided tour are marked as seen
// through the preferences they set. Stored while signed out they belong to the "local" user, whose
// preferences a new account takes over.
export async function markWelcomeSeen(session) {
  const prefs = await invoke(session, 'prefs_get');
  await invoke(session, 'prefs_set', {
    prefs: { ...prefs, welcomeSeen: Math.max(1, prefs.welcomeSeen), tourSeen: true },
  });
}

export async function accountPhase(session) {
  return (await invoke(session, 'account_status')).phase;
}

export function waitForPhase(session, phase, timeout = 20_000) {
  return waitFor(async () => (await accountPhase(session)) === phase, { timeout, what: `account phase "${phase}"` });
}

// The home page of the main frame is shown.
export function waitForHome(session, timeout = 30_000) {
  return session.waitFind('.qx-frame .qx-home h1', { timeout });
}

// The frame's one-time notice about the documents folder, shown over the first page after sign-in.
export async function acknowledgeDocumentsNotice(session) {
  const t = await pageTexts(session);
  await (await session.waitByText('button', t.app('documents.noticeOk'))).click();
  await waitFor(async () => (await session.findAll('dialog[open]')).length === 0, {
    what: 'the documents notice to close',
  });
}

// ---- Through the screens ---------------------------------------------------------------------

async function clickButton(session, text) {
  const button = await session.waitByText('button', text);
  await waitFor(() => button.enabled(), { what: `button "${text}" enabled` });
  await button.click();
}

// The introduction's skip button, when the introduction is shown.
export async function skipIntro(session) {
  const t = await pageTexts(session);
  await clickButton(session, t.app('welcome.skip'));
}

// Signs in on the sign-in screen with a code the local service prints; returns the address used.
export async function signInWithCodeOnScreen(session, email = freshEmail()) {
  const t = await pageTexts(session);
  await session.waitByText('h1', t.common('account.signIn.titleSignIn'));
  await clickButton(session, t.common('account.signIn.email'));
  const input = await session.waitFind('.qx-signin-email input[name="email"]');
  await input.type(email);
  const code = watchOneTimeCode(email);
  await clickButton(session, t.common('account.signIn.sendCode'));
  const digits = await code.next();
  const field = await session.waitFind('.qx-signin-code input[name="code"]');
  await field.type(digits);
  await clickButton(session, t.common('account.signIn.verify'));
  return email;
}

// Accepts the pending legal texts on the terms screen, confirming the age when asked.
export async function acceptTermsOnScreen(session) {
  const t = await pageTexts(session);
  await session.waitByText('h1', t.common('account.terms.title'));
  const account = await invoke(session, 'account_status');
  // The texts are fetched before the accept button can work.
  await waitFor(
    async () => (await session.findAll('.qx-terms details.qx-legal-text')).length === account.legal.length,
    {
      what: 'the legal texts on the terms screen',
    },
  );
  if (account.ageRequired) await (await session.waitByText('span', t.common('account.terms.age'))).click();
  await clickButton(session, t.common('account.terms.accept'));
}

// Sets the privacy gate's three rows and continues; returns the choices made.
export async function savePrivacyOnScreen(
  session,
  choices = { usageStats: false, errorReports: false, surveys: false },
) {
  const t = await pageTexts(session);
  await session.waitByText('h1', t.common('privacy.gate.title'));
  const rows = [
    ['usage', choices.usageStats],
    ['errors', choices.errorReports],
    ['surveys', choices.surveys],
  ];
  for (const [purpose, on] of rows) {
    if (on) await (await session.waitByText('span', t.common(`privacy.purposes.${purpose}.title`))).click();
  }
  const boxes = await session.findAll('.qx-privacy input[type="checkbox"]');
  const states = await Promise.all(boxes.map((b) => b.property('checked')));
  const wanted = rows.map(([, on]) => on);
  if (JSON.stringify(states) !== JSON.stringify(wanted)) {
    throw new Error(`privacy rows show ${JSON.stringify(states)}, wanted ${JSON.stringify(wanted)}`);
  }
  await clickButton(session, t.common('privacy.gate.continue'));
  return choices;
}

// ---- Quickly, through the bridge ---------------------------------------------------------------

// From a fresh program start to the home page: signs in with an e-mailed code, accepts the legal
// texts, saves the consents and marks the welcome as seen. Returns the address used.
export async function signInAndPassGates(session, { email = freshEmail(), consents = {} } = {}) {
  await markWelcomeSeen(session);
  const code = watchOneTimeCode(email);
  await invoke(session, 'account_email_send', { email });
  await invoke(session, 'account_email_verify', { code: await code.next() });
  const phase = await waitFor(
    async () => {
      const p = await accountPhase(session);
      return p === 'needs_terms' || p === 'ready' ? p : null;
    },
    { what: 'the account check after sign-in' },
  );
  if (phase === 'needs_terms') {
    await invoke(session, 'account_legal_texts');
    await invoke(session, 'account_accept_legal', { ageConfirmed: true });
    await waitForPhase(session, 'ready');
  }
  await invoke(session, 'privacy_save', { usageStats: false, errorReports: false, surveys: false, ...consents });
  // The page reads the consents again with the next account status.
  await invoke(session, 'account_refresh');
  await waitForHome(session);
  return email;
}
