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
// The quietest room noise a calibration takes: a silent microphone reports the capture's floor
// (−180 dBFS), which is the best case and goes in as this floor rather than being refused.
export const NOISE_FLOOR_DBFS = -120;

// Median of the levels heard in the quiet phase: the upper middle value for an even count, and
// −60 dBFS when nothing was heard.
export function medianLevel(levels: readonly number[]): number {
  if (levels.length === 0) return NO_NOISE_DBFS;
  const sorted = [...levels].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

// The noise figure sent for the quiet phase: the median, raised to the floor when it lies below.
export function roomNoise(levels: readonly number[]): number {
  return Math.max(medianLevel(levels), NOISE_FLOOR_DBFS);
}

// A silent report (no finite level) is left out of the noise figure; any level is taken as it came
// (the floor applies to the figure, not to each sample).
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
