// The feedback page: the survey card (with the survey consent), the form for a problem, an idea or
// a missing feature, and the user's threads with the staff replies, where the user can answer.
import { useCallback, useEffect, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { privacyFailure } from '../../lib/failures';
import { cutChars } from '../../lib/text';
import {
  FEEDBACK_CATEGORIES,
  FEEDBACK_MAX,
  ratingValues,
  surveyAnswers,
  SURVEY_TEXT_MAX,
  validFeedbackText,
  type FeedbackCategory,
  type PendingAnswer,
  type Survey,
  type SurveyQuestion,
} from '../../lib/feedback';
import type { FeedbackItem } from '../../lib/notices';
import { useIsoDateText } from '../../state/useDateText';
import { Alert, Badge, Button, Card, CheckRow, Page, SectionBlock, Select, TextArea } from '../kit';
import './feedback.css';

export const FEEDBACK_POLL_MS = 30_000;

type Message = { tone: 'success' | 'danger' | 'info'; text: string } | null;

// What a text box keeps once `sent` went: what was typed after it, or all of it when it was edited.
function afterSent(now: string, sent: string): string {
  return now.startsWith(sent) ? now.slice(sent.length) : now;
}

function useFailureText() {
  const t = useTranslations(NS_COMMON);
  return (reason: unknown) => t(`privacy.errors.${privacyFailure(reason)}`);
}

export function FeedbackPage({
  category,
  surveyConsent,
  title,
}: {
  category: FeedbackCategory;
  surveyConsent: boolean;
  title: string;
}) {
  const [threads, setThreads] = useState<FeedbackItem[]>([]);
  const reload = useCallback(
    () =>
      api.feedbackList().then(
        (list) => Array.isArray(list) && setThreads(list),
        () => undefined,
      ),
    [],
  );
  // At creation, every 30 s while the page is visible, and at once when it becomes visible again.
  useEffect(() => {
    void reload();
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible') void reload();
    }, FEEDBACK_POLL_MS);
    const onVisible = () => {
      if (document.visibilityState === 'visible') void reload();
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [reload]);

  return (
    <Page title={title} className="qx-feedback">
      {surveyConsent && <SurveyCard />}
      <FeedbackForm initial={category} onSent={reload} />
      <Threads threads={threads} onChanged={reload} />
    </Page>
  );
}

function FeedbackForm({ initial, onSent }: { initial: FeedbackCategory; onSent: () => void }) {
  const t = useTranslations(NS_COMMON);
  const failure = useFailureText();
  const [category, setCategory] = useState<FeedbackCategory>(initial);
  const [body, setBody] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const send = () => {
    setMessage(null);
    setBusy(true);
    const sent = body;
    api
      .feedbackSend(category, sent)
      .then(
        () => {
          // Only what went leaves the box: words typed while it was on its way stay.
          setBody((now) => afterSent(now, sent));
          setMessage({ tone: 'success', text: t('privacy.feedback.sent') });
          onSent();
        },
        (e) => setMessage({ tone: 'danger', text: failure(e) }),
      )
      .finally(() => setBusy(false));
  };
  return (
    <Card className="qx-feedback-form">
      <SectionBlock title={t('privacy.feedback.title')} description={t('privacy.feedback.intro')}>
        <label className="qx-feedback-field">
          <span>{t('privacy.feedback.category')}</span>
          <Select value={category} onChange={(e) => setCategory(e.target.value as FeedbackCategory)}>
            {FEEDBACK_CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {t(`privacy.feedback.categories.${c}`)}
              </option>
            ))}
          </Select>
        </label>
        <label className="qx-feedback-field">
          <span>{t('privacy.feedback.body')}</span>
          <TextArea rows={4} value={body} onChange={(e) => setBody(cutChars(e.target.value, FEEDBACK_MAX))} />
        </label>
        {message && <Alert tone={message.tone} body={message.text} />}
        <div className="qx-feedback-actions">
          <Button variant="primary" icon="send" disabled={busy || !validFeedbackText(body)} onClick={send}>
            {t('privacy.feedback.send')}
          </Button>
        </div>
      </SectionBlock>
    </Card>
  );
}

