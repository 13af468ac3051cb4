// Dialogs, popovers and menus of the interface kit.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { Icon, type IconName } from './Icon';
import { cx } from './controls';
import { useOpenerFocus } from './focus';

export function Dialog({
  open,
  title,
  children,
  actions,
  onClose,
}: {
  open: boolean;
  title: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) d.showModal();
    if (!open && d.open) d.close();
  }, [open]);
  const backToOpener = useOpenerFocus(open);
  return (
    <dialog
      ref={ref}
      className="vk-dialog"
      onClose={backToOpener}
      onCancel={(e) => {
        // Escape only asks; the owner decides whether the dialog goes.
        e.preventDefault();
        onClose();
      }}
    >
      {open && (
        <>
          <h2 className="vk-dialog-title">{title}</h2>
          <div className="vk-dialog-body">{children}</div>
          {actions && <div className="vk-dialog-actions">{actions}</div>}
        </>
      )}
    </dialog>
  );
}

type Placement = 'below-end' | 'below-start' | 'above-start' | 'above-end';

// The gap a panel keeps from the window's edge, and the least it shrinks to.
const POPOVER_MARGIN = 8;
const POPOVER_MIN_HEIGHT = 120;

export function Popover({
  open,
  onClose,
  trigger,
  label,
  role = 'menu',
  placement = 'below-end',
  children,
}: {
  open: boolean;
  onClose: () => void;
  trigger: ReactNode;
  label: string;
  role?: 'menu' | 'dialog';
  placement?: Placement;
  children: ReactNode;
}) {
  const anchor = useRef<HTMLSpanElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  // Owners pass a fresh closure on every render; the focus must move only when the menu opens.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (anchor.current && !anchor.current.contains(e.target as Node)) closeRef.current();
    };
    document.addEventListener('pointerdown', onDown, true);
    if (role === 'menu') firstItem(panel.current)?.focus();
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [open, role]);

  // A panel taller than the room the window leaves below (or above) its trigger keeps to that room
  // and scrolls, so its last lines are never cut by the window's edge.
  useLayoutEffect(() => {
    const p = panel.current;
    if (!open || !p) return;
    const fit = () => {
      p.style.maxHeight = '';
      p.style.overflowY = '';
      const r = p.getBoundingClientRect();
      const room = placement.startsWith('below')
        ? window.innerHeight - r.top - POPOVER_MARGIN
        : r.bottom - POPOVER_MARGIN;
      if (r.height <= room) return;
      p.style.maxHeight = `${Math.max(room, POPOVER_MIN_HEIGHT)}px`;
      p.style.overflowY = 'auto';
    };
    fit();
    window.addEventListener('resize', fit);
    return () => window.removeEventListener('resize', fit);
  }, [open, placement]);

  // Listened to on the anchor: with no item to take the focus (a panel of text, a menu whose entries
  // are all disabled) the focus stays on the trigger, and Escape must still close.
  const onKeyDown = (e: KeyboardEvent<HTMLSpanElement>) => {
    if (!open) return;
    if (e.key === 'Escape') {
      // The menu takes the key, so a dialog behind it stays open.
      e.stopPropagation();
      e.preventDefault();
      closeRef.current();
      anchor.current?.querySelector<HTMLElement>('button')?.focus();
      return;
    }
    if (role !== 'menu') return;
    const items = menuItems(panel.current);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next = -1;
    if (e.key === 'ArrowDown') next = (at + 1) % items.length;
    else if (e.key === 'ArrowUp') next = at <= 0 ? items.length - 1 : at - 1;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = items.length - 1;
    if (next >= 0) {
      e.preventDefault();
      items[next]!.focus();
    }
  };

  return (
    <span className="vk-popover-anchor" ref={anchor} onKeyDown={onKeyDown}>
      {trigger}
      {open && (
        <div ref={panel} className={`vk-popover vk-popover-${placement}`} role={role} aria-label={label}>
          {children}
        </div>
      )}
    </span>
  );
}

export const Menu = Popover;

function menuItems(panel: HTMLElement | null): HTMLElement[] {
  if (!panel) return [];
  return [...panel.querySelectorAll<HTMLElement>('[role^="menuitem"]:not([aria-disabled="true"])')];
}

function firstItem(panel: HTMLElement | null): HTMLElement | undefined {
  return menuItems(panel)[0];
}

export function MenuItem({
  icon,
  end,
  checked,
  disabled,
  danger,
  onSelect,
  children,
}: {
  icon?: IconName;
  end?: ReactNode;
  checked?: boolean;
  disabled?: boolean;
  danger?: boolean;
  onSelect: () => void;
  children: ReactNode;
}) {
  const radio = checked !== undefined;
  return (
    <button
      type="button"
      role={radio ? 'menuitemradio' : 'menuitem'}
      aria-checked={radio ? checked : undefined}
      aria-disabled={disabled || undefined}
      tabIndex={-1}
      className={cx('vk-menu-item', danger && 'is-danger')}
      onClick={() => !disabled && onSelect()}
    >
      {radio ? <span className="vk-menu-check">{checked && <Icon name="check" />}</span> : icon && <Icon name={icon} />}
      <span className="vk-menu-text">{children}</span>
      {end && <span className="vk-menu-end">{end}</span>}
    </button>
  );
}

export function MenuLabel({ children }: { children: ReactNode }) {
  return <div className="vk-menu-label">{children}</div>;
}

export function MenuSeparator() {
  return <hr className="vk-menu-sep" />;
}
