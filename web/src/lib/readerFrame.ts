// One display frame of the reader: the motion step, then what the frame has to write to the page
// (the text's transform and the shown values), each only when it differs from what is on screen.
// In a voice reading the text stands still for most frames; a write of an unchanged value would
// still have the engine restyle and composite the text every frame. Pure apart from `shown`.
import {
  frame,
  readerStatus,
  sectionNumber,
  speedFactor,
  timerText,
  type MotionSettings,
  type MotionState,
  type ReaderStatus,
} from './readerMotion';

export interface ReaderDisplay {
  countdown: number | null;
  timer: string;
  over: boolean;
  // True once the countdown is over.
  started: boolean;
  status: ReaderStatus | null;
  section: number;
  sections: number;
  factor: number;
  held: boolean;
}

// The measurements the frame needs: the viewport height, where the headings and sections start.
export interface ReaderLayout {
  viewport: number;
  headings: number[];
  offsets: number[];
  max: number;
}

// What the page shows now: the transform last written to the text (null before the first frame)
// and the values last rendered.
export interface ReaderShown {
  transform: string | null;
  display: ReaderDisplay;
}

export interface FrameWrites {
  // The text's new transform, or null when it stays where it is.
  transform: string | null;
  // The values to render, or null when nothing shown changed.
  display: ReaderDisplay | null;
  // `reader_report` lines due in this frame.
  reports: string[];
}

export function sameDisplay(a: ReaderDisplay, b: ReaderDisplay): boolean {
  return (
    a.countdown === b.countdown &&
    a.timer === b.timer &&
    a.over === b.over &&
    a.started === b.started &&
    a.status === b.status &&
    a.section === b.section &&
    a.sections === b.sections &&
    a.factor === b.factor &&
    a.held === b.held
  );
}

export function displayOf(
  s: MotionState,
  settings: MotionSettings,
  layout: ReaderLayout,
  t: number,
  countdown: number | null,
): ReaderDisplay {
  const timer = timerText(s, settings, t);
  return {
    countdown,
    timer: timer.text,
    over: timer.over,
    started: s.readStart !== null,
    status: readerStatus(s, settings),
    section: Math.max(1, sectionNumber(layout.offsets, s.pos)),
    sections: layout.offsets.length,
    factor: speedFactor(s, settings),
    held: s.held,
  };
}

// The text moved up by pos pixels, to the quarter of a device pixel: finer steps draw the same
// picture, yet each would repaint the window, and an easing's tail is made of them.
export function textTransform(pos: number, pixelRatio = 1): string {
  const step = 4 * pixelRatio;
  return `translate3d(0, ${(-Math.round(pos * step) / step).toFixed(2)}px, 0)`;
}

// The values to render when they differ from those shown (and then they count as shown), else null.
export function changedDisplay(shown: ReaderShown, next: ReaderDisplay): ReaderDisplay | null {
  if (sameDisplay(next, shown.display)) return null;
  shown.display = next;
  return next;
}

export function frameStep(
  s: MotionState,
  settings: MotionSettings,
  layout: ReaderLayout,
  t: number,
  shown: ReaderShown,
  pixelRatio = 1,
): FrameWrites {
  const r = frame(s, settings, t);
  const reports: string[] = [];
  if (r.voiceLine) reports.push(r.voiceLine);
  if (r.report) reports.push(r.report);
  let transform: string | null = textTransform(s.pos, pixelRatio);
  if (transform === shown.transform) transform = null;
  else shown.transform = transform;
  const display = changedDisplay(shown, displayOf(s, settings, layout, t, r.countdown));
  return { transform, display, reports };
}
