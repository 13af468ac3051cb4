// The rules of the feedback and surveys page: text limits in code points, the values a rating
// question offers, and which pending survey answers may be sent. Pure.

import { trimText } from './text';

export const FEEDBACK_CATEGORIES = ['problem', 'idea', 'missing_feature'] as const;
export type FeedbackCategory = (typeof FEEDBACK_CATEGORIES)[number];
export const FEEDBACK_MAX = 4000;
export const SURVEY_TEXT_MAX = 2000;

export interface SurveyQuestion {
  id: string;
  text: string;
  description: string | null;
  optional: boolean;
  type: 'open' | 'rating' | 'single_choice' | 'multiple_choice';
  scale?: number;
  lowerLabel?: string;
  upperLabel?: string;
  choices?: string[];
}

export interface Survey {
  id: string;
  name: string;
  questions: SurveyQuestion[];
}

export type PendingAnswer =
  | { type: 'text'; value: string }
  | { type: 'rating'; value: number }
  | { type: 'choice'; value: string }
  | { type: 'choices'; value: string[] };

export interface AnswerInput {
  questionId: string;
  answer: PendingAnswer;
}

export function codePoints(s: string): number {
  return Array.from(s).length;
}

export function validFeedbackText(s: string): boolean {
  const n = codePoints(trimText(s));
  return n >= 1 && n <= FEEDBACK_MAX;
}

// A scale of 10 offers 0 to 10; any other scale n offers 1 to n.
export function ratingValues(scale: number): number[] {
  const from = scale === 10 ? 0 : 1;
  return Array.from({ length: Math.max(0, scale - from + 1) }, (_, i) => from + i);
}

export function answerValid(a: PendingAnswer): boolean {
  switch (a.type) {
    case 'text': {
      const t = trimText(a.value);
      return t.length > 0 && codePoints(t) <= SURVEY_TEXT_MAX;
    }
    case 'choices':
      return a.value.length > 0;
    default:
      return true;
  }
}

// A blank text or an empty set of choices is no answer at all.
function answered(a: PendingAnswer | undefined): a is PendingAnswer {
  if (!a) return false;
  if (a.type === 'text') return trimText(a.value).length > 0;
  if (a.type === 'choices') return a.value.length > 0;
  return true;
}

// The valid pending answers in question order, or null while the survey cannot be sent: every
// question is either optional and unanswered or has a valid answer.
export function surveyAnswers(survey: Survey, pending: Record<string, PendingAnswer>): AnswerInput[] | null {
  const out: AnswerInput[] = [];
  for (const q of survey.questions) {
    const a = pending[q.id];
    if (!answered(a)) {
      if (q.optional) continue;
      return null;
    }
    if (!answerValid(a)) return null;
    out.push({ questionId: q.id, answer: a.type === 'text' ? { type: 'text', value: a.value } : a });
  }
  return out;
}
