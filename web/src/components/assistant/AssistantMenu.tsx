// The editor's writing-assistant button: a menu of the six tasks (translations by the detected
// language), a foot line that says why the entries are off, and the fit-to-a-duration dialog.
import { useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { durationText, entriesEnabled, FIT_INPUT_MAX_CHARS, footKey, menuTasks, type Task } from '../../lib/assistant';
import { isBlank } from '../../lib/text';
import { NS_APP } from '../../lib/catalog';
import type { Assistant } from '../../state/useAssistant';
import {
  Alert,
  Button,
  Dialog,
  Field,
  Icon,
  Menu,
  MenuItem,
  MenuLabel,
  MenuSeparator,
  RICH_TAGS,
  TextInput,
} from '../kit';
import './assistant.css';

const LABELS: Record<Task, string> = {
  ideas: 'assistant.ideas',
  simplify: 'assistant.simplify',
  marks: 'assistant.marks',
  fit: 'assistant.fitMenu',
  to_spanish: 'assistant.toSpanish',
  to_english: 'assistant.toEnglish',
};

export function AssistantMenu({ assistant, text, title }: { assistant: Assistant; text: string; title: string }) {
  const t = useTranslations(NS_APP);
  const [open, setOpen] = useState(false);
  const [fitOpen, setFitOpen] = useState(false);
  const trigger = useRef<HTMLSpanElement>(null);
  const enabled = entriesEnabled(assistant.readiness, text, assistant.phase);
  const paceKnown = assistant.pace !== null && !isBlank(text);

  const help = (task: Task): string | null => {
    switch (task) {
      case 'ideas':
        return t('assistant.ideasHelp');
      case 'simplify':
        return t('assistant.simplifyHelp');
      case 'marks':
        return t('assistant.marksHelp');
      case 'fit':
        return paceKnown ? t('assistant.fitMenuHelp', { duration: durationText(assistant.pace!.currentSecs) }) : null;
      default:
        return t('assistant.translateMenuHelp');
    }
  };

  const choose = (task: Task) => {
    setOpen(false);
    if (task === 'fit') {
      setFitOpen(true);
      return;
    }
    assistant.run(task);
    trigger.current?.querySelector('button')?.focus();
  };

  const closeFit = () => {
    setFitOpen(false);
    trigger.current?.querySelector('button')?.focus();
  };

  return (
    <span ref={trigger} className="qx-assist-menu">
      <Menu
        open={open}
        onClose={() => setOpen(false)}
        label={t('assistant.menuLabel')}
        trigger={
          <Button
            icon="sparkles"
            id="qx-assistant"
            title={t('assistant.buttonHelp')}
            aria-haspopup="menu"
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            {t('assistant.title')}
            <Icon name="chevron-down" />
          </Button>
        }
      >
        <MenuLabel>{t('assistant.menuLabel')}</MenuLabel>
        {menuTasks(assistant.language).map((task) => (
          <MenuItem key={task} disabled={!enabled} onSelect={() => choose(task)}>
            <span className="qx-assist-item" data-task={task}>
              <span>{t(LABELS[task])}</span>
              {help(task) && <span className="qx-assist-help">{help(task)}</span>}
            </span>
          </MenuItem>
        ))}
        <MenuSeparator />
        <p className="vk-menu-note" role="note">
          {t(footKey(assistant.readiness, text, assistant.phase))}
        </p>
      </Menu>
      <FitDialog open={fitOpen} assistant={assistant} title={title} onClose={closeFit} />
    </span>
  );
}

function FitDialog({
  open,
  assistant,
  title,
  onClose,
}: {
  open: boolean;
  assistant: Assistant;
  title: string;
  onClose: () => void;
}) {
  const t = useTranslations(NS_APP);
  const [value, setValue] = useState('');
  const [message, setMessage] = useState<{ tone: 'info' | 'danger'; text: string } | null>(null);
  const [invalid, setInvalid] = useState(false);
  const pace = assistant.pace;

  const close = () => {
    setValue('');
    setMessage(null);
    setInvalid(false);
    onClose();
  };
  const submit = async () => {
    setMessage(null);
    setInvalid(false);
    const check = await assistant.fit(value);
    if (check.kind === 'invalid') setInvalid(true);
    else if (check.kind === 'already') setMessage({ tone: 'info', text: t('assistant.fitAlready') });
    else if (check.kind === 'failed') setMessage({ tone: 'danger', text: t(`assistant.errors.${check.code}`) });
    else close();
  };

  return (
    <Dialog
      open={open}
      title={t('assistant.fitTitle')}
      onClose={close}
      actions={
        <>
          <Button onClick={close}>{t('assistant.cancel')}</Button>
          <Button variant="primary" id="qx-fit-start" disabled={isBlank(value)} onClick={() => void submit()}>
            {t('assistant.fit')}
          </Button>
        </>
      }
    >
      {pace && (
        <p className="qx-fit-intro">
          {t.rich(pace.fromProfile ? 'assistant.fitIntro' : 'assistant.fitIntroDefault', {
            title,
            duration: durationText(pace.currentSecs),
            wpm: pace.wpm,
            strong: RICH_TAGS.strong,
          })}
        </p>
      )}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!isBlank(value)) void submit();
        }}
      >
        <Field
          label={t('assistant.fitTarget')}
          help={t('assistant.fitTargetHelp')}
          error={invalid ? t('assistant.fitInvalid') : undefined}
        >
          {(c) => (
            <TextInput
              id={c.id}
              aria-describedby={c.describedBy}
              aria-invalid={c.invalid || undefined}
              invalid={c.invalid}
              placeholder="3:00"
              maxLength={FIT_INPUT_MAX_CHARS}
              inputMode="decimal"
              autoFocus
              value={value}
              onChange={(e) => {
                setValue(e.target.value);
                setInvalid(false);
                setMessage(null);
              }}
            />
          )}
        </Field>
      </form>
      {message && <Alert tone={message.tone} body={message.text} />}
    </Dialog>
  );
}
