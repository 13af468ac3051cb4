// Stand-ins for the introduction and the welcome: each lets the entry move on
// with the same state changes as the full screens.
import { useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import { STORAGE_KEYS } from '../../lib/stored';
import type { Prefs } from '../../lib/types';
import { readKey, writeKey } from '../../state/storage';
import { ILLUSTRATIONS } from '../illustrations';
import { BrandMark, Button, useBrand } from '../kit';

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

// The full account gate lives with the account screens.
export { AccountGate } from '../account/AccountGate';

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
