import { describe, expect, it } from 'vitest';
import { chooseStage, normalizeProblem, parseIntro, type StageInput } from '../../src/lib/stage';
import type { PrivacyStatus } from '../../src/lib/types';

const privacy = (decided: boolean): PrivacyStatus => ({
  configured: true,
  decided,
  usageStats: false,
  errorReports: false,
  surveys: false,
  noticeVersion: null,
  analyticsId: null,
});

describe('chooseStage', () => {
  const base: StageInput = { usable: true, intro: 'seen', privacy: privacy(true), replay: false, welcomeSeen: 1 };
  it.each<[string, Partial<StageInput>, string]>([
    ['signed out, introduction never finished', { usable: false, intro: null }, 'intro'],
    ['signed out after the introduction', { usable: false, intro: 'skipped' }, 'account'],
    ['ready, privacy never read', { privacy: null }, 'loading'],
    ['ready, privacy never read, welcome not seen', { privacy: null, welcomeSeen: 0 }, 'loading'],
    ['welcome not seen comes before undecided consents', { welcomeSeen: 0, privacy: privacy(false) }, 'welcome'],
    ['replay asked', { replay: true }, 'welcome'],
    ['consents undecided', { privacy: privacy(false) }, 'privacy'],
    ['everything done', {}, 'shell'],
  ])('%s', (_name, over, expected) => {
    expect(chooseStage({ ...base, ...over })).toBe(expected);
  });
});

describe('normalizeProblem', () => {
  it.each([
    [null, null],
    [undefined, null],
    ['newer_data', 'newer_data'],
    ['data_locked', 'data_locked'],
    ['data_unavailable', 'data_unavailable'],
    ['disk on fire', 'data_unavailable'],
    [42, 'data_unavailable'],
  ])('%s reads as %s', (answer, expected) => {
    expect(normalizeProblem(answer)).toBe(expected);
  });
});

describe('parseIntro', () => {
  it.each([
    ['seen', 'seen'],
    ['skipped', 'skipped'],
    ['Seen', null],
    ['1', null],
    [null, null],
  ])('%s reads as %s', (stored, expected) => {
    expect(parseIntro(stored)).toBe(expected);
  });
});
