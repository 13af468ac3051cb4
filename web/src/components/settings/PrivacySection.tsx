// The "your data" section: what is shared with the service, and, with advanced options, the data
// kept on this computer (reading transcripts and the home page statistics).
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { privacyFailure } from '../../lib/failures';
import type { RehearsalSettings } from '../../lib/readings';
import { formatDuration } from '../../lib/scripts';
import type { PrivacyStatus } from '../../lib/types';
import { useDateText } from '../../state/useDateText';
import { CoachReportDialog } from '../readings/CoachReport';
import {
  Alert,
  Button,
  FixedNote,
  List,
  ListRow,
  SettingsCard,
  SettingsGroup,
  SettingsRow,
  Switch,
  takeLostFocus,
} from '../kit';
import { SectionHead } from './GeneralSections';

const PURPOSES = [
  { id: 'usage', field: 'usageStats' },
  { id: 'errors', field: 'errorReports' },
  { id: 'surveys', field: 'surveys' },
] as const;

export function PrivacySection({
  advanced,
  privacy,
  setPrivacy,
}: {
  advanced: boolean;
  privacy: PrivacyStatus;
  setPrivacy: (p: PrivacyStatus) => void;
}) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const [error, setError] = useState<string | null>(null);
  const [showTranscripts, setShowTranscripts] = useState(false);
  const [confirmReset, setConfirmReset] = useState(false);
  const [statsReset, setStatsReset] = useState(false);

  const save = (field: (typeof PURPOSES)[number]['field'], on: boolean) => {
    setError(null);
    const next = {
      usageStats: privacy.usageStats,
      errorReports: privacy.errorReports,
      surveys: privacy.surveys,
      [field]: on,
    };
    api
      .privacySave(next.usageStats, next.errorReports, next.surveys)
      .then(setPrivacy, (e: unknown) => setError(tc(`privacy.errors.${privacyFailure(e)}`)));
  };

  return (
    <section className="qx-settings-section" data-section="privacy">
      <SectionHead title={tc('settings.tabs.privacy')} />
      <FixedNote icon="lock" text={tc('settings.neverLeaves')} />
      <SettingsGroup title={tc('settings.shared')}>
        {!privacy.configured && <Alert tone="info" body={tc('privacy.settings.notConfigured')} />}
        {error && <Alert tone="danger" body={error} />}
        <SettingsCard>
          {PURPOSES.map((p) => (
            <SettingsRow
              key={p.id}
              title={tc(`privacy.purposes.${p.id}.title`)}
              help={tc(`privacy.purposes.${p.id}.detail`)}
            >
              <Switch
                checked={privacy[p.field]}
                label={tc(`privacy.purposes.${p.id}.title`)}
                onChange={(on) => save(p.field, on)}
              />
            </SettingsRow>
          ))}
        </SettingsCard>
        {advanced && (
          <p className="vk-muted qx-settings-ids">
            {tc('privacy.settings.analyticsId')}: <code>{privacy.analyticsId ?? '—'}</code> ·{' '}
            {tc('privacy.settings.noticeVersion')}: {privacy.noticeVersion ?? '—'}
          </p>
        )}
      </SettingsGroup>
      {advanced && (
        <SettingsGroup title={t('settings.localData')}>
          <SettingsCard>
            <SettingsRow title={t('rehearsal.title')} help={t('settings.transcriptsHelp')}>
              <Button small onClick={() => setShowTranscripts((s) => !s)} aria-expanded={showTranscripts}>
                {showTranscripts ? t('settings.hide') : t('settings.viewDelete')}
              </Button>
            </SettingsRow>
            <SettingsRow
              title={t('settings.homeStats')}
              help={statsReset ? t('settings.statsReset') : t('settings.homeStatsHelp')}
            >
              {confirmReset ? (
                <>
                  <Button
                    small
                    variant="danger"
                    onClick={() => {
                      setConfirmReset(false);
                      api.statsReset().then(
                        () => setStatsReset(true),
                        () => undefined,
                      );
                    }}
                  >
                    {t('settings.resetConfirm')}
                  </Button>
                  {/* The safe choice takes the focus: Enter must not reset the statistics. */}
                  <Button small ref={takeLostFocus} onClick={() => setConfirmReset(false)}>
                    {t('settings.cancel')}
                  </Button>
                </>
              ) : (
                // Its own key: reused for the question's first button, it would hand that the focus.
                <Button key="reset" small ref={takeLostFocus} onClick={() => setConfirmReset(true)}>
                  {t('settings.resetStats')}
                </Button>
              )}
            </SettingsRow>
          </SettingsCard>
          {showTranscripts && <Transcripts />}
        </SettingsGroup>
      )}
    </section>
  );
}

