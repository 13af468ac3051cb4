// The review of a proposal, part by part: the text with every change in place (struck removed text,
// marked added text) and a choice per change — keep, accept or edit — reachable by keyboard
// (Tab to a change, Left/Right to choose, Up/Down to the previous or next change). The merged
// parts go to the editor only when the last part is applied.
import { Fragment, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import {
  appliedCount,
  compareUnit,
  initialDecisions,
  nativeDecisions,
  segmentsOf,
  type ChangeDecision,
  type Choice,
  type Phase,
  type Segment,
} from '../../lib/assistant';
import { NS_APP } from '../../lib/catalog';
import { WHITE_SPACE_CLASS } from '../../lib/text';
import type { Assistant } from '../../state/useAssistant';
import { Alert, Badge, Button, TextArea, radioKeys, radioTabIndex } from '../kit';

const CHOICES: Choice[] = ['keep', 'accept', 'edit'];

export function ProposalReview({
  assistant,
  review,
}: {
  assistant: Assistant;
  review: Extract<Phase, { kind: 'review' }>;
}) {
  const t = useTranslations(NS_APP);
  const [index, setIndex] = useState(0);
  const [segments, setSegments] = useState<Segment[] | null>(null);
  const [decisions, setDecisions] = useState<ChangeDecision[]>([]);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const merged = useRef<string[]>([]);
  const box = useRef<HTMLDivElement>(null);
  const section = useRef<HTMLElement>(null);
  const part = review.parts[index]!;
  const unit = compareUnit(review.task);
  const last = index === review.parts.length - 1;

  useEffect(() => {
    let live = true;
    setSegments(null);
    setFailed(false);
    api.proposalCompare(part.original, part.proposed, unit).then(
      (v) => {
        if (!live) return;
        const s = segmentsOf(v);
        if (!s) return setFailed(true);
        setSegments(s);
        setDecisions(initialDecisions(s));
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [part, unit]);

  // The focus comes into the review when the panel it was on went away, and leaves it for the
  // assistant's button when the review closes (an applied text then takes it on to the text area).
  useLayoutEffect(() => {
    const el = section.current;
    if (!document.activeElement || document.activeElement === document.body)
      el?.querySelector<HTMLElement>('h2')?.focus();
    return () => {
      if (el?.contains(document.activeElement)) document.getElementById('qx-assistant')?.focus();
    };
  }, []);

  const decide = (i: number, choice: Choice) =>
    setDecisions((ds) => ds.map((d, k) => (k === i ? { ...d, choice } : d)));
  const all = (choice: Choice) => setDecisions((ds) => ds.map((d) => ({ ...d, choice })));

  const resolve = async () => {
    setBusy(true);
    setFailed(false);
    try {
      const text = await api.proposalResolve(part.original, part.proposed, nativeDecisions(decisions), unit);
      if (typeof text !== 'string') throw 'failed';
      merged.current.push(text);
      if (last) assistant.finish(merged.current.join(''));
      else setIndex(index + 1);
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  // Up/Down move between the changes' choice groups.
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    const groups = [...(box.current?.querySelectorAll<HTMLElement>('[role="radiogroup"]') ?? [])];
    const at = groups.findIndex((g) => g.contains(document.activeElement));
    if (at < 0) return;
    const next = groups[e.key === 'ArrowDown' ? at + 1 : at - 1];
    if (!next) return;
    e.preventDefault();
    next.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
  };

  let change = -1;
  return (
    <section className="qx-proposal" aria-labelledby="qx-proposal-title" ref={section}>
      <div className="qx-proposal-head">
        <h2 id="qx-proposal-title" tabIndex={-1}>
          {t('proposal.title')}
        </h2>
        {review.parts.length > 1 && (
          <Badge text={t('proposal.part', { current: index + 1, total: review.parts.length })} />
        )}
      </div>
      <p className="vk-muted">{t('proposal.intro')}</p>
      {assistant.note && <Alert tone="info" body={t(assistant.note.key, assistant.note.values)} />}
      {failed && <Alert tone="danger" body={t('proposal.error')} />}
      {segments && segments.every((s) => s.kind === 'same') && <Alert tone="info" body={t('proposal.noChanges')} />}
      {segments && (
        <div className="qx-proposal-text" ref={box} onKeyDown={onKeyDown}>
          {segments.map((s, k) => {
            if (s.kind === 'same') return <Fragment key={k}>{s.text}</Fragment>;
            const i = ++change;
            const d = decisions[i] ?? { choice: 'keep', text: s.added };
            // Line breaks that end a change come after its choice, which so stays on the change's line.
            const removed = splitLineEnd(s.removed);
            const added = splitLineEnd(s.added);
            const box = (
              <span className="qx-change" data-choice={d.choice} data-change={i + 1}>
                <span className="qx-change-number" aria-hidden="true">
                  {i + 1}
                </span>
                {s.removed && (
                  <del>
                    <span className="qx-visually-hidden">{t('proposal.removed')} </span>
                    {removed.text}
                  </del>
                )}
                {s.added && (
                  <ins>
                    <span className="qx-visually-hidden">{t('proposal.added')} </span>
                    {added.text}
                  </ins>
                )}
                <ChoiceGroup
                  label={t('proposal.choiceLabel', { number: i + 1 })}
                  value={d.choice}
                  onChange={(c) => decide(i, c)}
                />
                {d.choice === 'edit' && (
                  <TextArea
                    className="qx-change-edit"
                    rows={2}
                    aria-label={t('proposal.editLabel', { number: i + 1 })}
                    value={d.text}
                    onChange={(e) => {
                      const text = e.target.value;
                      setDecisions((ds) => ds.map((x, n) => (n === i ? { ...x, text } : x)));
                    }}
                  />
                )}
              </span>
            );
            // Outside the change's box, which would otherwise draw a sliver on the next line.
            const end = (removed.end || added.end) && (
              <span className="qx-change-end" data-choice={d.choice}>
                {removed.end && <del>{removed.end}</del>}
                {added.end && <ins>{added.end}</ins>}
              </span>
            );
            return (
              <Fragment key={k}>
                {box}
                {end}
              </Fragment>
            );
          })}
        </div>
      )}
      <p className="qx-proposal-summary" role="status">
        {t('proposal.summary', { count: appliedCount(decisions) })}
      </p>
      <div className="qx-proposal-actions">
        <Button variant="primary" id="qx-proposal-apply" disabled={!segments || busy} onClick={() => void resolve()}>
          {last ? t('proposal.apply') : t('proposal.next')}
        </Button>
        <Button disabled={!segments || decisions.length === 0} onClick={() => all('accept')}>
          {t('proposal.acceptAll')}
        </Button>
        <Button disabled={!segments || decisions.length === 0} onClick={() => all('keep')}>
          {t('proposal.keepAll')}
        </Button>
        <span className="qx-editor-spacer" />
        <Button variant="dangerQuiet" onClick={assistant.discard}>
          {t('proposal.cancel')}
        </Button>
      </div>
    </section>
  );
}

const TRAILING_WHITE_SPACE = new RegExp(`[${WHITE_SPACE_CLASS}]*$`, 'u');

// The text and its closing white space when that holds a line break (else all text).
function splitLineEnd(text: string): { text: string; end: string } {
  const end = TRAILING_WHITE_SPACE.exec(text)?.[0] ?? '';
  return end.includes('\n') ? { text: text.slice(0, text.length - end.length), end } : { text, end: '' };
}

// One tab stop; Left/Right (and Home/End) move the choice, Up/Down are the list's.
function ChoiceGroup({ label, value, onChange }: { label: string; value: Choice; onChange: (c: Choice) => void }) {
  const t = useTranslations(NS_APP);
  return (
    <span
      className="qx-change-choice"
      role="radiogroup"
      aria-label={label}
      onKeyDown={radioKeys(CHOICES, value, onChange, { upDown: false })}
    >
      {CHOICES.map((c) => (
        <button
          key={c}
          type="button"
          role="radio"
          aria-checked={c === value}
          tabIndex={radioTabIndex(CHOICES, value, c)}
          className="qx-change-choice-item"
          onClick={() => onChange(c)}
        >
          {t(`proposal.${c}`)}
        </button>
      ))}
    </span>
  );
}
