// The writing assistant of one editor: readiness (once), the pace and language of the text (400 ms
// after it last changed), a run part by part with its progress and cancel, and the proposal that
// waits for review. Nothing reaches the script until the review hands a text to `onApply`.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../bridge/commands';
import { ListenerScope } from '../bridge/events';
import {
  appliedLanguage,
  fitAlready,
  fitPlanOf,
  languageOf,
  overPaceLimit,
  PACE_DELAY_MS,
  parseDuration,
  readinessOf,
  targetLanguage,
  type FitPlan,
  type Lang,
  type Phase,
  type ProposalPart,
  type Readiness,
  type Task,
} from '../lib/assistant';
import { assistantFailure, failureText, type AssistantCode } from '../lib/failures';

// What the summary of a fit needs: the script's duration at the start and the requested one.
interface FitGoal {
  currentSecs: number;
  targetSecs: number;
}

export type FitCheck =
  { kind: 'invalid' } | { kind: 'already' } | { kind: 'failed'; code: AssistantCode } | { kind: 'started' };

export interface Note {
  key: 'assistant.fitSummary' | 'assistant.translateSummary';
  values: Record<string, string>;
}

export interface Assistant {
  readiness: Readiness | null;
  pace: FitPlan | null;
  language: Lang | null;
  phase: Phase;
  note: Note | null;
  error: AssistantCode | null;
  run: (task: Task, ratio?: number | null) => void;
  fit: (input: string) => Promise<FitCheck>;
  cancel: () => void;
  // The merged text of every part: handed to the editor, then back to idle.
  finish: (joined: string) => void;
  discard: () => void;
}

const IDLE: Phase = { kind: 'idle' };

export function useAssistant(
  text: string,
  onApply: (text: string, lang: Lang | null) => void,
  durationText: (secs: number) => string,
): Assistant {
  const [readiness, setReadiness] = useState<Readiness | null>(null);
  const [pace, setPace] = useState<FitPlan | null>(null);
  const [language, setLanguage] = useState<Lang | null>(null);
  const [phase, setPhase] = useState<Phase>(IDLE);
  const [note, setNote] = useState<Note | null>(null);
  const [error, setError] = useState<AssistantCode | null>(null);
  // Each run has a number; cancelling or leaving moves on, and an older run then stops.
  const generation = useRef(0);
  const running = useRef(false);
  const textRef = useRef(text);
  textRef.current = text;
  const applyRef = useRef(onApply);
  applyRef.current = onApply;
  const formatRef = useRef(durationText);
  formatRef.current = durationText;
  const phaseRef = useRef(phase);
  phaseRef.current = phase;

  useEffect(() => {
    let live = true;
    Promise.all([api.aiPlan().catch(() => null), api.modelList().catch(() => null)]).then(
      ([plan, models]) => live && setReadiness(readinessOf(plan, models)),
      () => live && setReadiness('disabled'),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      // Too long for either command: the answers would be "too_long" and null.
      if (overPaceLimit(text)) {
        setPace(null);
        setLanguage(null);
        return;
      }
      api.assistantFitPlan(text).then(
        (p) => live && setPace(fitPlanOf(p)),
        () => live && setPace(null),
      );
      api.assistantLanguage(text).then(
        (l) => live && setLanguage(languageOf(l)),
        () => live && setLanguage(null),
      );
    }, PACE_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [text]);

  // Progress of the part under way; ignored outside a run.
  useEffect(() => {
    const scope = new ListenerScope();
    scope.add('assistant-progress', (p) =>
      setPhase((ph) =>
        ph.kind === 'running'
          ? { ...ph, loading: Boolean(p.loading), done: Number(p.done) || 0, total: Number(p.total) || 0 }
          : ph,
      ),
    );
    return () => scope.dispose();
  }, []);

  // Leaving the editor while a task runs stops it.
  useEffect(
    () => () => {
      if (!running.current) return;
      generation.current++;
      api.assistantCancel().catch(() => undefined);
    },
    [],
  );

  const run = useCallback(async (task: Task, ratio: number | null = null, goal: FitGoal | null = null) => {
    const script = textRef.current;
    const gen = ++generation.current;
    const stopped = () => gen !== generation.current;
    running.current = true;
    setError(null);
    setNote(null);
    setPhase({ kind: 'running', part: 0, parts: 1, loading: false, done: 0, total: 1 });
    try {
      const pieces = task === 'ideas' ? [script] : await api.proposalSplit(script);
      if (!Array.isArray(pieces) || pieces.some((p) => typeof p !== 'string')) throw 'failed';
      const parts: ProposalPart[] = [];
      for (const [i, piece] of pieces.entries()) {
        if (stopped()) return;
        setPhase({ kind: 'running', part: i, parts: pieces.length, loading: false, done: 0, total: 1 });
        const proposed = await api.assistantRun(task, piece, task === 'fit' ? ratio : null);
        if (typeof proposed !== 'string') throw 'failed';
        parts.push({ original: piece, proposed });
      }
      if (stopped()) return;
      const lang = targetLanguage(task);
      let summary: Note | null = null;
      if (task === 'fit' && goal) {
        const joined = parts.map((p) => p.proposed).join('');
        const after = overPaceLimit(joined) ? null : fitPlanOf(await api.assistantFitPlan(joined).catch(() => null));
        const f = formatRef.current;
        if (after)
          summary = {
            key: 'assistant.fitSummary',
            values: { current: f(goal.currentSecs), proposed: f(after.currentSecs), target: f(goal.targetSecs) },
          };
      } else if (lang) {
        summary = { key: 'assistant.translateSummary', values: { lang } };
      }
      if (stopped()) return;
      setNote(summary);
      setPhase({ kind: 'review', parts, lang, task });
    } catch (e) {
      if (stopped()) return;
      setPhase(IDLE);
      const code = assistantFailure(e);
      if (failureText(e) !== 'canceled') setError(code);
    } finally {
      if (!stopped()) running.current = false;
    }
  }, []);

  const fit = useCallback(
    async (input: string): Promise<FitCheck> => {
      const targetSecs = parseDuration(input);
      if (targetSecs === null) return { kind: 'invalid' };
      if (overPaceLimit(textRef.current)) return { kind: 'failed', code: 'too_long' };
      let plan: FitPlan | null;
      try {
        plan = fitPlanOf(await api.assistantFitPlan(textRef.current, targetSecs));
      } catch (e) {
        return { kind: 'failed', code: assistantFailure(e) };
      }
      if (!plan) return { kind: 'failed', code: 'failed' };
      if (fitAlready(plan.ratioPermille)) return { kind: 'already' };
      void run('fit', plan.ratioPermille, { currentSecs: plan.currentSecs, targetSecs });
      return { kind: 'started' };
    },
    [run],
  );

  const cancel = useCallback(() => {
    generation.current++;
    running.current = false;
    api.assistantCancel().catch(() => undefined);
    setPhase(IDLE);
  }, []);

  const finish = useCallback((joined: string) => {
    const ph = phaseRef.current;
    setPhase(IDLE);
    setNote(null);
    // Keeping every change gives the script back: there is nothing to apply.
    if (ph.kind === 'review' && joined !== textRef.current)
      applyRef.current(joined, appliedLanguage(ph.lang, joined, textRef.current));
  }, []);

  const discard = useCallback(() => {
    setPhase(IDLE);
    setNote(null);
  }, []);

  return {
    readiness,
    pace,
    language,
    phase,
    note,
    error,
    run: (task, ratio = null) => void run(task, ratio),
    fit,
    cancel,
    finish,
    discard,
  };
}
