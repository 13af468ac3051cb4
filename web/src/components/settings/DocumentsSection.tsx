// The documents section: where the scripts live, moving them to another folder, and how to keep
// them safe.
import { useEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP } from '../../lib/catalog';
import { failureText } from '../../lib/failures';
import { documentsChoiceOf, documentsInfoOf, type DocumentsInfo } from '../../lib/settings';
import { Alert, Badge, Button, SettingsCard, SettingsGroup, SettingsRow, tipProps } from '../kit';
import { SectionHead } from './GeneralSections';

const PROTECT = ['protectCopies', 'protectAccount', 'protectTheft', 'protectKey', 'protectCloud'] as const;

export function DocumentsSection() {
  const t = useTranslations(NS_APP);
  const [info, setInfo] = useState<DocumentsInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ tone: 'success' | 'warning'; text: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  const fail = (e: unknown) => {
    if (live.current)
      setError(failureText(e) === 'folder_not_allowed' ? t('documents.notAllowed') : t('documents.unavailable'));
  };
  useEffect(() => {
    live.current = true;
    api.documentsInfo().then((v) => live.current && setInfo(documentsInfoOf(v)), fail);
    return () => {
      live.current = false;
    };
    // The section asks once when it opens.
  }, []);

  const change = () => {
    setBusy(true);
    setError(null);
    api
      .documentsChoose(t('documents.pickerTitle'))
      .then((v) => {
        const choice = documentsChoiceOf(v);
        // Cancelling the picker changes nothing.
        if (!choice || !live.current) return;
        setInfo(choice.info);
        const { moved, left } = choice.moved;
        const text = t('documents.moved', { moved }) + (left > 0 ? ` ${t('documents.left', { left })}` : '');
        setResult({ tone: left > 0 ? 'warning' : 'success', text });
      }, fail)
      .finally(() => live.current && setBusy(false));
  };

  return (
    <section className="qx-settings-section" data-section="documents">
      <SectionHead title={t('settings.tabs.documents')} />
      {error && <Alert tone="danger" body={error} />}
      {result && <Alert tone={result.tone} body={result.text} />}
      <SettingsCard highlight>
        <SettingsRow
          icon="folder"
          title={t('documents.folderTitle')}
          help={t('documents.folderHelp')}
          info={info?.isDefault ? <Badge text={t('documents.isDefault')} /> : undefined}
        />
        {info && (
          <p className="qx-folder-path" {...tipProps(info.dir)}>
            {info.dir}
          </p>
        )}
        <SettingsRow title={t('documents.change')} help={t('documents.changeHelp')}>
          <Button icon="folder" disabled={busy} onClick={change}>
            {t('documents.change')}
          </Button>
          <Button icon="folder-open" onClick={() => void api.documentsOpen().catch(fail)}>
            {t('documents.open')}
          </Button>
        </SettingsRow>
      </SettingsCard>
      <SettingsGroup title={t('documents.editorsTitle')}>
        <p className="vk-muted">{t('documents.editorsHelp')}</p>
        <p className="vk-muted">{t('documents.uninstall')}</p>
      </SettingsGroup>
      {info?.sync && <Alert tone="warning" body={t('documents.synced', { service: info.sync })} />}
      <SettingsGroup title={t('documents.protectTitle')}>
        <p className="vk-muted">{t('documents.protectIntro')}</p>
        <ul className="qx-protect-list">
          {PROTECT.map((k) => (
            <li key={k}>{t(`documents.${k}`)}</li>
          ))}
        </ul>
        <p className="vk-muted">{t('documents.responsibility')}</p>
      </SettingsGroup>
    </section>
  );
}
