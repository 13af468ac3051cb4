// The one-time notice about the documents folder, shown by the frame.
import { useEffect, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP } from '../../lib/catalog';
import { Button, Dialog } from '../kit';

// `onShowing` hears whether the notice is still to be decided or open, so other first-run
// overlays can wait for it.
export function DocumentsNotice({
  onOpenSettings,
  onShowing,
}: {
  onOpenSettings: (section: string) => void;
  onShowing?: (showing: boolean) => void;
}) {
  const t = useTranslations(NS_APP);
  const [dir, setDir] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    api.documentsInfo().then(
      (info) => {
        const i = info;
        if (!live) return;
        if (i && i.noticeSeen === false) setDir(typeof i.dir === 'string' ? i.dir : '');
        else onShowing?.(false);
      },
      () => live && onShowing?.(false),
    );
    return () => {
      live = false;
    };
  }, []);

  // Asked for the settings, the notice counts as showing until they are open: an overlay that
  // waits for it (the tour) must not start in between and end up behind them.
  const close = (how: boolean) => {
    setDir(null);
    const seen = api.documentsNoticeSeen().catch(() => undefined);
    if (!how) {
      onShowing?.(false);
      return;
    }
    void seen.then(() => {
      onOpenSettings('documents');
      onShowing?.(false);
    });
  };

  return (
    <Dialog
      open={dir !== null}
      title={t('documents.noticeTitle')}
      onClose={() => close(false)}
      actions={
        <>
          <Button onClick={() => close(true)}>{t('documents.noticeHow')}</Button>
          <Button variant="primary" onClick={() => close(false)}>
            {t('documents.noticeOk')}
          </Button>
        </>
      }
    >
      <p>{t('documents.noticeWhere')}</p>
      <p className="qx-notice-path">
        <code>{dir}</code>
      </p>
      <p>{t('documents.noticeOpen')}</p>
      <p>{t('documents.responsibility')}</p>
      <p className="vk-muted">{t('documents.noticeMore')}</p>
    </Dialog>
  );
}
