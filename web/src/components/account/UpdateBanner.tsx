// The small alert that follows the updater: shown in the update and blocked screens of the account
// gate (required) and above the pages of the main frame.
import { useEffect, useState } from 'react';
import { useLocale, useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { ListenerScope } from '../../bridge/events';
import { NS_COMMON } from '../../lib/catalog';
import { failureText } from '../../lib/failures';
import type { UpdateStatus } from '../../lib/types';
import { Alert, Button } from '../kit';
import { releaseNotesLines } from './releaseNotes';

export function ReleaseNotes({ notes }: { notes: string }) {
  const locale = useLocale();
  return (
    <div className="qx-notes">
      {releaseNotesLines(notes, locale).map((l, i) =>
        l.kind === 'heading' ? (
          <strong key={i}>{l.text}</strong>
        ) : (
          <p key={i}>{l.kind === 'item' ? `• ${l.text}` : l.text}</p>
        ),
      )}
    </div>
  );
}

export function UpdateBanner({ required = false }: { required?: boolean }) {
  const t = useTranslations(NS_COMMON);
  const [status, setStatus] = useState<UpdateStatus>({ state: 'idle' });
  // The failure of an install asked here; the status it set says "failed" until a new check.
  const [installFailure, setInstallFailure] = useState<string | null>(null);
  useEffect(() => {
    const scope = new ListenerScope();
    // No status yet reads as idle.
    const adopt = (s: UpdateStatus | null) => {
      const next = s ?? { state: 'idle' };
      if (next.state !== 'failed') setInstallFailure(null);
      setStatus(next);
    };
    scope.add('update-status', adopt);
    api.updateStatus().then(adopt, () => undefined);
    return () => scope.dispose();
  }, []);
  const tone = required ? 'warning' : 'info';
  const check = (
    <Button small icon="refresh-cw" onClick={() => api.updateCheck().catch(() => undefined)}>
      {t('update.check')}
    </Button>
  );
  switch (status.state) {
    case 'ready':
      return (
        <Alert
          tone={tone}
          title={t('update.ready', { version: status.offer?.version ?? '' })}
          actions={
            <Button
              small
              variant="primary"
              icon="download"
              onClick={() => api.updateInstall().catch((e: unknown) => setInstallFailure(failureText(e)))}
            >
              {t('update.install')}
            </Button>
          }
        >
          <p>{t('update.onClose')}</p>
          {status.offer?.notes ? <ReleaseNotes notes={status.offer.notes} /> : null}
        </Alert>
      );
    case 'downloading':
      return <Alert tone={tone} busy body={t('update.downloading', { version: status.offer?.version ?? '' })} />;
    default:
      break;
  }
  // The user just asked for the install, so its failure shows even where a failed check would not.
  // The download had worked: "other" here is the installer that could not be written or started.
  if (status.state === 'failed' && installFailure !== null) {
    const reason = status.reason ?? 'other';
    return (
      <Alert
        tone="danger"
        body={t(reason === 'other' ? 'update.errors.install' : `update.errors.${reason}`)}
        actions={check}
      />
    );
  }
  if (!required) return null;
  switch (status.state) {
    case 'checking':
      return <Alert tone={tone} busy body={t('update.checking')} />;
    case 'failed':
      return <Alert tone="danger" body={t(`update.errors.${status.reason ?? 'other'}`)} actions={check} />;
    case 'idle':
      return <Alert tone={tone} body={t('update.none')} actions={check} />;
    default:
      return <Alert tone={tone} body={t('update.manual')} />;
  }
}
