// Window shell pieces and page structure of the interface kit.
import { useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { Icon, type IconName } from './Icon';
import { cx } from './controls';
import { tipProps } from './tooltip';

// The attribute the shell looks for to move a frameless window.
export const DRAG_ATTR = { 'data-vq-drag-region': '' } as const;

export function TitleBar({
  start,
  end,
  controls,
  onDragStart,
}: {
  start?: ReactNode;
  end?: ReactNode;
  controls?: ReactNode;
  onDragStart?: () => void;
}) {
  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button === 0 && e.target === e.currentTarget) onDragStart?.();
  };
  return (
    <header className="vk-titlebar">
      {start && <div className="vk-titlebar-start">{start}</div>}
      <div className="vk-titlebar-drag" {...DRAG_ATTR} onMouseDown={onMouseDown} />
      {end && <div className="vk-titlebar-end">{end}</div>}
      {controls && (
        <>
          <span className="vk-titlebar-sep" aria-hidden="true" />
          {controls}
        </>
      )}
    </header>
  );
}

export interface WindowControlLabels {
  minimize: string;
  maximize: string;
  restore: string;
  close: string;
}

// The labels from the `frame` texts; close says the program stays running only when a tray that
// is on screen keeps it.
export function windowControlLabels(t: (key: string) => string, keepInTray: boolean): WindowControlLabels {
  return {
    minimize: t('frame.minimize'),
    maximize: t('frame.maximize'),
    restore: t('frame.restore'),
    close: keepInTray ? t('frame.closeToTray') : t('frame.close'),
  };
}

export function WindowControls({
  labels,
  maximized,
  maximizeHover,
  onMinimize,
  onToggleMaximize,
  onClose,
}: {
  labels: WindowControlLabels;
  maximized: boolean;
  maximizeHover: { enter: () => void; cancel: () => void };
  onMinimize: () => void;
  onToggleMaximize: () => void;
  onClose: () => void;
}) {
  const maxLabel = maximized ? labels.restore : labels.maximize;
  return (
    <div className="vk-wincontrols">
      <button
        type="button"
        className="vk-winbtn"
        aria-label={labels.minimize}
        {...tipProps(labels.minimize, labels.minimize)}
        onClick={onMinimize}
      >
        <Icon name="minus" />
      </button>
      <button
        type="button"
        className="vk-winbtn"
        aria-label={maxLabel}
        {...tipProps(maxLabel, maxLabel)}
        onMouseEnter={maximizeHover.enter}
        onMouseLeave={maximizeHover.cancel}
        onClick={() => {
          maximizeHover.cancel();
          onToggleMaximize();
        }}
      >
        <Icon name={maximized ? 'copy' : 'square'} />
      </button>
      <button
        type="button"
        className="vk-winbtn vk-winbtn-close"
        aria-label={labels.close}
        {...tipProps(labels.close, labels.close)}
        onClick={onClose}
      >
        <Icon name="x" />
      </button>
    </div>
  );
}

export interface SidebarItem<Id extends string> {
  id: Id;
  label: string;
  icon: IconName;
}

export function WindowSidebar<Id extends string>({
  brand,
  navLabel,
  items,
  current,
  onSelect,
  collapsed,
  footer,
}: {
  brand: ReactNode;
  navLabel: string;
  items: SidebarItem<Id>[];
  current: Id | null;
  onSelect: (id: Id) => void;
  collapsed: boolean;
  footer?: ReactNode;
}) {
  return (
    <aside className={cx('vk-sidebar', collapsed && 'is-collapsed')}>
      <div className="vk-sidebar-brand">{brand}</div>
      <nav className="vk-sidebar-nav" aria-label={navLabel}>
        {items.map((it) => (
          <button
            key={it.id}
            type="button"
            className={cx('vk-nav-item', it.id === current && 'is-current')}
            aria-current={it.id === current ? 'page' : undefined}
            data-tour={`nav-${it.id}`}
            {...tipProps(collapsed ? it.label : undefined, it.label)}
            aria-label={collapsed ? it.label : undefined}
            onClick={() => onSelect(it.id)}
          >
            <Icon name={it.icon} size={20} />
            {!collapsed && <span>{it.label}</span>}
          </button>
        ))}
      </nav>
      {footer && <div className="vk-sidebar-footer">{footer}</div>}
    </aside>
  );
}

export function WindowBody({
  sidebar,
  banner,
  children,
}: {
  sidebar: ReactNode;
  banner?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="vk-body">
      {sidebar}
      <div className="vk-body-main">
        {banner}
        <main className="vk-content">{children}</main>
      </div>
    </div>
  );
}

