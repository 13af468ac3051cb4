import { describe, expect, it } from 'vitest';
import {
  createMotion,
  frame,
  jumpSection,
  maxPos,
  nudge,
  readerStatus,
  restartMotion,
  sectionJump,
  sectionNumber,
  sectionOffsets,
  setVoiceTarget,
  speechGate,
  speedFactor,
  stepSpeed,
  takeReport,
  textPadding,
  timerText,
  voiceTargetFor,
  type MotionSettings,
  type MotionState,
} from '../../src/lib/readerMotion';

const base: MotionSettings = {
  speedPxS: 60,
  countdownSecs: 0,
  pauseOnHover: true,
  scrollMode: 'continuous',
  timerMode: 'elapsed',
  timerLimitMin: 5,
};

// A reading under way at t = 0 over a long text.
function reading(over: Partial<MotionSettings> = {}, state: Partial<MotionState> = {}) {
  const settings = { ...base, ...over };
  const s = Object.assign(createMotion(0, settings), { max: 10_000 }, state);
  return { s, settings };
}

const ease = (dt: number, tau: number) => 1 - Math.exp(-dt / tau);

describe('stepSpeed', () => {
  it.each([
    [60, true, 75],
    [60, false, 48],
    [400, true, 400],
    [10, false, 10],
    [390, true, 400],
    [12, false, 10],
    [100, true, 125],
  ])('%d px/s, faster=%s -> %d', (speed, faster, want) => {
    expect(stepSpeed(speed, faster)).toBe(want);
  });
});

describe('velocity easing', () => {
  it.each([
    { name: 'speeds up with 0.12 s', state: {}, dt: 0.016, want: 60 * ease(0.016, 0.12) },
    {
      name: 'slows with 0.25 s when paused',
      state: { vel: 60, running: false },
      dt: 0.016,
      want: 60 * Math.exp(-0.016 / 0.25),
    },
    { name: 'held targets 0', state: { vel: 60, held: true }, dt: 0.05, want: 60 * Math.exp(-0.05 / 0.25) },
    {
      name: 'hover pauses with pauseOnHover',
      state: { vel: 60, hovered: true },
      dt: 0.05,
      want: 60 * Math.exp(-0.05 / 0.25),
    },
    {
      name: 'hover without pauseOnHover keeps going',
      state: { vel: 60, hovered: true },
      over: { pauseOnHover: false },
      dt: 0.05,
      want: 60,
    },
    {
      name: 'hybrid mode never scrolls by speed',
      state: {},
      over: { scrollMode: 'hybrid' as const },
      dt: 0.05,
      want: 0,
    },
    { name: 'snaps to 0 below 0.05 px/s', state: { vel: 0.06, running: false }, dt: 0.05, want: 0 },
    { name: 'a 2 s stall counts as 0.1 s', state: {}, dt: 2, want: 60 * ease(0.1, 0.12) },
  ])('$name', ({ state, over, dt, want }) => {
    const { s, settings } = reading(over, state);
    frame(s, settings, dt * 1000);
    expect(s.vel).toBeCloseTo(want, 9);
  });

  it('moves pos by vel × dt and counts the moving frames', () => {
    const { s, settings } = reading();
    frame(s, settings, 16);
    frame(s, settings, 32);
    const v1 = 60 * ease(0.016, 0.12);
    const v2 = v1 + (60 - v1) * ease(0.016, 0.12);
    expect(s.pos).toBeCloseTo(v1 * 0.016 + v2 * 0.016, 9);
    expect(s.moving).toBe(2);
  });

  it('leaving the hover speeds up again with 0.12 s', () => {
    const { s, settings } = reading({}, { vel: 30, hovered: true });
    frame(s, settings, 50);
    expect(s.vel).toBeCloseTo(30 * Math.exp(-0.05 / 0.25), 9);
    s.hovered = false;
    const v = s.vel;
    frame(s, settings, 100);
    expect(s.vel).toBeCloseTo(v + (60 - v) * ease(0.05, 0.12), 9);
  });
});

