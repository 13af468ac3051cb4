// Pieces shared by the scripts list and the editor.
import { useCallback } from 'react';
import { useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import { reasonText } from '../../lib/failures';
import { Button, Dialog } from '../kit';

export interface ScriptsFocus {
  scriptId: number;
  readingId: number;
  fresh: boolean;
}

// The failure message of the scripts area.
export function useScriptFailure() {
  const t = useTranslations(NS_APP);
  return useCallback(
    (reason: unknown) =>
      reason === 'documents_unavailable'
        ? t('documents.unavailable')
        : t('reading.error', { reason: reasonText(reason) }),
    [t],
  );
}

export function DeleteDialog({
  title,
  onCancel,
  onConfirm,
}: {
  title: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const t = useTranslations(NS_APP);
  return (
    <Dialog
      open={title !== null}
      title={t('library.deleteTitle')}
      onClose={onCancel}
      actions={
        <>
          <Button onClick={onCancel}>{t('library.cancel')}</Button>
          <Button variant="danger" onClick={onConfirm}>
            {t('library.confirmYes')}
          </Button>
        </>
      }
    >
      <p>{t('library.confirmDelete', { title: title ?? '' })}</p>
    </Dialog>
  );
}
