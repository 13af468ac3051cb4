// The reader window's state: the script and settings of the current reading, the motion state
// (kept outside React so frames and events change it without re-rendering), the frame loop, the
// layout measurements and the listeners. Main thread of the reader page only.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { api } from '../bridge/commands';
import { ListenerScope } from '../bridge/events';
import { nativeWindow } from '../bridge/native';
import { DEFAULT_READER } from '../lib/defaults';
import {
  changedDisplay,
  displayOf,
  frameStep,
  textTransform,
  type ReaderDisplay,
  type ReaderLayout,
  type ReaderShown,
} from '../lib/readerFrame';
import {
  changeSpeed,
  createMotion,
  jumpSection,
  maxPos,
  nudge,
  restartMotion,
  sectionOffsets,
  setVoiceTarget,
  speechGate,
  textPadding,
  voiceTargetFor,
  MOTION,
  type MotionState,
} from '../lib/readerMotion';
import { hasOpeningSection, locateWord, parseScript, readerStateFrom, type ScriptLine } from '../lib/readerLines';
import type { ReaderSettings } from '../lib/types';

export type { ReaderDisplay } from '../lib/readerFrame';

const ignore = () => undefined;

// Keys anywhere in the reader window and the reading actions they stand for.
const KEY_ACTIONS: Record<string, string | undefined> = {
  ArrowUp: 'faster',
  ArrowDown: 'slower',
  ArrowLeft: 'back',
  ArrowRight: 'forward',
  ' ': 'pause',
};
const now = () => performance.now();

// Vertical centre of a word, in px from the top of the text element; null when it is not shown.
function wordCentre(text: HTMLElement, lines: readonly ScriptLine[], position: number): number | null {
  const at = locateWord(lines, position);
  if (!at) return null;
  const el = text.children[at.line];
  const span = lines[at.line]?.words[at.word];
  if (!el || !span) return null;
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  let seen = 0;
  let started = false;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const len = n.textContent?.length ?? 0;
    if (!started && span[0] < seen + len) {
      range.setStart(n, span[0] - seen);
      started = true;
    }
    if (started && span[1] <= seen + len) {
      range.setEnd(n, span[1] - seen);
      const box = range.getBoundingClientRect();
      if (box.height === 0 && box.width === 0) return null;
      return box.top + box.height / 2 - text.getBoundingClientRect().top;
    }
    seen += len;
  }
  return null;
}

