// Which screen the main window shows. Pure.
import type { PrivacyStatus, StartupProblem } from './types';

export type Intro = 'seen' | 'skipped' | null;
export type Stage = 'intro' | 'account' | 'loading' | 'welcome' | 'privacy' | 'shell';

export function parseIntro(stored: string | null): Intro {
  return stored === 'seen' || stored === 'skipped' ? stored : null;
}

// null (or a missing answer) is no problem; any text outside the three codes reads as unavailable.
export function normalizeProblem(answer: unknown): StartupProblem | null {
  if (answer === null || answer === undefined) return null;
  if (answer === 'newer_data' || answer === 'data_locked' || answer === 'data_unavailable') {
    return answer;
  }
  return 'data_unavailable';
}

export interface StageInput {
  usable: boolean;
  intro: Intro;
  privacy: PrivacyStatus | null;
  replay: boolean;
  welcomeSeen: number;
}

export function chooseStage(s: StageInput): Stage {
  if (!s.usable) return s.intro === null ? 'intro' : 'account';
  if (s.privacy === null) return 'loading';
  if (s.replay || s.welcomeSeen < 1) return 'welcome';
  return s.privacy.decided ? 'shell' : 'privacy';
}
