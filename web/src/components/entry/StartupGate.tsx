// The start-up problem gate: the local data could not be opened.
import { useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_COMMON } from '../../lib/catalog';
import type { StartupProblem } from '../../lib/types';
import { Alert, BrandMark, Button, useBrand } from '../kit';

export function StartupGate({ problem }: { problem: StartupProblem }) {
  const t = useTranslations(NS_COMMON);
  const brand = useBrand();
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);

  const startOver = () => {
    setBusy(true);
    setFailed(false);
    // On success the program restarts; the page never sees the answer matter.
    api.startupStartOver().then(
      () => setBusy(false),
      () => {
        setBusy(false);
        setFailed(true);
      },
    );
  };

  return (
    <div className="qx-startup" data-problem={problem}>
      <BrandMark mark={brand.mark} size={56} />
      <h1>{t(`startup.${problem}.title`)}</h1>
      <p className="qx-gate-text">{t(`startup.${problem}.body`)}</p>
      <Alert tone="info" body={t('startup.safe')} />
      {problem === 'newer_data' && (
        <Button variant="primary" icon="download" onClick={() => api.updateOpenDownload().catch(() => undefined)}>
          {t('account.update.download')}
        </Button>
      )}
      {problem === 'data_locked' &&
        (confirming ? (
          <div className="qx-startup-confirm">
            <Alert tone="warning" body={t('startup.data_locked.confirm_body')} />
            {failed && <Alert tone="danger" body={t('startup.data_locked.failed')} />}
            <div className="qx-actions">
              <Button
                onClick={() => {
                  setConfirming(false);
                  setFailed(false);
                }}
              >
                {t('startup.data_locked.cancel')}
              </Button>
              <Button variant="primary" disabled={busy} onClick={startOver}>
                {t('startup.data_locked.confirm')}
              </Button>
            </div>
          </div>
        ) : (
          <Button onClick={() => setConfirming(true)}>{t('startup.data_locked.start_over')}</Button>
        ))}
    </div>
  );
}
