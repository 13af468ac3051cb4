// The reader's motion model: scroll position, velocity easing, jumps, the voice target, phases and
// the frame-timing report. Pure: every function takes the time (milliseconds, one monotonic origin)
// and changes only the state it is given.
import type { ReaderSettings } from './types';

export const MOTION = {
  speedUpTau: 0.12,
  slowTau: 0.25,
  jumpTau: 0.08,
  voiceTau: 0.45,
  stopThreshold: 0.05,
  frameCap: 0.1,
  readingLine: 0.35,
  lineHeight: 1.3,
  firstLineOffset: 1.7,
  speedStep: 1.25,
  speedMin: 10,
  speedMax: 400,
  nudge: 70,
  sectionThreshold: 4,
  voiceLead: 2,
  relocationDone: 0.5,
  reportIntervalMs: 3000,
  lateFactor: 1.5,
} as const;

export type Phase = 'countdown' | 'reading' | 'ended';
export type FollowState = 'silent' | 'following' | 'improvising';
export type ReaderStatus =
  'ended' | 'held' | 'heldHover' | 'paused' | 'hoverPaused' | 'nosignal' | 'waiting' | 'improvising';

export type MotionSettings = Pick<
  ReaderSettings,
  'speedPxS' | 'countdownSecs' | 'pauseOnHover' | 'scrollMode' | 'timerMode' | 'timerLimitMin'
>;

export interface MotionState {
  pos: number;
  vel: number;
  pendingJump: number;
  speed: number;
  max: number;
  running: boolean;
  speaking: boolean;
  hovered: boolean;
  held: boolean;
  phase: Phase;
  phaseStart: number;
  readStart: number | null;
  readEnd: number | null;
  last: number;
  frames: number[];
  moving: number;
  reportAt: number;
  gateAt: number | null;
  noSignal: boolean;
  target: number | null;
  relocated: boolean;
  follow: FollowState;
}

export function createMotion(now: number, settings: MotionSettings): MotionState {
  const countdown = settings.countdownSecs > 0;
  return {
    pos: 0,
    vel: 0,
    pendingJump: 0,
    speed: settings.speedPxS,
    max: 0,
    running: true,
    speaking: false,
    hovered: false,
    held: false,
    phase: countdown ? 'countdown' : 'reading',
    phaseStart: now,
    readStart: countdown ? null : now,
    readEnd: null,
    last: now,
    frames: [],
    moving: 0,
    reportAt: now + MOTION.reportIntervalMs,
    gateAt: null,
    noSignal: false,
    target: null,
    relocated: false,
    follow: 'silent',
  };
}

// "restart": a fresh state that keeps what describes the page and the microphone, not the reading.
export function restartMotion(s: MotionState, now: number, settings: MotionSettings): MotionState {
  return { ...createMotion(now, settings), max: s.max, speaking: s.speaking, noSignal: s.noSignal };
}

const ease = (dt: number, tau: number) => 1 - Math.exp(-dt / tau);
const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

function targetSpeed(s: MotionState, settings: MotionSettings): number {
  const stopped = !s.running || s.held || (s.hovered && settings.pauseOnHover);
  return stopped || settings.scrollMode === 'hybrid' ? 0 : s.speed;
}

