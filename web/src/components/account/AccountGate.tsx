// The account gate: what the main window shows while the account is not ready. One screen per
// phase (sign-in, checking, terms, closed device, update required, blocked), the rejected-link
// warning, the last failure and the language and theme panel.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { accountFailure } from '../../lib/failures';
import { isBlank } from '../../lib/text';
import type { AccountStatus, LegalText, LocalePref, Prefs } from '../../lib/types';
import { Alert, BetaBadge, BrandMark, Button, CheckRow, Field, Segmented, TextInput, useBrand } from '../kit';
import { ThemePicker } from '../settings/ThemePicker';
import { UpdateBanner } from './UpdateBanner';
import { codeDigits } from '../../lib/settings';

const DEVICE_REVOKED_POLL_MS = 300_000;

// A failure is shown as the gate's error text below the screen.
type Runner = (action: () => Promise<unknown>) => Promise<boolean>;

function SignInScreen({ account, run }: { account: AccountStatus; run: Runner }) {
  const t = useTranslations(NS_COMMON);
  const [mode, setMode] = useState<'signIn' | 'signUp'>('signIn');
  const [emailOpen, setEmailOpen] = useState(false);
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const suffix = mode === 'signIn' ? 'SignIn' : 'SignUp';

  const sendCode = (e: FormEvent) => {
    e.preventDefault();
    if (!isBlank(email)) void run(() => api.accountEmailSend(email));
  };
  const verify = (e: FormEvent) => {
    e.preventDefault();
    if (code.length === 6) void run(() => api.accountEmailVerify(code));
  };

  return (
    <div className="qx-signin" data-mode={mode}>
      <h1>{t(`account.signIn.title${suffix}`)}</h1>
      <p className="qx-gate-text">{t(`account.signIn.intro${suffix}`)}</p>
      {account.accountDeleted && <Alert tone="success" body={t('account.signIn.deleted')} />}
      {account.sessionLost && <Alert tone="warning" body={t('account.signIn.sessionLost')} />}
      {emailOpen ? (
        <form className="qx-signin-email" onSubmit={sendCode}>
          <Field label={t('account.signIn.emailLabel')} help={t('account.signIn.emailHelp')}>
            {(c) => (
              <TextInput
                {...c}
                type="email"
                name="email"
                maxLength={254}
                autoFocus
                autoComplete="email"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
              />
            )}
          </Field>
          <div className="qx-actions">
            <Button onClick={() => setEmailOpen(false)}>{t('account.signIn.otherMethod')}</Button>
            <Button type="submit" variant="primary" disabled={isBlank(email)}>
              {t('account.signIn.sendCode')}
            </Button>
          </div>
        </form>
      ) : (
        <div className="qx-signin-methods">
          {/* The screen's first step: the keyboard starts on it (a code field shown below takes it). */}
          <Button variant="primary" block autoFocus onClick={() => void run(() => api.accountStartGoogle('default'))}>
            {t('account.signIn.google')}
          </Button>
          <Button block icon="mail" onClick={() => setEmailOpen(true)}>
            {t('account.signIn.email')}
          </Button>
        </div>
      )}
      {/* The browser's note belongs to the methods: once the user turns to the e-mail form it goes. */}
      {account.pending === 'google' && !emailOpen && <Alert tone="info" body={t('account.signIn.waitingBrowser')} />}
      {account.pending === 'email' && (
        <form className="qx-signin-code" onSubmit={verify}>
          <Alert tone="info" body={t('account.signIn.codeSent')} />
          <Field label={t('account.signIn.codeLabel')}>
            {(c) => (
              <TextInput
                {...c}
                name="code"
                // Shown once the code is on its way: the next thing to type.
                autoFocus
                inputMode="numeric"
                autoComplete="one-time-code"
                value={code}
                onChange={(e) => setCode(codeDigits(e.target.value))}
              />
            )}
          </Field>
          <Button type="submit" variant="primary" disabled={code.length !== 6}>
            {t('account.signIn.verify')}
          </Button>
        </form>
      )}
      <p className="qx-signin-switch">
        {t(mode === 'signIn' ? 'account.signIn.toSignUp' : 'account.signIn.toSignIn')}{' '}
        <button type="button" className="qx-link" onClick={() => setMode(mode === 'signIn' ? 'signUp' : 'signIn')}>
          {t(mode === 'signIn' ? 'account.signIn.toSignUpLink' : 'account.signIn.toSignInLink')}
        </button>
      </p>
    </div>
  );
}

