// What the main frame shows of the onboarding: the "Set up Quilex" checklist, the guided tour and
// its end toast, the practice introduction and end toast, and the news card.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { displayAccelerator } from '../../lib/accelerators';
import {
  grow,
  placeCard,
  practiceLang,
  within,
  SETUP_STEPS,
  TOUR_CARD,
  TOUR_STOPS,
  type Box,
  type NewsEntry,
  type SetupStep,
} from '../../lib/onboarding';
import { Button, Dialog, Icon, IconButton, RICH_TAGS, cx } from '../kit';
import { NewsArt } from '../help/NewsArt';
import type { PracticeChecks } from './useOnboarding';
import './onboarding.css';

export function SetupChecklist({
  done,
  onHide,
  onStep,
}: {
  done: Record<SetupStep, boolean>;
  onHide: () => void;
  onStep: (s: SetupStep) => void;
}) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const count = SETUP_STEPS.filter((s) => done[s]).length;
  const next = SETUP_STEPS.find((s) => !done[s]);
  return (
    <section className="qx-setup" data-tour="setup" aria-label={t('setup.title')}>
      <div className="qx-setup-head">
        <strong>{t('setup.title')}</strong>
        <button type="button" className="qx-setup-hide" onClick={onHide}>
          {tc('onboarding.setup.hide')}
        </button>
      </div>
      <span className="qx-setup-count">{tc('onboarding.setup.count', { done: count, total: SETUP_STEPS.length })}</span>
      <progress max={SETUP_STEPS.length} value={count} aria-hidden="true" />
      <ul className="qx-setup-steps">
        {SETUP_STEPS.map((s) => (
          <li key={s}>
            <button
              type="button"
              className={cx('qx-setup-step', done[s] && 'is-done', s === next && 'is-next')}
              data-step={s}
              onClick={() => onStep(s)}
            >
              <span className="qx-setup-mark">{done[s] && <Icon name="check" size={12} />}</span>
              <span>{t(`setup.${s}`)}</span>
              <span className="qx-visually-hidden">
                {done[s] ? tc('onboarding.setup.done') : tc('onboarding.setup.pending')}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function anchorBox(anchor: string): Box | null {
  const el = document.querySelector(`[data-tour="${anchor}"]`);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;
}

// The stops whose anchor is on screen; with none, all of them, shown centred.
function presentStops() {
  const present = TOUR_STOPS.filter((s) => anchorBox(s.anchor) !== null);
  return present.length > 0 ? present : [...TOUR_STOPS];
}

export function GuidedTour({ onClose }: { onClose: (finished: boolean) => void }) {
  // Measured once the frame's page (the tour may have just switched to home) is on screen.
  const [stops, setStops] = useState<(typeof TOUR_STOPS)[number][] | null>(null);
  useLayoutEffect(() => setStops(presentStops()), []);
  return stops ? <TourCard stops={stops} onClose={onClose} /> : null;
}

function TourCard({ stops, onClose }: { stops: (typeof TOUR_STOPS)[number][]; onClose: (finished: boolean) => void }) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const [at, setAt] = useState(0);
  const [spot, setSpot] = useState<Box | null>(null);
  const [view, setView] = useState({ width: window.innerWidth, height: window.innerHeight });
  const card = useRef<HTMLDivElement>(null);
  const stop = stops[at]!;

  useLayoutEffect(() => {
    document.querySelector(`[data-tour="${stop.anchor}"]`)?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const measure = () => {
      const b = anchorBox(stop.anchor);
      setSpot(b ? within(grow(b, TOUR_CARD.pad), { width: window.innerWidth, height: window.innerHeight }, 2) : null);
      setView({ width: window.innerWidth, height: window.innerHeight });
    };
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    card.current?.focus();
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [stop.anchor]);

  const last = at === stops.length - 1;
  const place = spot ? placeCard(spot, view) : null;
  return (
    <div className="qx-tour" data-stop={stop.anchor}>
      {spot ? (
        <div
          className="qx-tour-spot"
          style={{ left: spot.left, top: spot.top, width: spot.width, height: spot.height }}
        />
      ) : (
        <div className="qx-tour-dim" />
      )}
      <div
        ref={card}
        className={cx('qx-tour-card', !place && 'is-centred')}
        role="dialog"
        aria-modal="true"
        aria-labelledby="qx-tour-title"
        tabIndex={-1}
        data-side={place?.side ?? 'centre'}
        style={place ? { left: place.left, top: place.top } : undefined}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose(false);
          } else if (e.key === 'Enter' && e.target === e.currentTarget) {
            // The card itself holds the focus at each stop: Enter goes on, as its primary button does.
            e.preventDefault();
            if (last) onClose(true);
            else setAt(at + 1);
          } else if (e.key === 'Tab') {
            // The card is modal: Tab goes round its own buttons, never to the page behind.
            const buttons = [...e.currentTarget.querySelectorAll<HTMLElement>('button:not(:disabled)')];
            if (buttons.length === 0) return;
            e.preventDefault();
            const i = buttons.indexOf(document.activeElement as HTMLElement);
            const next = e.shiftKey ? (i <= 0 ? buttons.length - 1 : i - 1) : (i + 1) % buttons.length;
            buttons[next]!.focus();
          }
        }}
      >
        <div className="qx-tour-top">
          <span>{tc('onboarding.tour.count', { current: at + 1, total: stops.length })}</span>
          <span className="qx-tour-dots" aria-hidden="true">
            {stops.map((s, i) => (
              <span key={s.anchor} className={cx(i === at && 'is-current', i < at && 'is-done')} />
            ))}
          </span>
        </div>
        <h2 id="qx-tour-title">{t(`tour.${stop.key}.title`)}</h2>
        <p>{t(`tour.${stop.key}.body`)}</p>
        <div className="qx-tour-actions">
          <Button variant="ghost" small className="qx-tour-skip" onClick={() => onClose(false)}>
            {tc('onboarding.tour.skip')}
          </Button>
          {at > 0 && (
            <Button small onClick={() => setAt(at - 1)}>
              {tc('onboarding.back')}
            </Button>
          )}
          {last ? (
            <Button variant="primary" small onClick={() => onClose(true)}>
              {tc('onboarding.tour.done')}
            </Button>
          ) : (
            <Button variant="primary" small onClick={() => setAt(at + 1)}>
              {tc('onboarding.next')}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}

export const TOUR_END_MS = 10_000;

export function TourEndToast({ onAgain, onDismiss }: { onAgain: () => void; onDismiss: () => void }) {
  const tc = useTranslations(NS_COMMON);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  useEffect(() => {
    const timer = setTimeout(() => dismiss.current(), TOUR_END_MS);
    return () => clearTimeout(timer);
  }, []);
  return (
    <aside className="qx-toast qx-tour-end" role="status">
      <h2>{tc('onboarding.tour.endTitle')}</h2>
      <p>{tc('onboarding.tour.endText')}</p>
      <div className="qx-toast-actions">
        <Button small onClick={onAgain}>
          {tc('onboarding.tour.again')}
        </Button>
        <Button variant="primary" small onClick={onDismiss}>
          {tc('onboarding.tour.dismiss')}
        </Button>
      </div>
    </aside>
  );
}

// stopKeys is null while the reading shortcuts are not registered: only the reader's button stops then.
export function PracticeIntro({
  open,
  checks,
  stopKeys,
  locale,
  onLater,
  onStart,
  onChooseMic,
  onDownload,
}: {
  open: boolean;
  checks: PracticeChecks;
  stopKeys: string | null;
  locale: string;
  onLater: () => void;
  onStart: () => void;
  onChooseMic: () => void;
  onDownload: () => void;
}) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const ready = checks.mic !== null && checks.mic !== false && checks.voice === true;
  return (
    <Dialog
      open={open}
      title={t('practice.title')}
      onClose={onLater}
      actions={
        <>
          <Button onClick={onLater}>{tc('onboarding.lesson.later')}</Button>
          <Button variant="primary" icon="play" disabled={!ready} onClick={onStart}>
            {t('practice.start')}
          </Button>
        </>
      }
    >
      <div className="qx-practice">
        <span className="qx-overline">{t('practice.kicker')}</span>
        <p>{t('practice.lead')}</p>
        <ul className="qx-practice-points">
          <li>
            <strong>{t('practice.paceTitle')}</strong>
            <span>{t('practice.paceBody')}</span>
          </li>
          <li>
            <strong>{t('practice.marksTitle')}</strong>
            <span>{t.rich('practice.marksBody', { mark: RICH_TAGS.mark, bold: RICH_TAGS.bold })}</span>
          </li>
          <li>
            <strong>{t('practice.stopTitle')}</strong>
            <span>
              {stopKeys === null
                ? t('practice.stopBodyNoShortcuts')
                : t.rich('practice.stopBody', { keys: displayAccelerator(stopKeys, locale), kbd: RICH_TAGS.kbd })}
            </span>
          </li>
        </ul>
        <ul className="qx-practice-checks">
          <li
            className={cx('qx-practice-check', checks.mic ? 'is-ok' : checks.mic === false && 'is-bad')}
            data-check="mic"
          >
            <Icon name={checks.mic ? 'circle-check' : 'mic'} />
            {checks.mic === null
              ? t('practice.checking')
              : checks.mic
                ? t('practice.mic', { name: checks.mic.name })
                : t('practice.micNone')}
            {checks.mic === false && (
              <Button small onClick={onChooseMic}>
                {t('practice.chooseMic')}
              </Button>
            )}
          </li>
          <li
            className={cx('qx-practice-check', checks.voice === true ? 'is-ok' : checks.voice === false && 'is-bad')}
            data-check="voice"
          >
            <Icon name={checks.voice ? 'circle-check' : 'download'} />
            {checks.voice === null
              ? t('practice.checking')
              : t(checks.voice ? 'practice.voiceReady' : 'practice.voiceMissing', { language: practiceLang(locale) })}
            {checks.voice === false && (
              <Button small onClick={onDownload}>
                {t('practice.download')}
              </Button>
            )}
          </li>
        </ul>
      </div>
    </Dialog>
  );
}

export function PracticeEndToast({
  onCreate,
  onCalibrate,
  onAgain,
  onClose,
}: {
  onCreate: () => void;
  onCalibrate: () => void;
  onAgain: () => void;
  onClose: () => void;
}) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  return (
    <aside className="qx-toast qx-practice-end" role="status">
      <div className="qx-toast-head">
        <h2>{t('practice.endTitle')}</h2>
        <IconButton icon="x" label={tc('onboarding.tour.dismiss')} onClick={onClose} />
      </div>
      <p>{t('practice.endBody')}</p>
      <div className="qx-toast-actions">
        <Button variant="primary" small onClick={onCreate}>
          {t('practice.create')}
        </Button>
        <Button small onClick={onCalibrate}>
          {t('practice.calibrate')}
        </Button>
        <Button small onClick={onAgain}>
          {t('practice.again')}
        </Button>
      </div>
    </aside>
  );
}

export function NewsCard({
  entry,
  onClose,
  onMore,
  onAction,
}: {
  entry: NewsEntry;
  onClose: () => void;
  onMore: () => void;
  onAction: () => void;
}) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const close = useRef(onClose);
  close.current = onClose;
  // Escape closes the card unless an open dialog, menu or list owns the key.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (document.querySelector('dialog[open], [role="menu"], [role="listbox"]')) return;
      const target = e.target as Element | null;
      if (target?.closest?.('select, [role="listbox"], [role="menu"], dialog')) return;
      close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <aside className="qx-toast qx-news" aria-labelledby="qx-news-title" data-news={entry.key}>
      <div className="qx-toast-head">
        <span className="qx-overline">{tc('onboarding.news.kicker', { version: entry.since })}</span>
        <IconButton icon="x" label={tc('onboarding.news.close')} onClick={onClose} />
      </div>
      <h2 id="qx-news-title">{t(`news.${entry.key}.title`)}</h2>
      <p>{t(`news.${entry.key}.body`)}</p>
      <NewsArt />
      <div className="qx-toast-actions">
        <Button small onClick={onMore}>
          {tc('onboarding.news.more')}
        </Button>
        <Button variant="primary" small icon="play" onClick={onAction}>
          {t(`news.${entry.key}.try`)}
        </Button>
      </div>
    </aside>
  );
}