// One motion step of dt seconds. Returns the gate-to-motion delay in ms when this step measured it.
function stepMotion(s: MotionState, settings: MotionSettings, dt: number, now: number): number | null {
  const target = targetSpeed(s, settings);
  const tau = target > s.vel ? MOTION.speedUpTau : MOTION.slowTau;
  s.vel += (target - s.vel) * ease(dt, tau);
  if (target === 0 && s.vel < MOTION.stopThreshold) s.vel = 0;

  const jump = s.pendingJump * ease(dt, MOTION.jumpTau);
  s.pendingJump -= jump;

  let voice = 0;
  if (settings.scrollMode === 'hybrid' && s.target !== null && s.running && !s.held) {
    // Without a confirmed relocation the voice only ever moves the text forward.
    if (s.relocated || s.target > s.pos) {
      voice = (s.target - s.pos) * ease(dt, s.relocated ? MOTION.jumpTau : MOTION.voiceTau);
    }
  }

  s.pos = clamp(s.pos + s.vel * dt + jump + voice, 0, s.max);
  if (s.target !== null && Math.abs(s.target - s.pos) < MOTION.relocationDone) s.relocated = false;
  if (s.vel > 0) s.moving++;

  let voiceToMotion: number | null = null;
  if (s.gateAt !== null && s.speaking && s.vel > 1) {
    voiceToMotion = now - s.gateAt;
    s.gateAt = null;
  }

  if (s.max > 0 && s.pos >= s.max && s.pendingJump >= 0) {
    s.phase = 'ended';
    s.readEnd = now;
    s.vel = 0;
  }
  return voiceToMotion;
}

export interface FrameResult {
  // The countdown number while counting down, else null.
  countdown: number | null;
  // "voice_to_motion_ms=…" when this frame measured it.
  voiceLine: string | null;
  // The frame-timing report when it was due.
  report: string | null;
}

function countdownNumber(s: MotionState, settings: MotionSettings, now: number): number {
  return Math.max(0, Math.ceil(settings.countdownSecs - (now - s.phaseStart) / 1000));
}

export function frame(s: MotionState, settings: MotionSettings, now: number): FrameResult {
  const elapsed = Math.max(0, now - s.last);
  const dt = Math.min(elapsed / 1000, MOTION.frameCap);
  s.frames.push(elapsed);
  s.last = now;

  let countdown: number | null = null;
  if (s.phase === 'countdown') {
    countdown = countdownNumber(s, settings, now);
    if (countdown === 0) {
      s.phase = 'reading';
      s.readStart = now;
      countdown = null;
    }
  }
  let voiceLine: string | null = null;
  if (s.phase === 'reading') {
    const ms = stepMotion(s, settings, dt, now);
    if (ms !== null) voiceLine = `voice_to_motion_ms=${ms.toFixed(1)}`;
  }
  const report = now >= s.reportAt ? takeReport(s, now) : null;
  return { countdown, voiceLine, report };
}

// The frame-timing report line, or null when no frame was recorded; starts the next period.
export function takeReport(s: MotionState, now: number): string | null {
  const n = s.frames.length;
  let line: string | null = null;
  if (n > 0) {
    const sorted = Float64Array.from(s.frames).sort();
    const at = (q: number) => sorted[Math.min(Math.floor(n * q), n - 1)]!;
    const median = at(0.5);
    const p95 = at(0.95);
    const max = sorted[n - 1]!;
    const hz = median > 0 ? 1000 / median : 0;
    let late = 0;
    for (const d of sorted) if (d > MOTION.lateFactor * median) late++;
    line =
      `frames=${n} hz=${hz.toFixed(1)} median_ms=${median.toFixed(2)} p95_ms=${p95.toFixed(2)} ` +
      `max_ms=${max.toFixed(2)} late=${late} moving_frames=${s.moving}`;
  }
  s.frames = [];
  s.moving = 0;
  // From now, not from the missed time: a long stall must not turn into a burst of reports.
  s.reportAt = now + MOTION.reportIntervalMs;
  return line;
}

// ---- controls ----

export function stepSpeed(speed: number, faster: boolean): number {
  const next = faster ? speed * MOTION.speedStep : speed / MOTION.speedStep;
  return Math.round(clamp(next, MOTION.speedMin, MOTION.speedMax));
}

export function changeSpeed(s: MotionState, faster: boolean): void {
  s.speed = stepSpeed(s.speed, faster);
}

export function nudge(s: MotionState, forward: boolean): void {
  s.pendingJump += forward ? MOTION.nudge : -MOTION.nudge;
}