describe('jumps and clamping', () => {
  it.each([
    { name: 'forward nudge', forward: true, pos: 500, steps: 1, want: 500 + 70 * ease(0.016, 0.08) },
    { name: 'back nudge', forward: false, pos: 500, steps: 1, want: 500 - 70 * ease(0.016, 0.08) },
    { name: 'forward nudge settles at +70', forward: true, pos: 500, steps: 200, want: 570 },
    { name: 'back nudge at the top clamps to 0', forward: false, pos: 20, steps: 200, want: 0 },
  ])('$name', ({ forward, pos, steps, want }) => {
    const { s, settings } = reading({}, { pos, running: false });
    nudge(s, forward);
    for (let i = 1; i <= steps; i++) frame(s, settings, i * 16);
    expect(s.pos).toBeCloseTo(want, 6);
  });

  it('never passes max, and reaching it ends the reading', () => {
    const { s, settings } = reading({}, { pos: 990, max: 1000 });
    nudge(s, true);
    for (let i = 1; i <= 100; i++) frame(s, settings, i * 16);
    expect(s.pos).toBe(1000);
    expect(s.phase).toBe('ended');
    expect(s.readEnd).not.toBeNull();
    expect(s.vel).toBe(0);
  });

  it('a script shorter than the window never ends by itself', () => {
    const { s, settings } = reading({}, { max: 0 });
    for (let i = 1; i <= 20; i++) frame(s, settings, i * 16);
    expect(s.pos).toBe(0);
    expect(s.phase).toBe('reading');
  });
});

describe('sections', () => {
  const headings = [0, 100, 300];
  it.each([
    [100, true, 200],
    [97, true, 203], // 3 px is within the threshold: the next one counts
    [300, true, null],
    [100, false, -100],
    [103, false, -103],
    [0, false, null],
  ])('from pos %d, next=%s travels %s', (pos, next, want) => {
    expect(sectionJump(headings, pos, next)).toBe(want);
  });

  it('adds the distance to the pending jump', () => {
    const { s } = reading({}, { pos: 100, pendingJump: 5 });
    jumpSection(s, headings, true);
    expect(s.pendingJump).toBe(205);
    jumpSection(s, [], true);
    expect(s.pendingJump).toBe(205);
  });

  it.each([
    { name: 'opening text only', tops: [], opening: true, want: [0] },
    { name: 'first line a heading', tops: [70, 270], opening: false, want: [0, 200] },
    { name: 'opening text and a heading', tops: [370], opening: true, want: [0, 300] },
  ])('offsets: $name', ({ tops, opening, want }) => {
    expect(sectionOffsets(tops, 200, opening)).toEqual(want);
  });

  it.each([
    [0, 1],
    [198.9, 1],
    [199, 2],
    [350, 2],
  ])('section number at pos %d is %d', (pos, want) => {
    expect(sectionNumber([0, 200], pos)).toBe(want);
  });
});

describe('reading line and layout', () => {
  it.each([
    [200, 28, 'band' as const, { top: 70, bottom: 130 }],
    [200, 28, 'below' as const, { top: 70 + 1.7 * 28, bottom: 130 }],
  ])('padding of a %d px viewport, %d px font, %s', (vh, font, start, want) => {
    const p = textPadding(vh, font, start);
    expect(p.top).toBeCloseTo(want.top, 9);
    expect(p.bottom).toBeCloseTo(want.bottom, 9);
  });

  it.each([
    [1000, 200, 800],
    [100, 200, 0],
  ])('max of a %d px text in %d px is %d', (text, vh, want) => {
    expect(maxPos(text, vh)).toBe(want);
  });

  it('puts the word centre in the middle of the band', () => {
    // Band top at 70 px, 36.4 px high: its middle is 88.2 px down the viewport.
    expect(voiceTargetFor(300, 200, 28)).toBeCloseTo(300 - 88.2, 9);
  });
});

