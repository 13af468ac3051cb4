// Buttons and form controls of the interface kit. Presentational: no state of the application.
import {
  useId,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type KeyboardEvent,
  type ReactNode,
  type Ref,
  type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from 'react';
import { Icon, type IconName } from './Icon';
import { tipProps } from './tooltip';

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');

type Variant = 'secondary' | 'primary' | 'ghost' | 'danger' | 'dangerQuiet';
const VARIANT_CLASS: Record<Variant, string | null> = {
  secondary: null,
  primary: 'vk-btn-primary',
  ghost: 'vk-btn-ghost',
  danger: 'vk-btn-danger',
  dangerQuiet: 'vk-btn-danger-quiet',
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  ref?: Ref<HTMLButtonElement>;
  variant?: Variant;
  small?: boolean;
  block?: boolean;
  icon?: IconName;
}

// `title` is shown as the page's own tooltip, never the webview's.
export function Button({
  variant = 'secondary',
  small,
  block,
  icon,
  type = 'button',
  className,
  title,
  children,
  ...rest
}: ButtonProps) {
  return (
    <button
      type={type}
      className={cx('vk-btn', VARIANT_CLASS[variant], small && 'vk-btn-sm', block && 'vk-btn-block', className)}
      {...tipProps(title)}
      {...rest}
    >
      {icon && <Icon name={icon} />}
      {children}
    </button>
  );
}

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
  icon: IconName;
  label: string;
  pressed?: boolean;
}

export function IconButton({ icon, label, pressed, className, type = 'button', title, ...rest }: IconButtonProps) {
  return (
    <button
      type={type}
      className={cx('vk-iconbtn', className)}
      aria-label={label}
      {...tipProps(title ?? label, label)}
      aria-pressed={pressed}
      {...rest}
    >
      <Icon name={icon} size={20} />
    </button>
  );
}

export interface FieldControl {
  id: string;
  describedBy: string | undefined;
  invalid: boolean;
}

export function Field({
  label,
  help,
  error,
  children,
}: {
  label: ReactNode;
  help?: ReactNode;
  error?: ReactNode;
  children: (c: FieldControl) => ReactNode;
}) {
  const id = useId();
  const noteId = `${id}-note`;
  const note = error ?? help;
  return (
    <div className="vk-field">
      <label className="vk-field-label" htmlFor={id}>
        {label}
      </label>
      {children({ id, describedBy: note ? noteId : undefined, invalid: Boolean(error) })}
      {error ? (
        <p id={noteId} className="vk-field-error" role="alert">
          <Icon name="circle-alert" />
          {error}
        </p>
      ) : help ? (
        <p id={noteId} className="vk-field-help">
          {help}
        </p>
      ) : null}
    </div>
  );
}

interface InputLook {
  invalid?: boolean;
  small?: boolean;
}

export function TextInput({
  invalid,
  small,
  className,
  ...rest
}: InputHTMLAttributes<HTMLInputElement> & InputLook & { ref?: Ref<HTMLInputElement> }) {
  return (
    <input
      className={cx('vk-input', small && 'vk-input-sm', invalid && 'is-invalid', className)}
      aria-invalid={invalid || undefined}
      {...rest}
    />
  );
}

export function TextArea({
  invalid,
  small,
  className,
  ...rest
}: TextareaHTMLAttributes<HTMLTextAreaElement> & InputLook) {
  return (
    <textarea
      className={cx('vk-input', small && 'vk-input-sm', invalid && 'is-invalid', className)}
      aria-invalid={invalid || undefined}
      {...rest}
    />
  );
}

export function Select({
  invalid,
  small,
  className,
  children,
  ...rest
}: SelectHTMLAttributes<HTMLSelectElement> & InputLook) {
  return (
    <span className="vk-select">
      <select
        className={cx('vk-input', small && 'vk-input-sm', invalid && 'is-invalid', className)}
        aria-invalid={invalid || undefined}
        {...rest}
      >
        {children}
      </select>
      <Icon name="chevron-down" className="vk-select-chevron" />
    </span>
  );
}

