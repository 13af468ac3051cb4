// The models section: the speech models and the assistant models with size, install state, live
// download progress and the actions download, resume, cancel and remove. It talks to the native
// side itself, so the settings dialog, the setup checklist and the reading page can all open it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocale, useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { ListenerScope } from '../../bridge/events';
import { NS_APP } from '../../lib/catalog';
import { shownModelFailure } from '../../lib/failures';
import {
  catalogOf,
  downloadPercent,
  hasDisplayName,
  planOf,
  ramGigabytes,
  rowAction,
  sizeMegabytes,
  type AiPlan,
  type CatalogEntry,
} from '../../lib/models';
import { Alert, Badge, Button, FixedNote, InfoTip, List, SectionBlock, Spinner, takeLostFocus } from '../kit';
import { Icon } from '../kit/Icon';
import { SectionHead } from '../settings/GeneralSections';
import './models.css';

type Kind = 'speech' | 'assistant';

export function ModelsSection() {
  const t = useTranslations(NS_APP);
  return (
    <div className="qx-models">
      <SectionHead title={t('settings.tabs.models')} />
      <FixedNote icon="hard-drive" text={t('settings.modelsNote')} />
      <ModelList kind="speech" />
      <ModelList kind="assistant" />
    </div>
  );
}

function ModelList({ kind }: { kind: Kind }) {
  const t = useTranslations(NS_APP);
  const locale = useLocale();
  const [entries, setEntries] = useState<CatalogEntry[] | null>(null);
  const [plan, setPlan] = useState<AiPlan | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Bytes reported per id while a download of this list runs.
  const [progress, setProgress] = useState<Record<string, number>>({});
  const live = useRef(true);
  const idsRef = useRef<Set<string>>(new Set());

  const reload = useCallback(async () => {
    const listed = catalogOf(await api.modelList());
    if (!listed) throw new Error('unknown');
    const mine = listed.filter((e) => (kind === 'assistant') === (e.tier === 'assistant'));
    idsRef.current = new Set(mine.map((e) => e.id));
    if (live.current) setEntries(mine);
  }, [kind]);

  useEffect(() => {
    live.current = true;
    const scope = new ListenerScope();
    scope.add('model-progress', (p) => {
      if (!idsRef.current.has(p.id)) return;
      setProgress((old) => ({ ...old, [p.id]: p.downloaded }));
    });
    void (async () => {
      try {
        if (kind === 'assistant') {
          const got = planOf(await api.aiPlan());
          if (!got) throw new Error('unknown');
          if (live.current) setPlan(got);
        }
        await reload();
      } catch {
        if (live.current) setError('unknown');
      }
    })();
    return () => {
      live.current = false;
      scope.dispose();
    };
  }, [kind, reload]);

  const settle = async () => {
    try {
      await reload();
    } catch {
      // The list stays as it was; the next action loads it again.
    }
  };
  const show = (failure: unknown) => {
    if (live.current) setError(shownModelFailure(failure));
  };

  const download = async (entry: CatalogEntry) => {
    setError(null);
    setProgress((old) => ({ ...old, [entry.id]: 0 }));
    setEntries((old) => old?.map((e) => (e.id === entry.id ? { ...e, downloading: true } : e)) ?? old);
    try {
      await api.modelDownload(entry.id);
    } catch (e) {
      show(e);
    }
    await settle();
  };
  const run = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
    } catch (e) {
      show(e);
    }
    await settle();
  };

  const name = (id: string) => (hasDisplayName(id) ? t(`models.names.${id}`) : id);
  const ready = entries !== null && (kind === 'speech' || plan !== null);
  const shown =
    entries === null ? [] : kind === 'assistant' && plan ? entries.filter((e) => plan.allowed.includes(e.id)) : entries;

  return (
    <SectionBlock
      title={t(kind === 'speech' ? 'models.title' : 'models.ai.title')}
      description={t(kind === 'speech' ? 'models.detail' : 'models.ai.detail')}
    >
      {error && <Alert tone="danger" body={t(`models.error.${error}`)} />}
      {ready && kind === 'assistant' && plan && (
        <>
          <p className="qx-models-hardware">
            {t('models.ai.hardware', {
              ram: ramGigabytes(plan.ramBytes, locale),
              gpu: plan.gpu ?? t('models.ai.noGpu'),
            })}
          </p>
          {plan.disabled === 'not_enough_ram' && <Alert tone="warning" body={t('models.ai.notEnoughRam')} />}
        </>
      )}
      {ready && shown.length > 0 && (
        <List label={t(kind === 'speech' ? 'models.title' : 'models.ai.title')}>
          {shown.map((entry) => (
            <ModelRow
              key={entry.id}
              entry={entry}
              name={name(entry.id)}
              recommended={kind === 'assistant' && plan?.recommended === entry.id}
              icon={kind === 'assistant' ? 'sparkles' : 'audio-lines'}
              downloaded={progress[entry.id] ?? 0}
              onDownload={() => void download(entry)}
              onCancel={() => void run(() => api.modelCancel(entry.id))}
              onRemove={() => void run(() => api.modelRemove(entry.id))}
            />
          ))}
        </List>
      )}
    </SectionBlock>
  );
}

function ModelRow(props: {
  entry: CatalogEntry;
  name: string;
  recommended: boolean;
  icon: 'sparkles' | 'audio-lines';
  downloaded: number;
  onDownload: () => void;
  onCancel: () => void;
  onRemove: () => void;
}) {
  const { entry } = props;
  const t = useTranslations(NS_APP);
  const action = rowAction(entry);
  const percent = downloadPercent(props.downloaded, entry.totalBytes);
  const megabytes = sizeMegabytes(entry.totalBytes);
  return (
    <li
      className="vk-list-row qx-model-row"
      data-model={entry.id}
      data-state={entry.downloading ? 'downloading' : entry.state}
    >
      <Icon name={props.icon} size={20} />
      <div className="qx-model-text">
        <div className="qx-model-title">
          <span className="vk-row-title">{props.name}</span>
          {props.recommended && <Badge tone="success" text={t('models.ai.recommended')} />}
          {entry.credit && <InfoTip label={t('models.info')} text={entry.credit} />}
        </div>
        <span className="vk-row-help qx-model-meta">
          {megabytes} MB ·{' '}
          {entry.downloading ? (
            <>
              <Spinner /> {t('models.downloading', { percent })}
            </>
          ) : (
            t(`models.state.${entry.state}`)
          )}
        </span>
        {entry.downloading && (
          <div className="vk-progress qx-model-progress">
            <progress max={100} value={percent} aria-label={t('models.downloading', { percent })} />
          </div>
        )}
      </div>
      <div className="vk-list-actions">
        {action === 'cancel' && (
          <Button small icon="x" ref={takeLostFocus} onClick={props.onCancel}>
            {t('models.cancel')}
          </Button>
        )}
        {action === 'remove' && (
          <Button small icon="trash-2" ref={takeLostFocus} onClick={props.onRemove}>
            {t('models.remove')}
          </Button>
        )}
        {action === 'resume' && (
          <Button small icon="download" ref={takeLostFocus} onClick={props.onDownload}>
            {t('models.resume')}
          </Button>
        )}
        {action === 'download' && (
          <Button small variant="primary" icon="download" ref={takeLostFocus} onClick={props.onDownload}>
            {t('models.download')}
          </Button>
        )}
      </div>
    </li>
  );
}
