// The bell of the main window's title bar: the unread count and the panel of notices.
import { useRef } from 'react';
import { useFormatter, useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import { badgeText, unreadCount, type Notice } from '../../lib/notices';
import { Button, Icon, Popover, tipProps, type IconName } from '../kit';
import './notices.css';

const SOURCE_ICON: Record<Notice['source'], { icon: IconName; tone?: 'accent' | 'warning' }> = {
  update: { icon: 'download', tone: 'accent' },
  reply: { icon: 'message-square' },
  survey: { icon: 'sparkles', tone: 'accent' },
  download: { icon: 'circle-check' },
  server: { icon: 'download', tone: 'accent' },
};

const KIND_ICON: Record<string, { icon: IconName; tone?: 'accent' | 'warning' }> = {
  news: { icon: 'sparkles', tone: 'accent' },
  maintenance: { icon: 'triangle-alert', tone: 'warning' },
  important: { icon: 'circle-alert', tone: 'warning' },
};

function iconOf(n: Notice) {
  if (n.source === 'server') return KIND_ICON[n.serverKind ?? ''] ?? SOURCE_ICON.update;
  return SOURCE_ICON[n.source];
}

export interface NoticesBellProps {
  open: boolean;
  onToggle: () => void;
  onClose: () => void;
  notices: Notice[];
  read: string[];
  markRead: (ids: string[]) => void;
  onOpen: (n: Notice) => void;
  onPreferences: () => void;
  // The display name of a model id, for download notices.
  modelName: (id: string) => string;
}

export function NoticesBell({
  open,
  onToggle,
  onClose,
  notices,
  read,
  markRead,
  onOpen,
  onPreferences,
  modelName,
}: NoticesBellProps) {
  const t = useTranslations(NS_APP);
  const format = useFormatter();
  const unread = unreadCount(notices, read);
  const readSet = new Set(read);
  const label = unread > 0 ? t('notices.bellUnread', { count: unread }) : t('notices.title');
  const now = Date.now();
  // Marking read takes its button away: the panel's heading keeps the focus inside the panel.
  const heading = useRef<HTMLHeadingElement>(null);
  const markReadHere = (ids: string[]) => {
    heading.current?.focus();
    markRead(ids);
  };

  const texts = (n: Notice): { name: string; text: string } => {
    if (n.source === 'server') return { name: n.title ?? '', text: n.body ?? '' };
    const subject = n.source === 'download' ? modelName(n.subject ?? '') : (n.subject ?? '');
    return { name: t(`notices.${n.source}.title`, { subject }), text: t(`notices.${n.source}.body`, { subject }) };
  };
  const hasAction = (n: Notice) => n.source !== 'download' && (n.source !== 'server' || !!n.link);

  return (
    <Popover
      open={open}
      onClose={onClose}
      role="dialog"
      label={t('notices.title')}
      trigger={
        <button
          type="button"
          className="vk-iconbtn qx-bell"
          aria-label={label}
          {...tipProps(label, label)}
          aria-haspopup="dialog"
          aria-expanded={open}
          onClick={onToggle}
        >
          <Icon name="bell" size={20} />
          {unread > 0 && (
            <span className="qx-bell-badge" aria-hidden="true">
              {badgeText(unread)}
            </span>
          )}
        </button>
      }
    >
      <div className="qx-notices">
        <div className="qx-notices-head">
          <h2 tabIndex={-1} ref={heading}>
            {t('notices.title')}
          </h2>
          {unread > 0 && (
            <Button small variant="ghost" onClick={() => markReadHere(notices.map((n) => n.id))}>
              {t('notices.markAll')}
            </Button>
          )}
        </div>
        {notices.length === 0 ? (
          <p className="qx-notices-empty">{t('notices.empty')}</p>
        ) : (
          <ul className="qx-notices-list">
            {notices.map((n) => {
              const { icon, tone } = iconOf(n);
              const { name, text } = texts(n);
              const isUnread = !readSet.has(n.id);
              return (
                <li
                  key={n.id}
                  className={`qx-notice${isUnread ? ' is-unread' : ''}`}
                  data-source={n.source}
                  data-id={n.id}
                >
                  <span className={`qx-notice-icon${tone ? ` is-${tone}` : ''}`}>
                    <Icon name={icon} />
                  </span>
                  <div className="qx-notice-main">
                    <div className="qx-notice-name">
                      {isUnread && <span className="qx-notice-dot" aria-label={t('notices.unread')} />}
                      <strong>{name}</strong>
                      {n.source === 'server' && (
                        <span className="vk-badge qx-notice-from">{t('notices.fromPellandor')}</span>
                      )}
                    </div>
                    <p className="qx-notice-text">{text}</p>
                    <div className="qx-notice-foot">
                      <span className="qx-notice-time">{n.at > 0 ? format.relativeTime(n.at, now) : ''}</span>
                      {hasAction(n) ? (
                        <Button
                          small
                          onClick={() => {
                            markRead([n.id]);
                            onClose();
                            onOpen(n);
                          }}
                        >
                          {t(`notices.${n.source}.action`)}
                        </Button>
                      ) : (
                        isUnread && (
                          <Button small variant="ghost" onClick={() => markReadHere([n.id])}>
                            {t('notices.markRead')}
                          </Button>
                        )
                      )}
                    </div>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
        <div className="qx-notices-foot">
          <Icon name="lock" />
          <span>{t('notices.privacy')}</span>
          <Button
            small
            variant="ghost"
            onClick={() => {
              onClose();
              onPreferences();
            }}
          >
            {t('notices.preferences')}
          </Button>
        </div>
      </div>
    </Popover>
  );
}
