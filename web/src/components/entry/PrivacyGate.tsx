// The privacy gate: the three optional permissions, all off until the user turns one on.
import { useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_COMMON } from '../../lib/catalog';
import { privacyFailure, type PrivacyCode } from '../../lib/failures';
import type { PrivacyStatus } from '../../lib/types';
import { Alert, BetaBadge, BrandMark, Button, CheckRow, useBrand } from '../kit';

const PURPOSES = ['usage', 'errors', 'surveys'] as const;
type Purpose = (typeof PURPOSES)[number];

export function PrivacyGate({ onSaved }: { onSaved: (p: PrivacyStatus) => void }) {
  const t = useTranslations(NS_COMMON);
  const brand = useBrand();
  const [values, setValues] = useState<Record<Purpose, boolean>>({ usage: false, errors: false, surveys: false });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<PrivacyCode | null>(null);

  const save = () => {
    setBusy(true);
    setError(null);
    api.privacySave(values.usage, values.errors, values.surveys).then(
      (status) => {
        setBusy(false);
        onSaved(status);
      },
      (reason: unknown) => {
        setBusy(false);
        setError(privacyFailure(reason));
      },
    );
  };

  return (
    <div className="qx-privacy">
      <div className="qx-gate-brand">
        <BrandMark mark={brand.mark} size={56} />
        <BetaBadge text={t('beta')} />
      </div>
      <h1>{t('privacy.gate.title')}</h1>
      <p className="qx-gate-text">{t('privacy.gate.intro')}</p>
      <div className="qx-privacy-rows">
        {PURPOSES.map((p) => (
          <CheckRow
            key={p}
            checked={values[p]}
            label={t(`privacy.purposes.${p}.title`)}
            help={t(`privacy.purposes.${p}.detail`)}
            onChange={(v) => setValues((old) => ({ ...old, [p]: v }))}
          />
        ))}
      </div>
      <p className="qx-gate-foot">{t('privacy.gate.footer')}</p>
      {error && <Alert tone="danger" body={t(`privacy.errors.${error}`)} />}
      <Button variant="primary" block disabled={busy} onClick={save}>
        {t('privacy.gate.continue')}
      </Button>
    </div>
  );
}
