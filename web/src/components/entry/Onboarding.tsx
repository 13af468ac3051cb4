// Stand-ins for the introduction, the account gate and the welcome: each lets the entry move on
// with the same state changes as the full screens.
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { STORAGE_KEYS } from '../../lib/stored';
import type { AccountStatus, Prefs } from '../../lib/types';
import { readKey, writeKey } from '../../state/storage';
import { ILLUSTRATIONS } from '../illustrations';
import { BrandMark, Button, Spinner, useBrand } from '../kit';

export function IntroSlides({ onDone }: { onDone: () => void }) {
  const t = useTranslations(NS_APP);
  const brand = useBrand();
  return (
    <div className="qx-intro">
      <img className="qx-intro-art" src={ILLUSTRATIONS.voice} alt="" width={320} height={200} />
      <BrandMark mark={brand.mark} size={40} />
      <h1>{t('welcome.hello.title')}</h1>
      <p className="qx-gate-text">{t('welcome.hello.lead')}</p>
      <Button
        variant="primary"
        onClick={() => {
          if (readKey(STORAGE_KEYS.welcomeIntro) === null) writeKey(STORAGE_KEYS.welcomeIntro, 'skipped');
          onDone();
        }}
      >
        {t('welcome.skip')}
      </Button>
    </div>
  );
}

export function AccountGate({ account }: { account: AccountStatus }) {
  const t = useTranslations(NS_COMMON);
  const checking = account.phase === 'checking';
  return (
    <div className="qx-account" data-phase={account.phase}>
      <h1>{checking ? t('account.checking') : t('account.signIn.titleSignIn')}</h1>
      {checking ? (
        <Spinner />
      ) : (
        <>
          <p className="qx-gate-text">{t('account.signIn.introSignIn')}</p>
          <Button variant="primary" block onClick={() => api.accountStartGoogle().catch(() => undefined)}>
            {t('account.signIn.google')}
          </Button>
        </>
      )}
    </div>
  );
}

export function Welcome({ prefs, storePrefs, onDone }: { prefs: Prefs; storePrefs: (p: Prefs) => void; onDone: () => void }) {
  const t = useTranslations(NS_APP);
  return (
    <div className="qx-welcome">
      <img className="qx-intro-art" src={ILLUSTRATIONS.camera} alt="" width={320} height={200} />
      <h1>{t('welcome.done.title')}</h1>
      <Button
        variant="primary"
        onClick={() => {
          storePrefs({ ...prefs, welcomeSeen: Math.max(1, prefs.welcomeSeen) });
          onDone();
        }}
      >
        {t('welcome.done.go')}
      </Button>
    </div>
  );
}
