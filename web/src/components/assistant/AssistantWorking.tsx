// The editor's panel while the assistant works: loading or working, the progress over the parts
// and the cancel button.
import { useTranslations } from 'use-intl';
import { runProgress, type Phase } from '../../lib/assistant';
import { NS_APP } from '../../lib/catalog';
import { Button, Progress, Spinner } from '../kit';

export function AssistantWorking({
  phase,
  onCancel,
}: {
  phase: Extract<Phase, { kind: 'running' }>;
  onCancel: () => void;
}) {
  const t = useTranslations(NS_APP);
  const progress = runProgress(phase);
  const partLabel = phase.parts > 1 ? t('proposal.part', { current: phase.part + 1, total: phase.parts }) : undefined;
  return (
    <section className="qx-assist-working" aria-live="polite" aria-busy="true">
      <div className="qx-assist-working-line">
        <Spinner />
        <p>{phase.loading ? t('assistant.loading') : t('assistant.working')}</p>
        <Button id="qx-assistant-cancel" onClick={onCancel}>
          {t('assistant.cancel')}
        </Button>
      </div>
      {progress && (
        <Progress
          value={progress.value}
          total={progress.max}
          label={partLabel ?? t('assistant.working')}
          meta={partLabel}
        />
      )}
    </section>
  );
}
