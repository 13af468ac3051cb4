import { describe, expect, it } from 'vitest';
import { displayOf, frameStep, type ReaderLayout, type ReaderShown } from '../../src/lib/readerFrame';
import { createMotion, setVoiceTarget, type MotionSettings } from '../../src/lib/readerMotion';

const settings: MotionSettings = {
  speedPxS: 60,
  countdownSecs: 0,
  pauseOnHover: true,
  scrollMode: 'hybrid',
  timerMode: 'elapsed',
  timerLimitMin: 5,
};
const layout: ReaderLayout = { viewport: 400, headings: [], offsets: [0, 800], max: 5_000 };

// A voice reading at t = 0 over a long text, after its first frame wrote what it shows.
function voiceReading() {
  const s = { ...createMotion(0, settings), max: layout.max };
  const shown: ReaderShown = { transform: null, display: displayOf(s, settings, layout, 0, null) };
  const first = frameStep(s, settings, layout, 16, shown);
  return { s, shown, first };
}

// Frames from `from` ms, one every 16 ms, `n` of them; what each wrote.
function frames(s: ReturnType<typeof voiceReading>['s'], shown: ReaderShown, from: number, n: number) {
  return Array.from({ length: n }, (_, i) => frameStep(s, settings, layout, from + 16 * i, shown));
}

describe('reader frame step', () => {
  it('the first frame places the text', () => {
    const { first, shown } = voiceReading();
    expect(first.transform).toBe('translate3d(0, 0.00px, 0)');
    expect(shown.transform).toBe(first.transform);
  });

  it('a still text writes nothing', () => {
    const { s, shown } = voiceReading();
    // Waiting for a voice: no target, the text stands; the second's timer change falls outside.
    const writes = frames(s, shown, 32, 50);
    expect(writes.map((w) => [w.transform, w.display])).toEqual(writes.map(() => [null, null]));
  });

  it('a moving text writes its transform, and stops writing once it stands again', () => {
    const { s, shown } = voiceReading();
    s.follow = 'following';
    setVoiceTarget(s, 120, false);
    const moving = frames(s, shown, 32, 10);
    for (const w of moving) expect(w.transform).toMatch(/^translate3d\(0, -\d+\.\d\dpx, 0\)$/);
    expect(new Set(moving.map((w) => w.transform)).size).toBe(10);
    expect(moving.at(-1)!.transform).toBe(`translate3d(0, ${(-Math.round(s.pos * 4) / 4).toFixed(2)}px, 0)`);
    // The easing's tail moves by less than a quarter pixel a frame: it writes only when the quarter
    // it lands on changes, and nothing once the text stands at its target.
    const rest = frames(s, shown, 192, 600);
    expect(s.pos).toBeCloseTo(120, 2);
    const written = rest.filter((w) => w.transform !== null);
    expect(written.length).toBeLessThan(rest.length / 4);
    expect(shown.transform).toBe('translate3d(0, -120.00px, 0)');
    expect(rest.slice(-20).every((w) => w.transform === null)).toBe(true);
  });

  it('the transform follows device pixels: quarters of one, eighths of a CSS pixel at twice the density', () => {
    const { s, shown } = voiceReading();
    const at = (pos: number, ratio: number) => {
      s.pos = pos;
      return frameStep(s, settings, layout, 32, shown, ratio).transform ?? shown.transform;
    };
    expect([at(10.1, 1), at(10.2, 1), at(10.2, 2), at(10.3, 2)]).toEqual([
      'translate3d(0, -10.00px, 0)',
      'translate3d(0, -10.25px, 0)',
      'translate3d(0, -10.25px, 0)',
      'translate3d(0, -10.25px, 0)',
    ]);
    expect(at(10.32, 2)).toBe('translate3d(0, -10.38px, 0)');
  });

  it('the status changes only when its text changes', () => {
    const { s, shown, first } = voiceReading();
    expect(first.display).toBeNull();
    expect(shown.display.status).toBe('waiting');
    s.follow = 'following';
    const [heard, ...after] = frames(s, shown, 32, 20);
    expect(heard!.display?.status).toBeNull();
    expect(after.every((w) => w.display === null)).toBe(true);
    s.follow = 'silent';
    const [quiet, ...later] = frames(s, shown, 400, 20);
    expect(quiet!.display?.status).toBe('waiting');
    expect(later.every((w) => w.display === null)).toBe(true);
  });

  it('the timer text renders once a second', () => {
    const { s, shown } = voiceReading();
    const writes = frames(s, shown, 32, 200);
    const rendered = writes.filter((w) => w.display !== null).map((w) => w.display!.timer);
    expect(rendered).toEqual(['0:01', '0:02', '0:03']);
  });
});
