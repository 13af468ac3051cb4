// The introduction before sign-in: the five "meet" slides, ending with the sign-in button.
import { useEffect, useRef } from 'react';
import { useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import { introMark, MEET_SLIDES, type DeckSlide } from '../../lib/onboarding';
import { STORAGE_KEYS } from '../../lib/stored';
import type { Prefs, Theme } from '../../lib/types';
import { readKey, writeKey } from '../../state/storage';
import { MeetSlide } from './MeetSlides';
import { SlideDeck, useDeck } from './SlideDeck';

export interface IntroductionProps {
  prefs: Prefs;
  theme: Theme;
  storePrefs: (p: Prefs) => void;
  onDone: () => void;
}

export function Introduction({ prefs, theme, storePrefs, onDone }: IntroductionProps) {
  const t = useTranslations(NS_APP);
  const slides: (DeckSlide & { label: string })[] = MEET_SLIDES.map((id) => ({
    id,
    group: 'meet',
    label: t(`welcome.labels.${id}`),
  }));
  const deck = useDeck(slides);
  const reached = useRef(false);
  useEffect(() => {
    if (deck.index >= 2) reached.current = true;
  }, [deck.index]);

  const finish = () => {
    writeKey(
      STORAGE_KEYS.welcomeIntro,
      introMark(readKey(STORAGE_KEYS.welcomeIntro), reached.current || deck.index >= 2),
    );
    onDone();
  };
  const id = MEET_SLIDES[deck.index] ?? 'hello';
  return (
    <SlideDeck
      slides={slides}
      deck={deck}
      prefs={prefs}
      theme={theme}
      storePrefs={storePrefs}
      skip={{ label: t('welcome.skip'), onSkip: finish }}
    >
      <MeetSlide
        id={id}
        onStart={() => deck.go(deck.index + 1)}
        final={{ label: t('welcome.scripts.signIn'), after: t('welcome.scripts.after'), onClick: finish }}
      />
    </SlideDeck>
  );
}
