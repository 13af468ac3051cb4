import { describe, expect, it } from 'vitest';
import { calibrationPatch, levelSample, medianLevel, roomNoise } from '../../src/lib/calibration';
import { defaultProfileData } from '../../src/lib/defaults';
import { wordCount } from '../../src/lib/text';
import appEn from '../../src/messages/en/quilex/app.json';
import appEs from '../../src/messages/es/quilex/app.json';

describe('medianLevel', () => {
  it.each([
    [[], -60],
    [[-50], -50],
    [[-40, -70, -55], -55],
    [[-40, -70, -55, -62], -55],
    [[-30, -31], -30],
  ])('%j gives %i dBFS', (levels, median) => {
    expect(medianLevel(levels)).toBe(median);
  });

  it('leaves the collected levels in their order', () => {
    const levels = [-40, -70, -55];
    medianLevel(levels);
    expect(levels).toEqual([-40, -70, -55]);
  });
});

describe('roomNoise', () => {
  // A silent microphone reports the capture's floor; the calibration takes no figure below −120.
  it.each([
    [[], -60],
    [[-180, -180, -180], -120],
    [[-180, -180, -40], -120],
    [[-120.5], -120],
    [[-120], -120],
    [[-119.9, -180], -119.9],
    [[-38, -40, -36], -38],
  ])('%j sends %d dBFS', (levels, noise) => {
    expect(roomNoise(levels)).toBe(noise);
  });
});

describe('levelSample', () => {
  it.each([
    [-42.5, -42.5],
    [null, null],
    [Number.NEGATIVE_INFINITY, null],
    [Number.NaN, null],
    // Taken as it came: the calibration's own range check judges the figure.
    [-180, -180],
    [-120.5, -120.5],
  ])('%s is sampled as %s', (dbfs, sample) => {
    expect(levelSample(dbfs)).toBe(sample);
  });
});

describe('the calibration paragraph', () => {
  it('has its word count in both languages', () => {
    expect(wordCount(appEn.calibration.paragraph)).toBe(42);
    expect(wordCount(appEs.calibration.paragraph)).toBe(41);
  });
});

describe('calibrationPatch', () => {
  it('changes only the calibration, speed, font size and sensitivity', () => {
    const data = defaultProfileData();
    data.reader = { ...data.reader, width: 1200, color: '#ffcc00', speedPxS: 60, fontPx: 28 };
    data.voice = { denoise: false, sensitivity: 50, silenceMs: 900 };
    const patch = calibrationPatch(data, {
      calibration: { wpm: 150, noiseDbfs: -52.4 },
      speedPxS: 77,
      fontPx: 40,
      sensitivity: 57,
    });
    expect(patch.calibration).toEqual({ wpm: 150, noiseDbfs: -52.4 });
    expect(patch.reader).toEqual({ ...data.reader, speedPxS: 77, fontPx: 40 });
    expect(patch.voice).toEqual({ denoise: false, sensitivity: 57, silenceMs: 900 });
    expect(data.reader.speedPxS).toBe(60);
  });
});
