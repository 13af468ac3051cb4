// The reader window's view: the script moving past the reading line, with countdown, timer, status
// line and the pause, restart and stop buttons.
import { memo } from 'react';
import { useFormatter, useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import type { ScriptLine } from '../../lib/readerLines';
import { MOTION, type ReaderStatus } from '../../lib/readerMotion';
import { useReader, type ReaderDisplay } from '../../state/useReader';
import { DRAG_ATTR, Icon, VoiceState, tipProps, type IconName } from '../kit';
import './reader.css';

const STATUS_KEY: Record<ReaderStatus, string> = {
  ended: 'reading.ended',
  held: 'reading.held',
  heldHover: 'reading.heldHover',
  paused: 'reading.paused',
  hoverPaused: 'reading.hoverPaused',
  nosignal: 'reading.nosignal',
  waiting: 'reading.waiting',
  improvising: 'reading.improvising',
};

// Rendered again only when the script changes; frames move it by a transform.
const ReaderLines = memo(function ReaderLines({ lines }: { lines: readonly ScriptLine[] }) {
  return (
    <>
      {lines.map((l, i) => {
        if (l.kind === 'blank') return <div key={i} className="qx-reader-blank" />;
        if (l.kind === 'heading') {
          return (
            <div key={i} className="qx-reader-line qx-reader-heading">
              {l.text}
            </div>
          );
        }
        return (
          <div key={i} className="qx-reader-line">
            {l.runs.map((r, j) => (r.bold ? <strong key={j}>{r.text}</strong> : r.text))}
          </div>
        );
      })}
    </>
  );
});

function StatusLine({ display, hybrid }: { display: ReaderDisplay; hybrid: boolean }) {
  const t = useTranslations(NS_APP);
  const format = useFormatter();
  const { status } = display;
  const voice = status === null ? 'speaking' : status === 'nosignal' ? 'nosignal' : 'paused';
  const label = status !== null ? t(STATUS_KEY[status]) : hybrid ? t('reading.following') : t('reading.scrolling');
  const parts: string[] = [];
  if (display.sections >= 2) {
    parts.push(t('reading.sectionOf', { current: display.section, total: display.sections }));
  }
  if (!hybrid) {
    const factor = format.number(display.factor, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    parts.push(t('reading.speedFactor', { factor }));
  }
  return (
    <div className="qx-reader-status" role="status">
      <VoiceState state={voice} label={label} />
      <span className="qx-reader-status-text">{label}</span>
      {status === 'nosignal' && <span className="qx-reader-hint">{t('reading.noSignalHint')}</span>}
      {parts.length > 0 && <span className="qx-reader-counter">{parts.join(' · ')}</span>}
    </div>
  );
}

function ControlButton({ icon, label, onClick }: { icon: IconName; label: string; onClick: () => void }) {
  return (
    <button type="button" className="qx-reader-btn" aria-label={label} {...tipProps(label, label)} onClick={onClick}>
      <Icon name={icon} />
    </button>
  );
}

export function ReaderView() {
  const t = useTranslations(NS_APP);
  const r = useReader();
  const { settings, display } = r;
  const band = settings.fontPx * MOTION.lineHeight;
  const timerLabel = t(settings.timerMode === 'limit' ? 'reading.timerRemaining' : 'reading.timerElapsed');
  return (
    <div className={`qx-reader qx-reader-${settings.mode}`}>
      <h1 className="qx-visually-hidden">{t('title')}</h1>
      <div className="qx-reader-drag" {...DRAG_ATTR} />
      <div
        ref={r.viewportRef}
        className="qx-reader-area"
        role="button"
        tabIndex={0}
        aria-pressed={display.held}
        aria-label={t('reading.pause')}
        {...r.pointer}
      >
        {settings.highlightLine && (
          <div className="qx-reader-band" style={{ height: `${band}px` }} aria-hidden="true" />
        )}
        <div
          ref={r.textRef}
          className="qx-reader-text"
          style={{
            fontSize: `${settings.fontPx}px`,
            color: settings.color,
            width: `${settings.lineWidthPct}%`,
          }}
        >
          <ReaderLines lines={r.lines} />
        </div>
        {display.countdown !== null && (
          <div className="qx-reader-countdown" aria-live="polite">
            {display.countdown}
          </div>
        )}
      </div>
      <div className="qx-reader-top">
        {display.started && <StatusLine display={display} hybrid={settings.scrollMode === 'hybrid'} />}
        <span
          className={`qx-reader-timer${display.over ? ' is-over' : ''}`}
          role="timer"
          aria-label={timerLabel}
          {...tipProps(timerLabel, timerLabel)}
        >
          {display.timer}
        </span>
        <div className="qx-reader-buttons">
          <ControlButton icon="pause" label={t('reading.pause')} onClick={r.buttons.pause} />
          <ControlButton icon="rotate-ccw" label={t('reading.restart')} onClick={r.buttons.restart} />
          <ControlButton icon="square" label={t('reading.stop')} onClick={r.buttons.stop} />
        </div>
      </div>
    </div>
  );
}