describe('voice target', () => {
  const hybrid = { scrollMode: 'hybrid' as const };
  it.each([
    { name: 'ahead: eases with 0.45 s', pos: 100, target: 200, relocated: false, want: 100 + 100 * ease(0.016, 0.45) },
    { name: 'behind: stays', pos: 100, target: 50, relocated: false, want: 100 },
    {
      name: 'behind and relocated: goes back with 0.08 s',
      pos: 100,
      target: 50,
      relocated: true,
      want: 100 - 50 * ease(0.016, 0.08),
    },
    { name: 'paused: stays', pos: 100, target: 200, relocated: false, state: { running: false }, want: 100 },
    { name: 'held: stays', pos: 100, target: 200, relocated: false, state: { held: true }, want: 100 },
    {
      name: 'continuous mode ignores it',
      pos: 100,
      target: 200,
      relocated: false,
      over: { scrollMode: 'continuous' as const, speedPxS: 0 },
      want: 100,
    },
  ])('$name', ({ pos, target, relocated, state, over, want }) => {
    const { s, settings } = reading({ ...hybrid, ...over }, { pos, ...state });
    setVoiceTarget(s, target, relocated);
    frame(s, settings, 16);
    expect(s.pos).toBeCloseTo(want, 9);
  });

  it('clears the relocation once within 0.5 px, and a missing target changes nothing', () => {
    const { s, settings } = reading(hybrid, { pos: 100 });
    setVoiceTarget(s, 50, true);
    setVoiceTarget(s, null, false);
    expect(s.target).toBe(50);
    let t = 0;
    while (s.relocated && t < 5000) frame(s, settings, (t += 16));
    expect(s.relocated).toBe(false);
    expect(Math.abs(s.pos - 50)).toBeLessThan(0.5);
  });

  it('does not move without speech-follow targets while running', () => {
    const { s, settings } = reading(hybrid);
    for (let i = 1; i <= 50; i++) frame(s, settings, i * 16);
    expect(s.pos).toBe(0);
  });
});

describe('phases and timer', () => {
  it('counts down, then reads from the moment it reaches 0', () => {
    const settings = { ...base, countdownSecs: 3 };
    const s = Object.assign(createMotion(0, settings), { max: 10_000 });
    expect(s.phase).toBe('countdown');
    expect(frame(s, settings, 16).countdown).toBe(3);
    expect(frame(s, settings, 2500).countdown).toBe(1);
    expect(s.pos).toBe(0);
    expect(frame(s, settings, 3000).countdown).toBeNull();
    expect(s.phase).toBe('reading');
    expect(s.readStart).toBe(3000);
  });

  it('a countdown of 0 reads at once', () => {
    const s = createMotion(5, base);
    expect(s.phase).toBe('reading');
    expect(s.readStart).toBe(5);
    expect(frame(s, base, 20).countdown).toBeNull();
  });

  it('restart keeps max, speaking and noSignal and restores the speed', () => {
    const settings = { ...base, countdownSecs: 3 };
    const { s } = reading(settings, { pos: 400, speed: 120, speaking: true, noSignal: true, max: 900, held: true });
    const r = restartMotion(s, 1000, settings);
    expect(r).toMatchObject({
      pos: 0,
      speed: 60,
      max: 900,
      speaking: true,
      noSignal: true,
      held: false,
      phase: 'countdown',
      phaseStart: 1000,
    });
  });

  it.each([
    { name: 'before reading', state: { readStart: null }, now: 9000, over: {}, want: { text: '0:00', over: false } },
    { name: 'elapsed', state: {}, now: 75_400, over: {}, want: { text: '1:15', over: false } },
    {
      name: 'limit, time left',
      state: {},
      now: 30_000,
      over: { timerMode: 'limit' as const, timerLimitMin: 1 },
      want: { text: '0:30', over: false },
    },
    {
      name: 'limit, overrun',
      state: {},
      now: 75_000,
      over: { timerMode: 'limit' as const, timerLimitMin: 1 },
      want: { text: '-0:15', over: true },
    },
    {
      name: 'stops at the end',
      state: { readEnd: 61_000 },
      now: 500_000,
      over: {},
      want: { text: '1:01', over: false },
    },
  ])('timer: $name', ({ state, now, over, want }) => {
    const { s, settings } = reading(over, state);
    expect(timerText(s, settings, now)).toEqual(want);
  });
});