function Threads({ threads, onChanged }: { threads: FeedbackItem[]; onChanged: () => void }) {
  const t = useTranslations(NS_COMMON);
  if (threads.length === 0) return null;
  return (
    <section className="qx-threads" aria-label={t('privacy.feedback.mine')}>
      <div className="qx-threads-head">
        <h2>{t('privacy.feedback.mine')}</h2>
        <Button small variant="ghost" icon="refresh-cw" onClick={onChanged}>
          {t('privacy.feedback.refresh')}
        </Button>
      </div>
      {threads.map((thread) => (
        <Thread key={thread.id} thread={thread} onChanged={onChanged} />
      ))}
    </section>
  );
}

function Thread({ thread, onChanged }: { thread: FeedbackItem; onChanged: () => void }) {
  const t = useTranslations(NS_COMMON);
  const failure = useFailureText();
  const time = useIsoDateText();
  const [reply, setReply] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const known = (group: string, key: string) =>
    t.has(`privacy.feedback.${group}.${key}`) ? t(`privacy.feedback.${group}.${key}`) : key;
  const canReply = thread.status !== 'closed' && thread.replies.length > 0;
  const send = () => {
    setMessage(null);
    setBusy(true);
    const sent = reply;
    api
      .feedbackReply(thread.id, sent)
      .then(
        () => {
          setReply((now) => afterSent(now, sent));
          onChanged();
        },
        (e) => setMessage({ tone: 'danger', text: failure(e) }),
      )
      .finally(() => setBusy(false));
  };
  const messages = [
    { id: `${thread.id}:own`, authorType: 'person', body: thread.body, createdAt: thread.createdAt },
    ...thread.replies,
  ];
  return (
    <Card className="qx-thread">
      <div className="qx-thread-badges" data-id={thread.id}>
        <Badge text={known('categories', thread.category)} />
        <Badge tone={thread.status === 'answered' ? 'success' : 'neutral'} text={known('statuses', thread.status)} />
      </div>
      <ol className="qx-messages">
        {messages.map((m) => (
          <li
            key={m.id}
            className={`qx-bubble${m.authorType === 'person' ? ' is-own' : ''}`}
            data-author={m.authorType}
          >
            <div className="qx-bubble-head">
              <strong>{known('authors', m.authorType)}</strong>
              <span>{time(m.createdAt)}</span>
            </div>
            <p>{m.body}</p>
          </li>
        ))}
      </ol>
      {canReply && (
        <div className="qx-thread-reply">
          <TextArea
            rows={2}
            aria-label={t('privacy.feedback.reply')}
            placeholder={t('privacy.feedback.reply')}
            value={reply}
            onChange={(e) => setReply(cutChars(e.target.value, FEEDBACK_MAX))}
          />
          <Button icon="send" disabled={busy || !validFeedbackText(reply)} onClick={send}>
            {t('privacy.feedback.replySend')}
          </Button>
        </div>
      )}
      {message && <Alert tone={message.tone} body={message.text} />}
    </Card>
  );
}

