import { describe, expect, it } from 'vitest';
import { cutChars } from '../../src/lib/text';
import { ratingValues, surveyAnswers, validFeedbackText, type Survey } from '../../src/lib/feedback';

const survey: Survey = {
  id: 's',
  name: 'S',
  questions: [
    { id: 'open', text: 'Why?', description: null, optional: true, type: 'open' },
    {
      id: 'stars',
      text: 'Stars',
      description: null,
      optional: false,
      type: 'rating',
      scale: 5,
      lowerLabel: '',
      upperLabel: '',
    },
    { id: 'many', text: 'Many', description: null, optional: true, type: 'multiple_choice', choices: ['a', 'b'] },
  ],
};

describe('feedback page rules', () => {
  it('counts feedback text in code points after trimming', () => {
    expect(validFeedbackText(' \t\n\u00a0')).toBe(false);
    expect(validFeedbackText(' x ')).toBe(true);
    expect(validFeedbackText('😀'.repeat(4000))).toBe(true);
    expect(validFeedbackText('😀'.repeat(4001))).toBe(false);
    expect(Array.from(cutChars('😀'.repeat(4005), 4000))).toHaveLength(4000);
  });

  it('offers 1 to n on a rating scale, 0 to 10 on a scale of ten', () => {
    expect(ratingValues(5)).toEqual([1, 2, 3, 4, 5]);
    expect(ratingValues(10)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  });

  it('sends the valid answers in question order, leaving out empty optional ones', () => {
    expect(surveyAnswers(survey, {})).toBeNull();
    expect(surveyAnswers(survey, { open: { type: 'text', value: '  ' }, stars: { type: 'rating', value: 3 } })).toEqual(
      [{ questionId: 'stars', answer: { type: 'rating', value: 3 } }],
    );
    expect(
      surveyAnswers(survey, {
        many: { type: 'choices', value: ['b'] },
        stars: { type: 'rating', value: 1 },
        open: { type: 'text', value: 'ok' },
      })?.map((a) => a.questionId),
    ).toEqual(['open', 'stars', 'many']);
    expect(
      surveyAnswers(survey, { open: { type: 'text', value: 'x'.repeat(2001) }, stars: { type: 'rating', value: 1 } }),
    ).toBeNull();
  });
});