export function Page({
  title,
  action,
  hidden,
  className,
  children,
}: {
  title: ReactNode;
  action?: ReactNode;
  hidden?: boolean;
  className?: string;
  children: ReactNode;
}) {
  return (
    <section className={cx('vk-page', className)} hidden={hidden}>
      <div className="vk-page-head">
        <h1>{title}</h1>
        {action}
      </div>
      {children}
    </section>
  );
}

export function SectionBlock({
  title,
  description,
  action,
  children,
}: {
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="vk-section">
      <div className="vk-section-head">
        <h2>{title}</h2>
        {action}
      </div>
      {description && <p className="vk-muted">{description}</p>}
      {children}
    </section>
  );
}

export function Card({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={cx('vk-card', className)}>{children}</div>;
}

export function List({ label, children }: { label?: string; children: ReactNode }) {
  return (
    <ul className="vk-list" aria-label={label}>
      {children}
    </ul>
  );
}

export function ListRow({
  icon,
  title,
  meta,
  selected,
  onSelect,
  actions,
}: {
  icon?: IconName;
  title: ReactNode;
  meta?: ReactNode;
  selected?: boolean;
  onSelect?: () => void;
  actions?: ReactNode;
}) {
  const body = (
    <>
      {icon && <Icon name={icon} size={20} />}
      <span className="vk-row-text">
        <span className="vk-row-title">{title}</span>
        {meta && <span className="vk-row-help">{meta}</span>}
      </span>
    </>
  );
  return (
    <li className={cx('vk-list-row', selected && 'is-selected')}>
      {onSelect ? (
        <button type="button" className="vk-list-select" onClick={onSelect}>
          {body}
        </button>
      ) : (
        <div className="vk-list-main">{body}</div>
      )}
      {actions && <div className="vk-list-actions">{actions}</div>}
    </li>
  );
}

export function Cluster({ children }: { children: ReactNode }) {
  return <div className="vk-cluster">{children}</div>;
}

export function SettingsCard({ highlight, children }: { highlight?: boolean; children: ReactNode }) {
  return <div className={cx('vk-scard', highlight && 'is-key')}>{children}</div>;
}

export function SettingsGroup({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <section className="vk-sgroup">
      <h3 className="vk-sgroup-title">{title}</h3>
      {children}
    </section>
  );
}

export function SettingsRow({
  title,
  help,
  icon,
  info,
  titleId,
  stacked,
  children,
}: {
  title: ReactNode;
  help?: ReactNode;
  icon?: IconName;
  info?: ReactNode;
  titleId?: string;
  stacked?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className={cx('vk-srow', stacked && 'is-stacked')}>
      <div className="vk-row-text">
        <span className="vk-row-title" id={titleId}>
          {icon && <Icon name={icon} />}
          {title}
          {info}
        </span>
        {help && <span className="vk-row-help">{help}</span>}
      </div>
      {children && <div className="vk-srow-control">{children}</div>}
    </div>
  );
}

export interface TabSpec<V extends string> {
  value: V;
  label: ReactNode;
  icon?: IconName;
  count?: number;
}

export function Tabs<V extends string>({
  label,
  value,
  tabs,
  onChange,
  panel,
}: {
  label: string;
  value: V;
  tabs: TabSpec<V>[];
  onChange: (v: V) => void;
  panel: ReactNode;
}) {
  const list = useRef<HTMLDivElement>(null);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = tabs.findIndex((t) => t.value === value);
    let next = -1;
    if (e.key === 'ArrowRight') next = (at + 1) % tabs.length;
    else if (e.key === 'ArrowLeft') next = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = tabs.length - 1;
    if (next < 0) return;
    e.preventDefault();
    onChange(tabs[next]!.value);
    list.current?.querySelectorAll<HTMLElement>('[role="tab"]')[next]?.focus();
  };
  return (
    <div className="vk-tabs">
      <div className="vk-tablist" role="tablist" aria-label={label} ref={list} onKeyDown={onKeyDown}>
        {tabs.map((t) => (
          <button
            key={t.value}
            type="button"
            role="tab"
            aria-selected={t.value === value}
            tabIndex={t.value === value ? 0 : -1}
            className={cx('vk-tab', t.value === value && 'is-on')}
            onClick={() => onChange(t.value)}
          >
            {t.icon && <Icon name={t.icon} />}
            {t.label}
            {t.count !== undefined && <span className="vk-tab-count">{t.count}</span>}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="vk-tabpanel">
        {panel}
      </div>
    </div>
  );
}
