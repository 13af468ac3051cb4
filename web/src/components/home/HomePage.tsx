// The home page: greeting, the reading activity of the last 14 days, counters, quick actions and
// the recent scripts.
import { useEffect, useMemo, useState } from 'react';
import { useFormatter, useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { displayAccelerator } from '../../lib/accelerators';
import { activity, dayDate, hoursMinutes, readTarget, recentScripts } from '../../lib/activity';
import { NS_APP } from '../../lib/catalog';
import type { Locale, Profile, ReadingStats, ScriptSummary } from '../../lib/types';
import { Button, Icon, IconButton, List, ListRow, Menu, MenuItem, MenuSeparator } from '../kit';

const EMPTY_STATS: ReadingStats = { words: 0, seconds: 0, sessions: 0, streakDays: 0, recent: [] };

export interface HomePageProps {
  locale: Locale;
  profiles: Profile[];
  active: Profile;
  scripts: ScriptSummary[];
  readScriptId: number | null;
  // False while the system refuses the reading shortcuts: the start key is then not offered.
  shortcutsActive: boolean;
  onUseProfile: (id: number) => void;
  onReadNow: (id: number | null) => void;
  onOpenScripts: () => void;
  onOpenCalibration: () => void;
  onManageProfiles: () => void;
}

export function HomePage(props: HomePageProps) {
  const t = useTranslations(NS_APP);
  const format = useFormatter();
  const [stats, setStats] = useState<ReadingStats>(EMPTY_STATS);
  const [drawnAt] = useState(() => Date.now());

  useEffect(() => {
    let live = true;
    api.statsGet().then(
      (s) => live && setStats(s),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const act = useMemo(() => activity(stats.recent), [stats.recent]);
  const recent = recentScripts(props.scripts);
  const target = readTarget(props.scripts, props.readScriptId);
  const duration = (secs: number) => {
    const hm = hoursMinutes(secs);
    return hm.hours > 0 ? t('home.hoursMinutes', hm) : t('home.minutes', { minutes: hm.minutes });
  };
  const utc = (day: number, opts: Pick<Intl.DateTimeFormatOptions, 'weekday' | 'day' | 'month'>) =>
    format.dateTime(dayDate(day), { ...opts, timeZone: 'UTC' });
  const calibration = props.active.data.calibration;

  return (
    <section className="vk-page qx-home">
      <div className="qx-home-head">
        <div>
          <h1>{t('home.greeting')}</h1>
          <p className="vk-muted">{t('home.lead')}</p>
        </div>
        <ProfilePill
          profiles={props.profiles}
          active={props.active}
          onUse={props.onUseProfile}
          onManage={props.onManageProfiles}
        />
      </div>

      <div className="qx-home-hero">
        <section className="vk-card qx-activity" aria-labelledby="qx-activity-title">
          <p className="qx-overline" id="qx-activity-title">
            {t('home.activityTitle')}
          </p>
          <p className="qx-activity-total">
            <strong>{duration(act.totalSeconds)}</strong> {t('home.activityTotal')}
          </p>
          {act.activeDays > 0 && <p className="vk-muted">{t('home.activityDays', { count: act.activeDays })}</p>}
          <p className="qx-visually-hidden">
            {t('home.activityChart', { total: duration(act.totalSeconds), count: act.activeDays })}
          </p>
          <ul className="qx-visually-hidden">
            {act.bars.map((b) => (
              <li key={b.day}>
                {t('home.activityBar', {
                  date: utc(b.day, { weekday: 'long', day: 'numeric', month: 'long' }),
                  minutes: b.minutes,
                })}
              </li>
            ))}
          </ul>
          <div className="qx-chart" aria-hidden="true">
            {act.peakSeconds > 0 && (
              <span className="qx-chart-peak">{t('home.minutes', { minutes: act.peakMinutes })}</span>
            )}
            <div className="qx-chart-cols">
              {act.bars.map((b) => (
                <div
                  key={b.day}
                  className={b.today ? 'qx-chart-col is-today' : 'qx-chart-col'}
                  title={t('home.activityBar', {
                    date: utc(b.day, { weekday: 'short', day: 'numeric', month: 'short' }),
                    minutes: b.minutes,
                  })}
                  data-day={b.day}
                >
                  <div className="qx-chart-track">
                    <div className="qx-chart-bar" data-height={b.heightPct} style={{ height: `${b.heightPct}%` }} />
                  </div>
                  <span className="qx-chart-day">{utc(b.day, { weekday: 'narrow' })}</span>
                </div>
              ))}
            </div>
          </div>
          {act.activeDays === 0 && <p className="vk-muted qx-activity-empty">{t('home.activityEmpty')}</p>}
        </section>

        <section className="vk-card qx-counters" aria-label={t('home.statsLabel')}>
          <div className="qx-counter">
            <strong>{format.number(stats.words)}</strong>
            <span>{t('home.statWords', { count: stats.words })}</span>
          </div>
          <div className="qx-counter">
            <strong>{duration(stats.seconds)}</strong>
            <span>{t('home.statTime')}</span>
          </div>
          <div className="qx-counter">
            <strong>{format.number(stats.streakDays)}</strong>
            <span>{t('home.statStreak', { count: stats.streakDays })}</span>
          </div>
          <p className="qx-counters-foot">
            <Icon name="lock" />
            {t('home.statsLocal')}
          </p>
        </section>
      </div>

      <p className="qx-overline">{t('home.quick')}</p>
      <div className="qx-quick">
        <button
          type="button"
          className="qx-quick-btn is-primary"
          data-tour="read"
          onClick={() => props.onReadNow(target ? target.id : null)}
        >
          <Icon name="play" size={20} />
          <span className="qx-quick-title">{t('reading.start')}</span>
          <span className="qx-quick-meta">
            {!target
              ? t('home.readNone')
              : props.shortcutsActive
                ? t('home.readMeta', {
                    title: target.title,
                    keys: displayAccelerator(props.active.data.shortcuts.start, props.locale),
                  })
                : target.title}
          </span>
        </button>
        <button type="button" className="qx-quick-btn" onClick={props.onOpenScripts}>
          <Icon name="file-text" size={20} />
          <span className="qx-quick-title">{t('home.newScript')}</span>
          <span className="qx-quick-meta">{t('home.newScriptMeta')}</span>
        </button>
        <button type="button" className="qx-quick-btn" onClick={props.onOpenCalibration}>
          <Icon name="gauge" size={20} />
          <span className="qx-quick-title">{t('home.calibrate')}</span>
          <span className="qx-quick-meta">
            {calibration ? t('home.calibrateMeta', { wpm: calibration.wpm }) : t('home.calibrateNone')}
          </span>
        </button>
      </div>

      <div className="qx-recent-head">
        <p className="qx-overline">{t('home.recent')}</p>
        <Button small variant="ghost" onClick={props.onOpenScripts}>
          {t('home.allScripts')}
        </Button>
      </div>
      {recent.length === 0 ? (
        <p className="vk-muted">{t('library.empty')}</p>
      ) : (
        <List label={t('home.recent')}>
          {recent.map((s) => (
            <ListRow
              key={s.id}
              icon="file-text"
              title={s.title}
              meta={`${t('library.words', { count: s.words })} · ${format.relativeTime(new Date(s.updatedAt * 1000), drawnAt)}`}
              actions={
                <IconButton
                  icon="play"
                  label={t('home.readScript', { title: s.title })}
                  onClick={() => props.onReadNow(s.id)}
                />
              }
            />
          ))}
        </List>
      )}
    </section>
  );
}

export function ProfilePill({
  profiles,
  active,
  onUse,
  onManage,
  disabled,
}: {
  profiles: Profile[];
  active: Profile;
  onUse: (id: number) => void;
  onManage?: () => void;
  disabled?: boolean;
}) {
  const t = useTranslations(NS_APP);
  const [open, setOpen] = useState(false);
  return (
    <Menu
      open={open}
      onClose={() => setOpen(false)}
      label={t('home.profileMenu')}
      trigger={
        <button
          type="button"
          className="qx-pill"
          data-tour="profile"
          aria-label={t('home.profileMenuLabel')}
          aria-haspopup="menu"
          aria-expanded={open}
          disabled={disabled}
          onClick={() => setOpen((o) => !o)}
        >
          <Icon name="users" />
          <span title={t('home.profilePill', { name: active.name })}>
            {t('home.profilePill', { name: active.name })}
          </span>
          <Icon name="chevron-down" />
        </button>
      }
    >
      <p className="vk-menu-label">{t('home.profileMenu')}</p>
      {profiles.map((p) => (
        <MenuItem
          key={p.id}
          checked={p.id === active.id}
          onSelect={() => {
            setOpen(false);
            onUse(p.id);
          }}
        >
          {p.name}
        </MenuItem>
      ))}
      {onManage && (
        <>
          <MenuSeparator />
          <MenuItem
            icon="settings"
            onSelect={() => {
              setOpen(false);
              onManage();
            }}
          >
            {t('home.manageProfiles')}
          </MenuItem>
        </>
      )}
    </Menu>
  );
}