// Distance to travel to bring the next (or previous) heading onto the reading line, or null.
// `headings` are the positions at which each heading's top reaches the reading line.
export function sectionJump(headings: readonly number[], pos: number, next: boolean): number | null {
  if (next) {
    for (const h of headings) if (h - pos > MOTION.sectionThreshold) return h - pos;
    return null;
  }
  for (let i = headings.length - 1; i >= 0; i--) {
    const d = headings[i]! - pos;
    if (d < -MOTION.sectionThreshold) return d;
  }
  return null;
}

export function jumpSection(s: MotionState, headings: readonly number[], next: boolean): void {
  const d = sectionJump(headings, s.pos, next);
  if (d !== null) s.pendingJump += d;
}

export function speechGate(s: MotionState, speaking: boolean, now: number): void {
  s.speaking = speaking;
  s.gateAt = speaking ? now : null;
  if (speaking) s.noSignal = false;
}

export function setVoiceTarget(s: MotionState, target: number | null, relocated: boolean): void {
  if (target === null) return;
  s.target = target;
  if (relocated) s.relocated = true;
}

// The scroll position that puts a word whose vertical centre lies `centre` px below the top of the
// text in the middle of the highlighted band.
export function voiceTargetFor(centre: number, viewportHeight: number, fontPx: number): number {
  return centre - (viewportHeight * MOTION.readingLine + (fontPx * MOTION.lineHeight) / 2);
}

// ---- layout ----

export function textPadding(viewportHeight: number, fontPx: number, lineStart: ReaderSettings['lineStart']) {
  return {
    top: viewportHeight * MOTION.readingLine + (lineStart === 'below' ? MOTION.firstLineOffset * fontPx : 0),
    bottom: viewportHeight * (1 - MOTION.readingLine),
  };
}

export function maxPos(textHeight: number, viewportHeight: number): number {
  return Math.max(0, textHeight - viewportHeight);
}

// Section starts: each heading's reading-line position, after 0 when the opening text counts.
export function sectionOffsets(headingTops: readonly number[], viewportHeight: number, opening: boolean): number[] {
  const out = headingTops.map((top) => top - viewportHeight * MOTION.readingLine);
  return opening ? [0, ...out] : out;
}

export function sectionNumber(offsets: readonly number[], pos: number): number {
  let n = 0;
  for (const o of offsets) if (o <= pos + 1) n++;
  return n;
}

// ---- display values ----

export function speedFactor(s: MotionState, settings: MotionSettings): number {
  if (settings.speedPxS === 0) return 1;
  return Math.round((s.speed / settings.speedPxS) * 10) / 10;
}

function elapsedSecs(s: MotionState, now: number): number {
  if (s.readStart === null) return 0;
  return Math.floor(((s.readEnd ?? now) - s.readStart) / 1000);
}

function clock(secs: number): string {
  return `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')}`;
}

export function timerText(s: MotionState, settings: MotionSettings, now: number): { text: string; over: boolean } {
  const elapsed = elapsedSecs(s, now);
  if (settings.timerMode !== 'limit') return { text: clock(elapsed), over: false };
  const left = settings.timerLimitMin * 60 - elapsed;
  return left < 0 ? { text: `-${clock(-left)}`, over: true } : { text: clock(left), over: false };
}

export function readerStatus(s: MotionState, settings: MotionSettings): ReaderStatus | null {
  if (s.phase === 'ended') return 'ended';
  if (s.readStart === null) return null;
  // Each pause names what resumes it: with pause on hover a click alone does not while the pointer
  // stays over the text.
  const hovering = s.hovered && settings.pauseOnHover;
  if (s.held) return hovering ? 'heldHover' : 'held';
  if (!s.running) return 'paused';
  if (hovering) return 'hoverPaused';
  if (s.noSignal && settings.scrollMode !== 'continuous') return 'nosignal';
  if (settings.scrollMode === 'hybrid') {
    if (s.follow === 'silent') return 'waiting';
    if (s.follow === 'improvising') return 'improvising';
  }
  return null;
}
