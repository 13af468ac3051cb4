// The frame shared by the introduction and the welcome: header with language, dark mode and skip,
// the current slide, and the footer with back, the step dots by group, and next.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useLocale, useTranslations } from 'use-intl';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { deckMove, type DeckSlide } from '../../lib/onboarding';
import type { Prefs, Theme } from '../../lib/types';
import { BrandMark, Icon, IconButton, cx, tipProps } from '../kit';
import './onboarding.css';

export interface DeckState {
  index: number;
  blocked: boolean;
  direction: 'forward' | 'back';
  go: (target: number) => void;
}

export function useDeck(slides: readonly DeckSlide[], start = 0): DeckState {
  const [state, setState] = useState({ index: start, blocked: false, direction: 'forward' as 'forward' | 'back' });
  const slidesRef = useRef(slides);
  slidesRef.current = slides;
  const go = useCallback((target: number) => {
    setState((s) => {
      const m = deckMove(slidesRef.current, s.index, target);
      return { index: m.index, blocked: m.blocked, direction: m.index >= s.index ? 'forward' : 'back' };
    });
  }, []);
  return { ...state, go };
}

function inTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return (
    tag === 'TEXTAREA' ||
    tag === 'SELECT' ||
    (tag === 'INPUT' && !['checkbox', 'radio', 'button'].includes((el as HTMLInputElement).type)) ||
    (el as HTMLElement).isContentEditable
  );
}

export interface DeckProps {
  slides: readonly (DeckSlide & { label: string })[];
  deck: DeckState;
  prefs: Prefs;
  theme: Theme;
  storePrefs: (p: Prefs) => void;
  status?: ReactNode;
  skip: { label: string; onSkip: () => void } | null;
  children: ReactNode;
}

export function SlideDeck({ slides, deck, prefs, theme, storePrefs, status, skip, children }: DeckProps) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const locale = useLocale();
  const dark = theme === 'dark';
  const { index, go } = deck;
  const last = slides.length - 1;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || inTextField(document.activeElement)) return;
      if (document.querySelector('dialog[open]')) return;
      if (e.key === 'ArrowRight') go(index + 1);
      else if (e.key === 'ArrowLeft') go(index - 1);
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [go, index]);

  // A move can take the focused control away (Next disabled on the last slide, a slide's own button
  // replaced): the keyboard then goes to the new slide's main button rather than to nothing. The
  // last slide has only its own button to go on with, so it takes the keyboard from the arrows too.
  const mainRef = useRef<HTMLElement>(null);
  const shown = useRef(index);
  useEffect(() => {
    if (shown.current === index) return;
    shown.current = index;
    const a = document.activeElement as HTMLButtonElement | null;
    const kept = a && a !== document.body && !a.disabled && a.isConnected;
    if (kept && (index !== last || mainRef.current?.contains(a))) return;
    const main = mainRef.current;
    const first =
      main?.querySelector<HTMLElement>('.vk-btn-primary:not(:disabled)') ??
      main?.querySelector<HTMLElement>('button:not(:disabled), a[href], input:not(:disabled)');
    (first ?? main)?.focus();
  }, [index, last]);

  const groups: { group: string; items: { slide: DeckProps['slides'][number]; at: number }[] }[] = [];
  slides.forEach((slide, at) => {
    const g = groups[groups.length - 1];
    if (g && g.group === slide.group) g.items.push({ slide, at });
    else groups.push({ group: slide.group, items: [{ slide, at }] });
  });
  const currentGroup = slides[index]?.group;

  return (
    <div className="qx-deck">
      <header className="qx-deck-head">
        <span className="qx-deck-brand">
          <BrandMark size={24} />
          <span className="qx-deck-name">{t('appName')}</span>
        </span>
        {status && <div className="qx-deck-status">{status}</div>}
        <span className="qx-deck-tools">
          <button
            type="button"
            className="qx-deck-lang"
            aria-label={tc('onboarding.language')}
            {...tipProps(tc('onboarding.language'), tc('onboarding.language'))}
            onClick={() => storePrefs({ ...prefs, locale: locale === 'en' ? 'es' : 'en' })}
          >
            <Icon name="globe" />
            {locale === 'en' ? 'Español' : 'English'}
          </button>
          <IconButton
            icon={dark ? 'sun' : 'moon'}
            label={tc('onboarding.darkMode')}
            pressed={dark}
            onClick={() => storePrefs({ ...prefs, theme: dark ? 'light' : 'dark' })}
          />
          {skip && index < last && (
            <button type="button" className="qx-deck-skip" onClick={skip.onSkip}>
              {skip.label}
            </button>
          )}
        </span>
      </header>
      <main
        ref={mainRef}
        tabIndex={-1}
        className={cx('qx-deck-main', `is-${deck.direction}`)}
        key={index}
        data-slide={slides[index]?.id}
        data-blocked={deck.blocked || undefined}
      >
        {children}
      </main>
      <footer className="qx-deck-foot">
        <IconButton
          icon="arrow-left"
          label={tc('onboarding.back')}
          disabled={index === 0}
          onClick={() => go(index - 1)}
        />
        <nav className="qx-deck-steps" aria-label={tc('onboarding.steps')}>
          {groups.map((g) => (
            <div key={g.group} className={cx('qx-deck-group', g.group === currentGroup && 'is-current')}>
              <span className="qx-deck-group-label">{t(`welcome.groups.${g.group}`)}</span>
              <span className="qx-deck-dots">
                {g.items.map(({ slide, at }) => (
                  <button
                    key={slide.id}
                    type="button"
                    className={cx('qx-deck-dot', at === index && 'is-current', at < index && 'is-done')}
                    aria-label={tc('onboarding.stepOf', { current: at + 1, total: slides.length, name: slide.label })}
                    aria-current={at === index ? 'step' : undefined}
                    onClick={() => go(at)}
                  />
                ))}
              </span>
            </div>
          ))}
        </nav>
        <IconButton
          icon="arrow-right"
          label={tc('onboarding.next')}
          disabled={index === last}
          onClick={() => go(index + 1)}
        />
      </footer>
    </div>
  );
}