describe('status and counter', () => {
  it.each([
    { name: 'ended wins', state: { phase: 'ended' as const, held: true }, over: {}, want: 'ended' },
    { name: 'nothing during the countdown', state: { readStart: null, held: true }, over: {}, want: null },
    { name: 'held', state: { held: true, running: false }, over: {}, want: 'held' },
    { name: 'paused', state: { running: false }, over: {}, want: 'paused' },
    { name: 'hovered with pauseOnHover', state: { hovered: true }, over: {}, want: 'hoverPaused' },
    { name: 'held while hovered', state: { held: true, hovered: true }, over: {}, want: 'heldHover' },
    {
      name: 'held while hovered without pauseOnHover',
      state: { held: true, hovered: true },
      over: { pauseOnHover: false },
      want: 'held',
    },
    { name: 'stopped while hovered', state: { running: false, hovered: true }, over: {}, want: 'paused' },
    { name: 'hovered without pauseOnHover', state: { hovered: true }, over: { pauseOnHover: false }, want: null },
    { name: 'no signal ignored when continuous', state: { noSignal: true }, over: {}, want: null },
    {
      name: 'no signal in hybrid',
      state: { noSignal: true },
      over: { scrollMode: 'hybrid' as const },
      want: 'nosignal',
    },
    { name: 'waiting while silent', state: {}, over: { scrollMode: 'hybrid' as const }, want: 'waiting' },
    {
      name: 'improvising',
      state: { follow: 'improvising' as const },
      over: { scrollMode: 'hybrid' as const },
      want: 'improvising',
    },
    { name: 'following', state: { follow: 'following' as const }, over: { scrollMode: 'hybrid' as const }, want: null },
  ])('$name', ({ state, over, want }) => {
    const { s, settings } = reading(over, state);
    expect(readerStatus(s, settings)).toBe(want);
  });

  it.each([
    [75, 60, 1.3],
    [48, 60, 0.8],
    [60, 60, 1],
    [60, 0, 1],
  ])('speed %d of %d shows factor %d', (speed, speedPxS, want) => {
    const { s, settings } = reading({ speedPxS }, { speed });
    expect(speedFactor(s, settings)).toBe(want);
  });

  it('speech gate marks speaking, clears no signal and times the first motion', () => {
    const { s, settings } = reading({}, { noSignal: true, vel: 60 });
    speechGate(s, true, 100);
    expect(s).toMatchObject({ speaking: true, noSignal: false, gateAt: 100 });
    expect(frame(s, settings, 116.25).voiceLine).toBe('voice_to_motion_ms=16.3');
    expect(s.gateAt).toBeNull();
    speechGate(s, false, 200);
    expect(s.gateAt).toBeNull();
  });
});

describe('frame report', () => {
  it('summarises the frames and starts the next period', () => {
    const { s } = reading({}, { frames: [16, 17, 16, 50, 16], moving: 3 });
    expect(takeReport(s, 4000)).toBe(
      'frames=5 hz=62.5 median_ms=16.00 p95_ms=50.00 max_ms=50.00 late=1 moving_frames=3',
    );
    expect(s.frames).toEqual([]);
    expect(s.moving).toBe(0);
    expect(s.reportAt).toBe(7000);
    expect(takeReport(s, 7000)).toBeNull();
  });

  it.each([
    {
      name: 'all zero',
      frames: [0, 0],
      want: 'frames=2 hz=0.0 median_ms=0.00 p95_ms=0.00 max_ms=0.00 late=0 moving_frames=0',
    },
    {
      name: 'one frame',
      frames: [20],
      want: 'frames=1 hz=50.0 median_ms=20.00 p95_ms=20.00 max_ms=20.00 late=0 moving_frames=0',
    },
  ])('$name', ({ frames, want }) => {
    const { s } = reading({}, { frames });
    expect(takeReport(s, 0)).toBe(want);
  });

  it('is due every 3 s of frames', () => {
    const { s, settings } = reading({ scrollMode: 'hybrid' });
    const reports: string[] = [];
    for (let t = 16; t <= 6100; t += 16) {
      const r = frame(s, settings, t).report;
      if (r) reports.push(r);
    }
    expect(reports).toHaveLength(2);
    expect(reports[0]).toMatch(
      /^frames=188 hz=62\.5 median_ms=16\.00 p95_ms=16\.00 max_ms=16\.00 late=0 moving_frames=0$/,
    );
  });
});