function Transcripts() {
  const t = useTranslations(NS_APP);
  const dateText = useDateText();
  const [items, setItems] = useState<RehearsalSettings['items'] | null>(null);
  const [viewed, setViewed] = useState<{ id: number; text: string } | null>(null);
  const [confirmAll, setConfirmAll] = useState(false);
  const [error, setError] = useState(false);
  const [report, setReport] = useState<number | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const load = useCallback(async () => {
    const s: RehearsalSettings | null = await api.rehearsalSettings();
    if (live.current) setItems(s?.items ?? []);
  }, []);
  const run = (action: () => Promise<unknown>) => {
    setError(false);
    action()
      .catch(() => live.current && setError(true))
      .finally(() => void load().catch(() => live.current && setError(true)));
  };
  useEffect(() => {
    load().catch(() => setError(true));
  }, [load]);

  const view = (id: number) => {
    if (viewed?.id === id) return setViewed(null);
    run(async () => {
      const d = await api.rehearsalGet(id);
      if (live.current) setViewed({ id, text: d.text });
    });
  };

  return (
    <section className="vk-section qx-transcripts" aria-label={t('rehearsal.title')}>
      <h3 className="vk-sgroup-title">{t('rehearsal.title')}</h3>
      {error && <Alert tone="danger" body={t('rehearsal.error')} />}
      {items && items.length === 0 && <p className="vk-muted">{t('rehearsal.empty')}</p>}
      {items && items.length > 0 && (
        <>
          <List label={t('rehearsal.title')}>
            {items.map((it) => (
              <ListRow
                key={it.id}
                icon="file-text"
                title={`${dateText(it.createdAt)} · ${formatDuration(it.durationSecs)}`}
                meta={
                  viewed?.id === it.id ? (
                    <span className="qx-transcript-text">{viewed.text}</span>
                  ) : (
                    t('rehearsal.words', { count: it.words })
                  )
                }
                actions={
                  <>
                    <Button small variant="ghost" onClick={() => setReport(it.id)}>
                      {t('rehearsal.results')}
                    </Button>
                    <Button small variant="ghost" onClick={() => view(it.id)}>
                      {viewed?.id === it.id ? t('rehearsal.hide') : t('rehearsal.view')}
                    </Button>
                    <Button
                      small
                      variant="dangerQuiet"
                      onClick={() =>
                        run(async () => {
                          await api.rehearsalDelete(it.id);
                          if (live.current && viewed?.id === it.id) setViewed(null);
                        })
                      }
                    >
                      {t('rehearsal.delete')}
                    </Button>
                  </>
                }
              />
            ))}
          </List>
          {confirmAll ? (
            <Alert
              tone="warning"
              body={t('rehearsal.confirmAll')}
              actions={
                <>
                  <Button
                    small
                    variant="danger"
                    onClick={() => {
                      setConfirmAll(false);
                      setViewed(null);
                      run(() => api.rehearsalDeleteAll());
                    }}
                  >
                    {t('rehearsal.confirmYes')}
                  </Button>
                  {/* The safe choice takes the focus: Enter must not delete every transcript. */}
                  <Button small ref={takeLostFocus} onClick={() => setConfirmAll(false)}>
                    {t('rehearsal.cancel')}
                  </Button>
                </>
              }
            />
          ) : (
            <Button small variant="dangerQuiet" icon="trash-2" ref={takeLostFocus} onClick={() => setConfirmAll(true)}>
              {t('rehearsal.deleteAll')}
            </Button>
          )}
        </>
      )}
      <CoachReportDialog id={report} onClose={() => setReport(null)} />
    </section>
  );
}
