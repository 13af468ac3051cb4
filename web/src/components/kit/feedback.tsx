// Status pieces of the interface kit: alerts, badges, progress, meters, notes and tips.
import { useState, type ReactNode } from 'react';
import { Icon, type IconName } from './Icon';
import { cx } from './controls';
import { tipProps } from './tooltip';

export type Tone = 'info' | 'success' | 'warning' | 'danger' | 'privacy';
const TONE_ICON: Record<Tone, IconName> = {
  info: 'info',
  success: 'circle-check',
  warning: 'triangle-alert',
  danger: 'circle-alert',
  privacy: 'lock',
};

export function Spinner() {
  return <span className="vk-spinner" aria-hidden="true" />;
}

export function Alert({
  tone = 'info',
  title,
  body,
  actions,
  busy,
  children,
}: {
  tone?: Tone;
  title?: ReactNode;
  body?: ReactNode;
  actions?: ReactNode;
  busy?: boolean;
  children?: ReactNode;
}) {
  const urgent = tone === 'danger' || tone === 'warning';
  return (
    <div className={`vk-alert vk-alert-${tone}`} role={urgent ? 'alert' : 'status'}>
      <span className="vk-alert-icon">{busy ? <Spinner /> : <Icon name={TONE_ICON[tone]} size={20} />}</span>
      <div className="vk-alert-text">
        {title && <p className="vk-alert-title">{title}</p>}
        {body && <p className="vk-alert-body">{body}</p>}
        {children}
      </div>
      {actions && <div className="vk-alert-actions">{actions}</div>}
    </div>
  );
}

export function Badge({ tone = 'neutral', text, title }: { tone?: string; text: ReactNode; title?: string }) {
  return (
    <span className={`vk-badge vk-badge-${tone}`} {...tipProps(title)}>
      {text}
    </span>
  );
}

export function BetaBadge({ text, title }: { text: string; title?: string }) {
  return <Badge tone="beta" text={text} title={title} />;
}

export function progressPercent(value: number, total: number): number {
  if (!(Number.isFinite(total) && total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((value / total) * 100)));
}

export function Progress({
  value,
  total,
  label,
  meta,
}: {
  value: number;
  total: number;
  label: string;
  meta?: ReactNode;
}) {
  const pct = progressPercent(value, total);
  return (
    <div className="vk-progress">
      <progress max={100} value={pct} aria-label={label} />
      <div className="vk-progress-foot">
        <span>{meta}</span>
        <span>{pct}%</span>
      </div>
    </div>
  );
}

export function EmptyState({
  icon,
  title,
  text,
  action,
}: {
  icon: IconName;
  title: ReactNode;
  text?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className="vk-empty">
      <Icon name={icon} size={20} />
      <h3>{title}</h3>
      {text && <p>{text}</p>}
      {action}
    </div>
  );
}

export function meterValue(percent: number): number {
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, Math.round(percent))) : 0;
}

export function LevelMeter({ percent, speaking, label }: { percent: number; speaking: boolean; label: string }) {
  return (
    <meter
      className={cx('vk-meter', speaking && 'is-speaking')}
      min={0}
      max={100}
      value={meterValue(percent)}
      aria-label={label}
    />
  );
}

export function VoiceState({ state, label }: { state: string; label: string }) {
  return (
    <span className={`vk-voice vk-voice-${state}`} role="img" aria-label={label}>
      {state === 'nosignal' ? (
        <Icon name="mic-off" />
      ) : (
        <span className="vk-voice-bars" aria-hidden="true">
          <i />
          <i />
          <i />
          <i />
        </span>
      )}
    </span>
  );
}

export function FixedNote({ icon, text }: { icon: IconName; text: ReactNode }) {
  return (
    <p className="vk-note">
      <Icon name={icon} />
      {text}
    </p>
  );
}

export function InfoTip({ label, text, icon = 'info' }: { label: string; text: ReactNode; icon?: IconName }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="vk-infotip" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)}>
      <button
        type="button"
        className="vk-infotip-btn"
        aria-label={label}
        aria-expanded={open}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        // The pointer that clicks has already opened the tip by hovering and focusing it, so a
        // toggle here would hide it again; leaving, blurring or Escape closes it.
        onClick={() => setOpen(true)}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && open) {
            e.stopPropagation();
            e.preventDefault();
            setOpen(false);
          }
        }}
      >
        <Icon name={icon} />
      </button>
      {open && (
        <span className="vk-infotip-text" role="tooltip">
          {text}
        </span>
      )}
    </span>
  );
}
