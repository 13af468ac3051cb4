// The page's entry: picks the window's view from the address and, in the main window, the screen
// of the current stage.
import { useEffect, useState } from 'react';
import { useTranslations } from 'use-intl';
import { appVersion, nativeWindow } from '../../bridge/native';
import { NS_APP } from '../../lib/catalog';
import { useMainEntry, useSecondaryEntry, type WindowKind } from '../../state/useEntry';
import { AboutView } from '../about/AboutView';
import { MainFrame } from '../frame/MainFrame';
import { ReaderView } from '../reader/ReaderView';
import { Splash } from '../kit';
import { GateFrame } from './GateFrame';
import { PageIntl } from './Intl';
import { AccountGate, IntroSlides, Welcome } from './Onboarding';
import { PrivacyGate } from './PrivacyGate';
import { StartupGate } from './StartupGate';

function LoadingScreen() {
  const [version, setVersion] = useState('');
  useEffect(() => {
    appVersion().then(setVersion, () => undefined);
  }, []);
  return <Splash name="Velmora Quilex" by="by Pellandor" beta="BETA" version={version || undefined} />;
}

function MainWindow() {
  const e = useMainEntry();
  const gate = e.problem || e.stage === 'intro' || e.stage === 'account';
  const up = Boolean(e.ready && e.i18n && e.account) && (gate || (e.stage !== 'loading' && e.privacy !== null));
  // Past the loading screen the page is up: the shell may start loading its other windows.
  useEffect(() => {
    if (up) void nativeWindow.ready().catch(() => undefined);
  }, [up]);
  if (!e.ready || !e.i18n || !e.account) return <LoadingScreen />;
  const { prefs } = e;
  let screen;
  if (e.problem) {
    screen = (
      <GateFrame prefs={prefs}>
        <StartupGate problem={e.problem} />
      </GateFrame>
    );
  } else if (e.stage === 'intro') {
    screen = (
      <GateFrame prefs={prefs} wide>
        <IntroSlides prefs={prefs} theme={e.theme} storePrefs={e.storePrefs} onDone={e.finishIntro} />
      </GateFrame>
    );
  } else if (e.stage === 'account') {
    screen = (
      <GateFrame prefs={prefs}>
        <AccountGate account={e.account} prefs={prefs} storePrefs={e.storePrefs} />
      </GateFrame>
    );
  } else if (e.stage === 'loading' || e.privacy === null) {
    screen = <LoadingScreen />;
  } else if (e.stage === 'welcome') {
    screen = (
      <GateFrame prefs={prefs} wide>
        <Welcome
          prefs={prefs}
          theme={e.theme}
          privacy={e.privacy}
          withIntro={e.welcomeWithIntro}
          storePrefs={e.storePrefs}
          setPrivacy={e.setPrivacy}
          onDone={e.finishWelcome}
        />
      </GateFrame>
    );
  } else if (e.stage === 'privacy') {
    screen = (
      <GateFrame prefs={prefs}>
        <PrivacyGate onSaved={e.setPrivacy} />
      </GateFrame>
    );
  } else {
    screen = (
      <MainFrame
        prefs={prefs}
        theme={e.theme}
        locale={e.i18n.locale}
        account={e.account}
        privacy={e.privacy}
        storePrefs={e.storePrefs}
        setPrivacy={e.setPrivacy}
        replayWelcome={e.replayWelcome}
      />
    );
  }
  return (
    <PageIntl locale={e.i18n.locale} messages={e.i18n.messages}>
      {screen}
    </PageIntl>
  );
}

function SecondaryView({ kind }: { kind: 'reader' | 'about' }) {
  if (kind === 'reader') return <ReaderView />;
  return <AboutView />;
}

function SecondaryWindow({ kind }: { kind: 'reader' | 'about' }) {
  const { i18n } = useSecondaryEntry(kind);
  if (!i18n) return null;
  return (
    <PageIntl locale={i18n.locale} messages={i18n.messages}>
      <SecondaryView kind={kind} />
    </PageIntl>
  );
}

export function Entry({ kind }: { kind: WindowKind }) {
  return kind === 'main' ? <MainWindow /> : <SecondaryWindow kind={kind} />;
}