export function useReader() {
  const [script, setScript] = useState('');
  const [settings, setSettings] = useState<ReaderSettings>(() => ({ ...DEFAULT_READER }));
  const [loads, setLoads] = useState(0);
  const lines = useMemo(() => parseScript(script), [script]);

  const motion = useRef<MotionState>(createMotion(now(), settings));
  const settingsRef = useRef(settings);
  const linesRef = useRef(lines);
  linesRef.current = lines;
  const layout = useRef<ReaderLayout>({ viewport: 0, headings: [], offsets: [], max: 0 });
  const viewportRef = useRef<HTMLDivElement>(null);
  const textRef = useRef<HTMLDivElement>(null);
  const [display, setDisplay] = useState<ReaderDisplay>(() =>
    displayOf(motion.current, settings, layout.current, now(), null),
  );
  const shown = useRef<ReaderShown>({ transform: null, display });

  const refresh = useCallback((countdown: number | null, t: number) => {
    const next = changedDisplay(
      shown.current,
      displayOf(motion.current, settingsRef.current, layout.current, t, countdown),
    );
    if (next) setDisplay(next);
  }, []);

  const showCountdown = useCallback(() => {
    const s = motion.current;
    const st = settingsRef.current;
    refresh(s.phase === 'countdown' ? st.countdownSecs : null, now());
  }, [refresh]);

  // A reading starts afresh, also in a page that showed another one before (the page is kept for
  // every reading): at the start of its text and with no control focused, before the window shows
  // it, since a hidden page runs no frames that would move the text there.
  const adopt = useCallback(
    (next: { script: string; settings: ReaderSettings }) => {
      settingsRef.current = next.settings;
      motion.current = { ...createMotion(now(), next.settings), max: layout.current.max };
      const text = textRef.current;
      if (text && shown.current.transform !== null) {
        shown.current.transform = textTransform(0, window.devicePixelRatio || 1);
        text.style.transform = shown.current.transform;
      }
      if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
      setScript(next.script);
      setSettings(next.settings);
      setLoads((n) => n + 1);
      showCountdown();
    },
    [showCountdown],
  );

  const load = useCallback(() => {
    void api.readerState().then(
      (answer) => adopt(readerStateFrom(answer, DEFAULT_READER as ReaderSettings)),
      (e: unknown) => {
        adopt({ script: '', settings: { ...DEFAULT_READER } });
        // Left unhandled on purpose: the page's global handler reports it.
        throw e;
      },
    );
  }, [adopt]);

  // Layout: paddings, the largest position and the section starts, whenever the text or the
  // viewport changes size.
  const measure = useCallback(() => {
    const vp = viewportRef.current;
    const text = textRef.current;
    if (!vp || !text) return;
    const st = settingsRef.current;
    const vh = vp.clientHeight;
    const pad = textPadding(vh, st.fontPx, st.lineStart);
    text.style.paddingTop = `${pad.top}px`;
    text.style.paddingBottom = `${pad.bottom}px`;
    const tops: number[] = [];
    const ls = linesRef.current;
    for (let i = 0; i < ls.length; i++) {
      if (ls[i]!.kind !== 'heading') continue;
      const el = text.children[i] as HTMLElement | undefined;
      if (el) tops.push(el.offsetTop);
    }
    layout.current = {
      viewport: vh,
      headings: sectionOffsets(tops, vh, false),
      offsets: sectionOffsets(tops, vh, hasOpeningSection(ls)),
      max: maxPos(text.offsetHeight, vh),
    };
    motion.current.max = layout.current.max;
    if (motion.current.pos > motion.current.max) motion.current.pos = motion.current.max;
  }, []);

  useLayoutEffect(measure, [measure, lines, settings, loads]);

  useEffect(() => {
    const vp = viewportRef.current;
    const text = textRef.current;
    if (!vp || !text || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => measure());
    ro.observe(vp);
    ro.observe(text);
    return () => ro.disconnect();
  }, [measure]);

  const restart = useCallback(() => {
    motion.current = restartMotion(motion.current, now(), settingsRef.current);
    showCountdown();
  }, [showCountdown]);

  const act = useCallback((action: string) => {
    const s = motion.current;
    switch (action) {
      case 'pause':
        s.running = !s.running;
        break;
      case 'faster':
      case 'slower':
        changeSpeed(s, action === 'faster');
        break;
      case 'back':
      case 'forward':
        nudge(s, action === 'forward');
        break;
      case 'nextSection':
      case 'previousSection':
        jumpSection(s, layout.current.headings, action === 'nextSection');
        break;
    }
  }, []);

  // Events and the first load, for the life of the view.
  useEffect(() => {
    const scope = new ListenerScope();
    scope.add('reader-reload', () => load());
    scope.add('reader-settings', (next) => {
      const old = settingsRef.current;
      settingsRef.current = next;
      if (next.speedPxS !== old.speedPxS) motion.current.speed = next.speedPxS;
      setSettings(next);
    });
    scope.add('reader-command', (name) => {
      if (name === 'toggle') act('pause');
      else if (name === 'restart') restart();
    });
    scope.add('shortcut', act);
    scope.add('speech-follow', (p) => {
      const s = motion.current;
      s.follow = p.state;
      const text = textRef.current;
      if (!text) return;
      const c = wordCentre(text, linesRef.current, p.position + MOTION.voiceLead);
      if (c === null) return;
      setVoiceTarget(s, voiceTargetFor(c, layout.current.viewport, settingsRef.current.fontPx), p.relocated);
    });
    scope.add('speech-gate', (p) => speechGate(motion.current, p.speaking, now()));
    scope.add('audio-no-sound', (v) => {
      motion.current.noSignal = v === true;
    });
    scope.add('audio-failed', () => {
      motion.current.noSignal = true;
    });
    load();
    return () => scope.dispose();
  }, [load, act, restart]);

  // The frame loop; it starts once the first answer is in.
  const live = loads > 0;

  // The window is shown once the reading is laid out in its own fonts, so it never appears empty;
  // after every load, since a window kept loaded ahead is shown only once its new reading is in.
  useEffect(() => {
    if (loads === 0) return;
    void document.fonts.ready.then(() => nativeWindow.ready()).catch(ignore);
  }, [loads]);
  useEffect(() => {
    if (!live) return;
    let id = 0;
    const tick = (t: number) => {
      const w = frameStep(
        motion.current,
        settingsRef.current,
        layout.current,
        t,
        shown.current,
        window.devicePixelRatio || 1,
      );
      const text = textRef.current;
      if (text && w.transform !== null) text.style.transform = w.transform;
      for (const line of w.reports) void api.readerReport(line).catch(ignore);
      if (w.display) setDisplay(w.display);
      id = requestAnimationFrame(tick);
    };
    id = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(id);
  }, [live]);

  const pointer = useMemo(
    () => ({
      onPointerEnter: () => {
        motion.current.hovered = true;
      },
      onPointerLeave: () => {
        motion.current.hovered = false;
      },
      onClick: () => {
        motion.current.held = !motion.current.held;
        refresh(shown.current.display.countdown, now());
      },
    }),
    [refresh],
  );

  // The keys work wherever the focus is inside the reader: on a focused button Space pauses like
  // everywhere else instead of pressing the button, which it would do on its release.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const key = KEY_ACTIONS[e.key];
      if (!key || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      act(key);
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.key === ' ') e.preventDefault();
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
    };
  }, [act]);

  const buttons = useMemo(
    () => ({
      pause: () => void api.readerCommand('toggle').catch(ignore),
      restart: () => void api.readerCommand('restart').catch(ignore),
      stop: () => void api.readerRequestStop().catch(ignore),
    }),
    [],
  );

  return { settings, lines, display, viewportRef, textRef, pointer, buttons };
}