function TermsScreen({ account, setError }: { account: AccountStatus; setError: (e: string) => void }) {
  const t = useTranslations(NS_COMMON);
  const [texts, setTexts] = useState<LegalText[]>([]);
  const [age, setAge] = useState(false);
  const [busy, setBusy] = useState(false);
  const legalKey = account.legal.map((l) => l.id).join(',');
  useEffect(() => {
    let live = true;
    setTexts([]);
    api.accountLegalTexts().then(
      (list) => {
        if (live && Array.isArray(list)) setTexts(list);
      },
      (e: unknown) => {
        if (live) setError(t(`account.errors.${accountFailure(e)}`));
      },
    );
    return () => {
      live = false;
    };
    // Fetched again only when the texts to accept change: a new `t` or `setError` alone does not.
  }, [legalKey]);
  const canAccept =
    account.legal.length > 0 && texts.length === account.legal.length && (age || !account.ageRequired) && !busy;
  const accept = () => {
    setError('');
    setBusy(true);
    api.accountAcceptLegal(account.ageRequired && age).then(
      () => setBusy(false),
      (e: unknown) => {
        setBusy(false);
        setError(t(`account.errors.${accountFailure(e)}`));
      },
    );
  };
  return (
    <div className="qx-terms">
      <h1>{t('account.terms.title')}</h1>
      <p className="qx-gate-help">{t('account.terms.betaNotice')}</p>
      {texts.map((text) => (
        <details key={text.id} className="qx-legal-text">
          <summary>{text.title}</summary>
          {/* Remote texts are shown as plain text only, in a box that scrolls (by keyboard too). */}
          <div className="qx-legal-body" tabIndex={0} role="document" aria-label={text.title}>
            {text.body}
          </div>
        </details>
      ))}
      {account.ageRequired && <CheckRow checked={age} label={t('account.terms.age')} onChange={setAge} />}
      {/* Accept sits first, under the age box, so that Tab goes from the box to it and then on in the order shown. */}
      <div className="qx-actions qx-terms-actions">
        <Button variant="primary" disabled={!canAccept} onClick={accept}>
          {t('account.terms.accept')}
        </Button>
        <Button onClick={() => api.accountSignOut().catch(() => undefined)}>{t('account.signOut')}</Button>
      </div>
    </div>
  );
}

