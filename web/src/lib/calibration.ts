// Rules of the calibration page: the room-noise figure and what the result changes in the profile.
// Pure.
import type { Calibration, ProfileData } from './types';

export type CalibrationPhase = 'idle' | 'quiet' | 'reading' | 'result';

export interface CalibrationResult {
  calibration: Calibration;
  speedPxS: number;
  fontPx: number;
  sensitivity: number;
}

export const QUIET_MS = 3000;
export const NO_NOISE_DBFS = -60;

// Median of the levels heard in the quiet phase: the upper middle value for an even count, and
// −60 dBFS when nothing was heard.
export function medianLevel(levels: readonly number[]): number {
  if (levels.length === 0) return NO_NOISE_DBFS;
  const sorted = [...levels].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

// A silent report (no finite level) is left out of the noise figure; any level is taken as it came.
export function levelSample(dbfs: number | null | undefined): number | null {
  return typeof dbfs === 'number' && Number.isFinite(dbfs) ? dbfs : null;
}

// The profile change of "apply": the calibration, and only speed, font size and sensitivity.
export function calibrationPatch(
  data: ProfileData,
  result: CalibrationResult,
): Pick<ProfileData, 'calibration' | 'reader' | 'voice'> {
  return {
    calibration: { ...result.calibration },
    reader: { ...data.reader, speedPxS: result.speedPxS, fontPx: result.fontPx },
    voice: { ...data.voice, sensitivity: result.sensitivity },
  };
}