function SurveyCard() {
  const ta = useTranslations(NS_APP);
  const t = useTranslations(NS_COMMON);
  const failure = useFailureText();
  const [survey, setSurvey] = useState<Survey | null>(null);
  const [pending, setPending] = useState<Record<string, PendingAnswer>>({});
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>(null);

  const look = () => {
    setMessage(null);
    setPending({});
    setBusy(true);
    api
      .surveyFetch()
      .then(
        (s) => {
          if (s && typeof s === 'object') {
            const found = s;
            setSurvey(found);
            void api.surveyShown(found.id).catch(() => undefined);
          } else {
            setMessage({ tone: 'info', text: t('privacy.survey.none') });
          }
        },
        (e) => setMessage({ tone: 'danger', text: failure(e) }),
      )
      .finally(() => setBusy(false));
  };

  if (!survey) {
    return (
      <Card className="qx-survey">
        <SectionBlock
          title={t('privacy.survey.title')}
          action={
            <Button icon="sparkles" disabled={busy} onClick={look}>
              {t('privacy.survey.look')}
            </Button>
          }
        >
          {message && <Alert tone={message.tone} body={message.text} />}
        </SectionBlock>
      </Card>
    );
  }

  const answers = surveyAnswers(survey, pending);
  const setAnswer = (id: string, a: PendingAnswer) => setPending((p) => ({ ...p, [id]: a }));
  const close = () => {
    setSurvey(null);
    setPending({});
  };
  const send = () => {
    if (!answers) return;
    setMessage(null);
    setBusy(true);
    api
      .surveySend(survey.id, answers as never)
      .then(
        () => {
          close();
          setMessage({ tone: 'success', text: t('privacy.survey.thanks') });
        },
        (e) => setMessage({ tone: 'danger', text: failure(e) }),
      )
      .finally(() => setBusy(false));
  };
  const dismiss = () => {
    setMessage(null);
    setBusy(true);
    api
      .surveyDismiss(survey.id)
      .then(close, (e) => setMessage({ tone: 'danger', text: failure(e) }))
      .finally(() => setBusy(false));
  };
  return (
    <Card className="qx-survey">
      <SectionBlock title={survey.name || t('privacy.survey.title')}>
        {survey.questions.map((q) => (
          <QuestionEditor key={q.id} q={q} answer={pending[q.id]} onAnswer={(a) => setAnswer(q.id, a)} />
        ))}
        {message && <Alert tone={message.tone} body={message.text} />}
        <div className="qx-feedback-actions">
          <Button variant="ghost" disabled={busy} onClick={dismiss}>
            {t('privacy.survey.dismiss')}
          </Button>
          <Button
            variant="primary"
            icon="send"
            disabled={busy || answers === null}
            aria-describedby={answers === null ? 'qx-survey-send-hint' : undefined}
            onClick={send}
          >
            {t('privacy.survey.send')}
          </Button>
        </div>
        {answers === null && (
          <p id="qx-survey-send-hint" className="qx-feedback-hint">
            {ta('hints.surveySend')}
          </p>
        )}
      </SectionBlock>
    </Card>
  );
}

function QuestionEditor({
  q,
  answer,
  onAnswer,
}: {
  q: SurveyQuestion;
  answer: PendingAnswer | undefined;
  onAnswer: (a: PendingAnswer) => void;
}) {
  const t = useTranslations(NS_COMMON);
  const heading = q.optional ? `${q.text} (${t('privacy.survey.optional')})` : q.text;
  return (
    <fieldset className="qx-question" data-type={q.type}>
      <legend>{heading}</legend>
      {q.description && <p className="qx-question-help">{q.description}</p>}
      {q.type === 'open' && (
        <TextArea
          rows={3}
          aria-label={q.text}
          value={answer?.type === 'text' ? answer.value : ''}
          onChange={(e) => onAnswer({ type: 'text', value: cutChars(e.target.value, SURVEY_TEXT_MAX) })}
        />
      )}
      {q.type === 'rating' && (
        <div className="qx-rating">
          {q.lowerLabel && <span className="qx-rating-label">{q.lowerLabel}</span>}
          {ratingValues(q.scale ?? 0).map((v) => (
            <Button
              key={v}
              small
              aria-pressed={answer?.type === 'rating' && answer.value === v}
              onClick={() => onAnswer({ type: 'rating', value: v })}
            >
              {String(v)}
            </Button>
          ))}
          {q.upperLabel && <span className="qx-rating-label">{q.upperLabel}</span>}
        </div>
      )}
      {q.type === 'single_choice' && (
        <div className="qx-choice">
          {(q.choices ?? []).map((c) => (
            <Button
              key={c}
              small
              aria-pressed={answer?.type === 'choice' && answer.value === c}
              onClick={() => onAnswer({ type: 'choice', value: c })}
            >
              {c}
            </Button>
          ))}
        </div>
      )}
      {q.type === 'multiple_choice' &&
        (q.choices ?? []).map((c) => {
          const chosen = answer?.type === 'choices' ? answer.value : [];
          return (
            <CheckRow
              key={c}
              label={c}
              checked={chosen.includes(c)}
              onChange={(on) =>
                onAnswer({ type: 'choices', value: on ? [...chosen, c] : chosen.filter((x) => x !== c) })
              }
            />
          );
        })}
    </fieldset>
  );
}