function PhaseScreen({
  account,
  run,
  setError,
}: {
  account: AccountStatus;
  run: Runner;
  setError: (e: string) => void;
}) {
  const t = useTranslations(NS_COMMON);
  const signOut = <Button onClick={() => void run(() => api.accountSignOut())}>{t('account.signOut')}</Button>;
  const updateButtons = (
    <div className="qx-actions">
      <Button variant="primary" icon="download" onClick={() => void run(() => api.updateOpenDownload())}>
        {t('account.update.download')}
      </Button>
      <Button onClick={() => void run(() => api.updateCheck())}>{t('account.recheck')}</Button>
    </div>
  );
  const release = account.release;
  switch (account.phase) {
    case 'checking':
      return account.checkFailed ? (
        <div className="qx-check-failed">
          <h1>{t('account.checkFailed.title')}</h1>
          <p className="qx-gate-text">{t('account.checkFailed.body')}</p>
          <div className="qx-actions">
            <Button variant="primary" onClick={() => void run(() => api.accountRefresh())}>
              {t('account.recheck')}
            </Button>
            {signOut}
          </div>
        </div>
      ) : (
        <Alert tone="info" busy body={t('account.checking')} />
      );
    case 'needs_terms':
      return <TermsScreen account={account} setError={setError} />;
    case 'device_revoked':
      return (
        <div className="qx-device-revoked">
          <h1>{t('account.deviceRevoked.title')}</h1>
          <p className="qx-gate-text">{t('account.deviceRevoked.body')}</p>
          {signOut}
        </div>
      );
    case 'update_required':
      return (
        <div className="qx-update-required">
          <h1>{t('account.update.title')}</h1>
          <p className="qx-gate-text">
            {t('account.update.body', {
              current: account.appVersion,
              min: release?.status === 'below_minimum' ? release.min_version : '',
            })}
          </p>
          <UpdateBanner required />
          {updateButtons}
        </div>
      );
    case 'blocked':
      return (
        <div className="qx-blocked">
          <h1>{t('account.blocked.title')}</h1>
          <p className="qx-gate-text">{t('account.blocked.body', { current: account.appVersion })}</p>
          {release?.status === 'blocked' && release.reason !== '' && <p className="qx-gate-help">{release.reason}</p>}
          <UpdateBanner required />
          {updateButtons}
        </div>
      );
    default:
      return <SignInScreen account={account} run={run} />;
  }
}

function PreferencesPanel({ prefs, storePrefs }: { prefs: Prefs; storePrefs: (p: Prefs) => void }) {
  const tc = useTranslations(NS_COMMON);
  const ta = useTranslations(NS_APP);
  return (
    <details className="qx-gate-prefs">
      <summary>{tc('account.preferences')}</summary>
      <span className="qx-gate-pref-label" aria-hidden="true">
        {ta('settings.language')}
      </span>
      <Segmented<LocalePref>
        label={ta('settings.language')}
        value={prefs.locale}
        options={[
          { value: 'system', label: ta('settings.languageSystem') },
          { value: 'es', label: ta('settings.es') },
          { value: 'en', label: ta('settings.en') },
        ]}
        onChange={(locale) => storePrefs({ ...prefs, locale })}
      />
      <span className="qx-gate-pref-label" aria-hidden="true">
        {ta('settings.theme')}
      </span>
      <ThemePicker value={prefs.theme} onChange={(theme) => storePrefs({ ...prefs, theme })} />
    </details>
  );
}

export function AccountGate({
  account,
  prefs,
  storePrefs,
}: {
  account: AccountStatus;
  prefs?: Prefs;
  storePrefs?: (p: Prefs) => void;
}): ReactNode {
  const t = useTranslations(NS_COMMON);
  const brand = useBrand();
  const [error, setError] = useState('');

  useEffect(() => {
    if (account.phase !== 'device_revoked') return;
    const timer = window.setInterval(() => {
      api.accountRefresh().catch(() => undefined);
    }, DEVICE_REVOKED_POLL_MS);
    return () => window.clearInterval(timer);
  }, [account.phase]);

  const run: Runner = async (action) => {
    setError('');
    try {
      await action();
      return true;
    } catch (e) {
      setError(t(`account.errors.${accountFailure(e)}`));
      return false;
    }
  };

  // The error stands below the screen, which may reach past a short window's edge.
  const errorRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (error !== '') errorRef.current?.scrollIntoView({ block: 'nearest' });
  }, [error]);

  return (
    <div className="qx-account" data-phase={account.phase}>
      <div className="qx-account-brand">
        <BrandMark mark={brand.mark} size={56} />
        <BetaBadge text={t('beta')} />
      </div>
      <PhaseScreen account={account} run={run} setError={setError} />
      {account.phase === 'signed_out' && account.rejections > 0 && (
        <Alert tone="warning" body={t('account.signIn.rejectedLink')} />
      )}
      {error !== '' && (
        <div ref={errorRef} className="qx-gate-error">
          <Alert tone="danger" body={error} />
        </div>
      )}
      {prefs && storePrefs && <PreferencesPanel prefs={prefs} storePrefs={storePrefs} />}
    </div>
  );
}