// A ref callback for a slide's button that comes in place of the one the user pressed (the download
// button replaced while it runs): it takes the keyboard when that went away with the old button, to
// nothing or to the slide's heading, and only then.
export function takeSlideFocus(el: HTMLElement | null): void {
  const a = document.activeElement;
  const main = el?.closest('.qx-deck-main');
  if (!el || !main) return;
  if (a === null || a === document.body || !a.isConnected || a === main || (main.contains(a) && a.tagName === 'H1'))
    el.focus();
}

// One slide: the text column (pill, title with its highlight, lead, from `welcome.<id>` unless
// given) and the illustration stage.
export function Slide({
  id,
  title,
  highlight,
  lead,
  stage,
  children,
}: {
  id: string;
  title?: string;
  highlight?: string;
  lead?: ReactNode;
  stage?: ReactNode;
  children?: ReactNode;
}) {
  const t = useTranslations(NS_APP);
  return (
    <div className="qx-slide">
      <div className="qx-slide-text">
        <span className="qx-slide-pill">{t(`welcome.${id}.pill`)}</span>
        <h1 className="qx-slide-title">
          {title ?? t(`welcome.${id}.title`)} <em>{highlight ?? t(`welcome.${id}.highlight`)}</em>
        </h1>
        <p className="qx-slide-lead">{lead ?? t(`welcome.${id}.lead`)}</p>
        {children}
      </div>
      {stage && <div className="qx-slide-stage">{stage}</div>}
    </div>
  );
}

export function Art({ src, alt }: { src: string; alt: string }) {
  return <img className="qx-slide-art" src={src} alt={alt} width={480} height={300} />;
}

export function Chips({ items }: { items: string[] }) {
  return (
    <ul className="qx-slide-chips">
      {items.map((c) => (
        <li key={c}>{c}</li>
      ))}
    </ul>
  );
}