export function SearchField({ className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return (
    <span className={cx('vk-search', className)}>
      <Icon name="search" />
      <input type="search" className="vk-input" {...rest} />
    </span>
  );
}

export function Switch({
  checked,
  label,
  disabled,
  onChange,
}: {
  checked: boolean;
  label: string;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={cx('vk-switch', checked && 'is-on')}
      onClick={() => onChange(!checked)}
    >
      <span className="vk-switch-thumb" />
    </button>
  );
}

export function ToggleRow({
  checked,
  label,
  help,
  disabled,
  onChange,
}: {
  checked: boolean;
  label: ReactNode;
  help?: ReactNode;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  const id = useId();
  return (
    <div className={cx('vk-toggle-row', disabled && 'is-disabled')} onClick={() => !disabled && onChange(!checked)}>
      <div className="vk-row-text">
        <span id={id} className="vk-row-title">
          {label}
        </span>
        {help && <span className="vk-row-help">{help}</span>}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-labelledby={id}
        disabled={disabled}
        className={cx('vk-switch', checked && 'is-on')}
        onClick={(e) => {
          e.stopPropagation();
          onChange(!checked);
        }}
      >
        <span className="vk-switch-thumb" />
      </button>
    </div>
  );
}

export function CheckRow({
  checked,
  label,
  help,
  disabled,
  onChange,
}: {
  checked: boolean;
  label: ReactNode;
  help?: ReactNode;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  const id = useId();
  return (
    <label className={cx('vk-check-row', disabled && 'is-disabled')} htmlFor={id}>
      <span className="vk-check">
        <input
          id={id}
          type="checkbox"
          checked={checked}
          disabled={disabled}
          onChange={(e) => onChange(e.target.checked)}
        />
        <Icon name="check" className="vk-check-mark" />
      </span>
      <span className="vk-row-text">
        <span className="vk-row-title">{label}</span>
        {help && <span className="vk-row-help">{help}</span>}
      </span>
    </label>
  );
}

export interface Option<V extends string> {
  value: V;
  label: ReactNode;
}

// Radio groups move and choose with the arrow keys (Home and End too); only the chosen radio is a
// tab stop, as for native radio buttons. A group inside a list whose Up and Down move between
// groups takes Left and Right only.
export function radioKeys<V extends string>(
  values: readonly V[],
  value: V,
  onChange: (v: V) => void,
  { upDown = true } = {},
) {
  return (e: KeyboardEvent<HTMLElement>) => {
    const at = Math.max(0, values.indexOf(value));
    let next = -1;
    if (e.key === 'ArrowRight' || (upDown && e.key === 'ArrowDown')) next = (at + 1) % values.length;
    else if (e.key === 'ArrowLeft' || (upDown && e.key === 'ArrowUp')) next = (at - 1 + values.length) % values.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = values.length - 1;
    if (next < 0 || values.length === 0) return;
    e.preventDefault();
    e.currentTarget.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
    if (values[next] !== value) onChange(values[next]!);
  };
}

export function radioTabIndex<V extends string>(values: readonly V[], value: V, v: V): number {
  return v === value || (!values.includes(value) && v === values[0]) ? 0 : -1;
}

export function Segmented<V extends string>({
  value,
  options,
  label,
  onChange,
}: {
  value: V;
  options: Option<V>[];
  label: string;
  onChange: (v: V) => void;
}) {
  return (
    <div
      className="vk-seg"
      role="radiogroup"
      aria-label={label}
      onKeyDown={radioKeys(
        options.map((o) => o.value),
        value,
        onChange,
      )}
    >
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          tabIndex={radioTabIndex(
            options.map((x) => x.value),
            value,
            o.value,
          )}
          className={cx('vk-seg-item', o.value === value && 'is-on')}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Choices<V extends string>({
  value,
  options,
  label,
  onChange,
}: {
  value: V;
  options: (Option<V> & { badge?: ReactNode; hint?: ReactNode })[];
  label: string;
  onChange: (v: V) => void;
}) {
  return (
    <div
      className="vk-choices"
      role="radiogroup"
      aria-label={label}
      onKeyDown={radioKeys(
        options.map((o) => o.value),
        value,
        onChange,
      )}
    >
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          tabIndex={radioTabIndex(
            options.map((x) => x.value),
            value,
            o.value,
          )}
          className={cx('vk-choice', o.value === value && 'is-on')}
          onClick={() => onChange(o.value)}
        >
          <span className="vk-choice-dot" />
          <span className="vk-choice-text">
            <span className="vk-choice-label">
              {o.label}
              {o.badge && <span className="vk-badge">{o.badge}</span>}
            </span>
            {o.hint && <span className="vk-choice-hint">{o.hint}</span>}
          </span>
        </button>
      ))}
    </div>
  );
}

export function Kbd({ text }: { text: string }) {
  return <kbd className="vk-kbd">{text}</kbd>;
}

// The rich-text tags of the catalog's messages, for `t.rich`.
export const RICH_TAGS = {
  kbd: (chunks: ReactNode) => <kbd className="vk-kbd">{chunks}</kbd>,
  strong: (chunks: ReactNode) => <strong>{chunks}</strong>,
  mark: (chunks: ReactNode) => <mark>{chunks}</mark>,
  bold: (chunks: ReactNode) => <b>{chunks}</b>,
} as const;

export { cx };
