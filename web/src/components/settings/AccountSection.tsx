// The account section: who is signed in, the computers with a session, export, sign-out, the
// legal texts and the deletion confirmed with an e-mailed code. The status itself changes only
// through the native side's "account-status" event.
import { useEffect, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { accountFailure } from '../../lib/failures';
import { codeDigits, legalDocsOf, type LegalDoc } from '../../lib/settings';
import type { AccountStatus, Locale } from '../../lib/types';
import { useIsoDateText } from '../../state/useDateText';
import { Alert, Badge, Button, CheckRow, Field, List, ListRow, SettingsGroup, takeLostFocus, TextInput } from '../kit';
import { SectionHead } from './GeneralSections';

export function AccountSection({ locale, account }: { locale: Locale; account: AccountStatus }) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const [success, setSuccess] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [legal, setLegal] = useState<LegalDoc[] | null>(null);
  const [legalFailed, setLegalFailed] = useState(false);
  const [code, setCode] = useState('');
  const [understood, setUnderstood] = useState(false);

  useEffect(() => {
    let live = true;
    api.accountLegalCurrent().then(
      (v) => live && setLegal(legalDocsOf(v)),
      () => live && setLegalFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);

  const run = (action: () => Promise<unknown>, message?: (result: unknown) => string) => {
    setSuccess(null);
    setError(null);
    action().then(
      (r) => message && setSuccess(message(r)),
      (e: unknown) => setError(tc(`account.errors.${accountFailure(e)}`)),
    );
  };

  const seen = useIsoDateText();
  const others = account.devices.filter((d) => d.id !== account.deviceId);

  return (
    <section className="qx-settings-section" data-section="account">
      <SectionHead title={t('settings.tabs.account')} />
      <p>{tc('account.settings.signedInAs', { email: account.email ?? '' })}</p>
      {account.offline && <Alert tone="warning" body={tc('account.offline')} />}
      {success && <Alert tone="success" body={success} />}
      {error && <Alert tone="danger" body={error} />}
      <SettingsGroup title={tc('account.devices.title')}>
        <List label={tc('account.devices.title')}>
          {account.devices.map((d) => {
            const mine = d.id === account.deviceId;
            return (
              <ListRow
                key={d.id}
                icon="hard-drive"
                title={
                  <>
                    {d.name} {mine && <Badge tone="info" text={tc('account.devices.thisOne')} />}
                  </>
                }
                meta={`${d.os} · ${d.appVersion} · ${seen(d.lastSeenAt)}`}
                actions={
                  mine ? undefined : (
                    <Button small onClick={() => run(() => api.accountRevokeDevice(d.id))}>
                      {tc('account.devices.close')}
                    </Button>
                  )
                }
              />
            );
          })}
        </List>
        <div className="vk-cluster">
          {others.length > 0 && (
            <Button onClick={() => run(() => api.accountRevokeOthers())}>{tc('account.devices.closeOthers')}</Button>
          )}
          <Button
            icon="download"
            onClick={() =>
              run(
                () => api.accountExport(),
                (name) => tc('account.settings.exported', { name: String(name) }),
              )
            }
          >
            {tc('account.settings.export')}
          </Button>
          <Button icon="log-out" onClick={() => run(() => api.accountSignOut())}>
            {tc('account.signOut')}
          </Button>
        </div>
      </SettingsGroup>
      <SettingsGroup title={tc('account.legal.title')}>
        {legalFailed && <Alert tone="warning" body={tc('account.legal.unavailable')} />}
        {legal?.map((doc) => (
          <details key={doc.id} className="qx-legal">
            <summary>
              {doc.title} · {doc.version}
            </summary>
            {/* Focusable so the keyboard can scroll a long text. */}
            <pre tabIndex={0} role="region" aria-label={doc.title}>
              {doc.body}
            </pre>
          </details>
        ))}
      </SettingsGroup>
      <SettingsGroup title={tc('account.delete.title')}>
        <Alert tone="warning" body={tc('account.delete.warning')} />
        {account.deleteVerified ? (
          <div className="qx-delete-confirm" ref={takeLostFocus}>
            <CheckRow checked={understood} label={tc('account.delete.confirm')} onChange={setUnderstood} />
            <div className="vk-cluster">
              <Button variant="danger" disabled={!understood} onClick={() => run(() => api.accountDelete())}>
                {tc('account.delete.now')}
              </Button>
            </div>
          </div>
        ) : account.pendingDelete ? (
          <form
            className="qx-delete-code"
            onSubmit={(e) => {
              e.preventDefault();
              if (code.length === 6) run(() => api.accountEmailVerify(code));
            }}
          >
            <Alert tone="info" body={tc('account.delete.codeSent', { email: account.email ?? '' })} />
            <Field label={tc('account.signIn.codeLabel')}>
              {(c) => (
                <TextInput
                  id={c.id}
                  ref={takeLostFocus}
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  value={code}
                  onChange={(e) => setCode(codeDigits(e.target.value))}
                />
              )}
            </Field>
            <div className="vk-cluster">
              <Button type="submit" variant="primary" disabled={code.length !== 6}>
                {tc('account.signIn.verify')}
              </Button>
            </div>
          </form>
        ) : (
          <div className="vk-cluster">
            <Button variant="dangerQuiet" onClick={() => run(() => api.accountDeleteSendCode(locale))}>
              {tc('account.delete.start')}
            </Button>
          </div>
        )}
      </SettingsGroup>
    </section>
  );
}
