// The main window's frame: title bar, sidebar, protection banner and the current page.
import { useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { isSectionId, type ShortcutProblem } from '../../lib/settings';
import { STORAGE_KEYS } from '../../lib/stored';
import type { AccountStatus, Locale, Prefs, PrivacyStatus, Theme } from '../../lib/types';
import { writeKey } from '../../state/storage';
import { useFrame, type PageId } from '../../state/useFrame';
import { useWindowFrame } from '../../state/useWindowFrame';
import {
  Alert,
  BetaBadge,
  BrandMark,
  Button,
  Dialog,
  Icon,
  IconButton,
  Menu,
  MenuItem,
  MenuSeparator,
  Page,
  Switch,
  TitleBar,
  WindowBody,
  windowControlLabels,
  WindowControls,
  WindowSidebar,
  type SidebarItem,
  useFocusRescue,
} from '../kit';
import { HomePage } from '../home/HomePage';
import { CalibrationPage } from '../calibration/CalibrationPage';
import { ReadingPage } from '../reading/ReadingPage';
import { DocumentsNotice } from '../scripts/DocumentsNotice';
import { ScriptsPage } from '../scripts/ScriptsPage';
import { FeedbackPage } from '../feedback/FeedbackPage';
import { NoticesBell } from '../notices/NoticesBell';
import { useNotices } from '../notices/useNotices';
import { ProfilesPage } from '../profiles/ProfilesPage';
import { SettingsDialog } from '../settings/SettingsDialog';
import { UpdateBanner } from '../account/UpdateBanner';
import { useShortcutProblemText } from '../settings/ShortcutsSection';
import { HelpDialogs } from '../help/HelpDialogs';
import { HelpMenu } from '../help/HelpMenu';
import {
  GuidedTour,
  NewsCard,
  PracticeEndToast,
  PracticeIntro,
  SetupChecklist,
  TourEndToast,
} from '../onboarding/FrameOnboarding';
import { useOnboarding } from '../onboarding/useOnboarding';

const SECTIONS: { id: Exclude<PageId, 'feedback'>; icon: SidebarItem<PageId>['icon'] }[] = [
  { id: 'home', icon: 'house' },
  { id: 'scripts', icon: 'file-text' },
  { id: 'reading', icon: 'play' },
  { id: 'profiles', icon: 'users' },
  { id: 'calibration', icon: 'gauge' },
];

export interface MainFrameProps {
  prefs: Prefs;
  theme: Theme;
  locale: Locale;
  account: AccountStatus;
  privacy: PrivacyStatus;
  storePrefs: (p: Prefs) => void;
  setPrivacy: (p: PrivacyStatus) => void;
  replayWelcome: () => void;
}

export function MainFrame({
  prefs,
  theme,
  locale,
  account,
  privacy,
  storePrefs,
  setPrivacy,
  replayWelcome,
}: MainFrameProps) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const win = useWindowFrame();
  const frame = useFrame(prefs, storePrefs, {
    seedNames: [t('profiles.names.meeting'), t('profiles.names.recording'), t('profiles.names.presentation')],
    sampleTitle: t('reading.sampleTitle'),
    sampleBody: t('reading.sample'),
    error: (reason) => t('reading.error', { reason }),
    tray: {
      open: t('tray.open'),
      start: t('tray.start'),
      pause: t('tray.pause'),
      protect: t('tray.protect'),
      profile: t('tray.profile'),
      checkUpdates: t('tray.checkUpdates'),
      quit: t('tray.quit'),
      // The reader cannot be hidden from capture on this system, so the tooltip never claims it.
      tooltip: t('tray.tooltipOff'),
    },
  });
  // The guided tour waits for the documents notice of a first start.
  const [noticeShowing, setNoticeShowing] = useState(true);
  const onboarding = useOnboarding(
    prefs,
    storePrefs,
    locale,
    { ...frame, noticeShowing },
    { practiceTitle: t('practice.scriptTitle'), practiceScript: t('practice.script') },
  );
  // Bumped by Help › microphone test: the reading page brings its microphone part into view.
  const [micSignal, setMicSignal] = useState(0);
  const [menu, setMenu] = useState<'language' | 'account' | 'help' | 'notices' | null>(null);
  const toggleMenu = (m: 'language' | 'account' | 'help' | 'notices') => setMenu((open) => (open === m ? null : m));
  const closeMenu = () => setMenu(null);
  // A menu choice or a page change removes the focused element: the page heading takes the focus.
  const root = useRef<HTMLDivElement>(null);
  useFocusRescue(root);
  const modelName = (id: string) => (t.has(`models.names.${id}`) ? t(`models.names.${id}`) : id);
  const notices = useNotices({
    prefs,
    surveyConsent: privacy.surveys,
    reading: frame.reading,
    headline: (n) =>
      n.source === 'server'
        ? (n.title ?? '')
        : t(`notices.${n.source}.title`, { subject: n.source === 'update' ? (n.subject ?? '') : '' }),
  });

  // Only a tray that is on screen keeps the program running after the window closes.
  const keepInTray = prefs.keepInTray && frame.trayHost;
  const closeWindow = () => {
    if (keepInTray && !frame.hintSeen()) frame.setTrayHintOpen(true);
    else win.close();
  };
  const acknowledgeHint = (thenClose: boolean) => {
    writeKey(STORAGE_KEYS.trayHintSeen, '1');
    frame.setTrayHintOpen(false);
    if (thenClose) win.close();
    else frame.setSettingsTab('general');
  };

  const email = account.email ?? '';
  const initial = email ? email.charAt(0).toLocaleUpperCase(locale) : '?';
  const languageName = locale === 'en' ? 'English' : 'Español';

  const titleBar = (
    <TitleBar
      onDragStart={win.startDragging}
      start={
        <IconButton
          icon="panel-left"
          label={t('frame.toggleSidebar')}
          pressed={frame.sidebarCollapsed}
          onClick={frame.toggleSidebar}
        />
      }
      end={
        <>
          <Menu
            open={menu === 'language'}
            onClose={closeMenu}
            label={t('frame.languageMenu')}
            trigger={
              <button
                type="button"
                className="qx-lang-trigger"
                aria-label={t('frame.language', { language: languageName })}
                aria-haspopup="menu"
                aria-expanded={menu === 'language'}
                onClick={() => toggleMenu('language')}
              >
                <Icon name="globe" />
                <span>{locale.toUpperCase()}</span>
              </button>
            }
          >
            {(['system', 'es', 'en'] as const).map((l) => (
              <MenuItem
                key={l}
                checked={prefs.locale === l}
                onSelect={() => {
                  closeMenu();
                  storePrefs({ ...prefs, locale: l });
                }}
              >
                {l === 'system' ? t('settings.languageSystem') : l === 'es' ? 'Español' : 'English'}
              </MenuItem>
            ))}
            <MenuSeparator />
            <p className="vk-menu-note">{t('frame.languageNote')}</p>
          </Menu>
          <IconButton
            icon={theme === 'dark' ? 'sun' : 'moon'}
            label={theme === 'dark' ? t('frame.toLight') : t('frame.toDark')}
            onClick={() => storePrefs({ ...prefs, theme: theme === 'dark' ? 'light' : 'dark' })}
          />
          <NoticesBell
            open={menu === 'notices'}
            onToggle={() => toggleMenu('notices')}
            onClose={closeMenu}
            notices={notices.notices}
            read={notices.read}
            markRead={notices.markRead}
            modelName={modelName}
            onPreferences={() => frame.setSettingsTab('notices')}
            onOpen={(n) => {
              if (n.source === 'server') void api.noticesOpenLink(n.id.slice('server:'.length)).catch(() => undefined);
              else if (n.source === 'update') frame.go('home');
              else frame.go('feedback');
            }}
          />
          <Menu
            open={menu === 'account'}
            onClose={closeMenu}
            label={t('frame.account')}
            trigger={
              <button
                type="button"
                className="qx-avatar-trigger"
                aria-label={t('frame.account')}
                aria-haspopup="menu"
                aria-expanded={menu === 'account'}
                onClick={() => toggleMenu('account')}
              >
                <span className="qx-avatar">{initial}</span>
              </button>
            }
          >
            <div className="qx-account-head">
              <span className="qx-avatar qx-avatar-lg">{initial}</span>
              <span className="qx-account-email">{email}</span>
            </div>
            <MenuItem icon="user" onSelect={() => (closeMenu(), frame.setSettingsTab('account'))}>
              {t('frame.myAccount')}
            </MenuItem>
            <MenuItem
              icon="message-square"
              onSelect={() => (closeMenu(), frame.setFeedbackCategory('idea'), frame.go('feedback'))}
            >
              {t('frame.myFeedback')}
            </MenuItem>
            <MenuItem icon="laptop" onSelect={() => (closeMenu(), frame.setSettingsTab('account'))}>
              {t('frame.devices')}
            </MenuItem>
            <MenuSeparator />
            <MenuItem icon="log-out" onSelect={() => (closeMenu(), void api.accountSignOut().catch(() => undefined))}>
              {t('account.signOut')}
            </MenuItem>
          </Menu>
        </>
      }
      controls={
        <WindowControls
          labels={windowControlLabels(t, keepInTray)}
          maximized={win.maximized}
          maximizeHover={win.maximizeHover}
          onMinimize={win.minimize}
          onToggleMaximize={win.toggleMaximize}
          onClose={closeWindow}
        />
      }
    />
  );

  const sidebar = (
    <WindowSidebar<PageId>
      brand={
        <>
          <BrandMark size={28} />
          {!frame.sidebarCollapsed && (
            <>
              <span className="qx-brand-name">{t('appName')}</span>
              <BetaBadge text={t('beta')} title={t('about.beta')} />
            </>
          )}
        </>
      }
      navLabel={t('nav.label')}
      items={SECTIONS.map((s) => ({ id: s.id, icon: s.icon, label: t(`nav.${s.id}`) }))}
      current={frame.page === 'feedback' ? null : frame.page}
      onSelect={frame.go}
      collapsed={frame.sidebarCollapsed}
      footer={
        <>
          {!frame.sidebarCollapsed && onboarding.showChecklist && (
            <SetupChecklist done={onboarding.done} onHide={onboarding.hideChecklist} onStep={onboarding.chooseStep} />
          )}
          <Button
            variant="ghost"
            icon="compass"
            data-tour="tour"
            title={frame.sidebarCollapsed ? tc('onboarding.tour.entry') : undefined}
            onClick={onboarding.startTour}
          >
            {!frame.sidebarCollapsed && tc('onboarding.tour.entry')}
          </Button>
          <Button
            variant="ghost"
            icon="settings"
            title={frame.sidebarCollapsed ? t('nav.settings') : undefined}
            onClick={() => frame.setSettingsTab('general')}
          >
            {!frame.sidebarCollapsed && t('nav.settings')}
          </Button>
          <HelpMenu
            open={menu === 'help'}
            collapsed={frame.sidebarCollapsed}
            reading={frame.reading}
            showSetup={prefs.setupHidden && !onboarding.complete}
            onToggle={() => toggleMenu('help')}
            onClose={closeMenu}
            onWelcome={replayWelcome}
            onSetup={onboarding.showChecklistAgain}
            onPractice={onboarding.openPractice}
            onGuide={() => frame.setHelpDialog('guide')}
            onShortcuts={() => frame.setSettingsTab('shortcuts')}
            onMicrophone={() => (frame.go('reading'), setMicSignal((n) => n + 1))}
            onCalibrate={() => frame.go('calibration')}
            onWhatsNew={() => frame.setHelpDialog('whatsNew')}
            onFeedback={(category) => (frame.setFeedbackCategory(category), frame.go('feedback'))}
          />
        </>
      }
    />
  );

  const banner = frame.active ? <ProtectionBanner /> : null;
  const showProfilePages = frame.active !== null;

  return (
    <div className="vk-window qx-frame" ref={root}>
      {titleBar}
      <WindowBody sidebar={sidebar} banner={banner}>
        {frame.pageError && <Alert tone="danger" body={frame.pageError} />}
        {frame.page !== 'reading' && frame.page !== 'feedback' && <UpdateBanner />}
        {frame.shortcutProblem && (
          <ShortcutNotice problem={frame.shortcutProblem} onChange={() => frame.setSettingsTab('shortcuts')} />
        )}
        {frame.page === 'home' && showProfilePages && (
          <HomePage
            locale={locale}
            profiles={frame.profiles}
            active={frame.active!}
            scripts={frame.scripts}
            readScriptId={frame.readScriptId}
            shortcutsActive={!frame.shortcutProblem}
            onUseProfile={(id) => void frame.chooseProfile(id)}
            onReadNow={(id) => frame.readScript(id, true)}
            onOpenScripts={() => frame.go('scripts')}
            onOpenCalibration={() => frame.go('calibration')}
            onManageProfiles={() => frame.go('profiles')}
          />
        )}
        {frame.page === 'calibration' && showProfilePages && (
          <CalibrationPage
            profiles={frame.profiles}
            active={frame.active!}
            onUseProfile={(id) => void frame.chooseProfile(id)}
            onEditActive={frame.editActive}
          />
        )}
        {frame.page === 'scripts' && (
          <ScriptsPage
            key={frame.scriptsFocus ? `${frame.scriptsFocus.scriptId}:${frame.scriptsFocus.readingId}` : 'list'}
            focus={frame.scriptsFocus}
            listSignal={frame.againSignal}
            onListChanged={frame.scriptsChanged}
            onRead={(id) => frame.readScript(id, false)}
          />
        )}
        {frame.page === 'feedback' && (
          <FeedbackPage
            key={frame.feedbackCategory}
            category={frame.feedbackCategory}
            surveyConsent={privacy.surveys}
            title={t('nav.feedback')}
          />
        )}
        {frame.page === 'profiles' && showProfilePages && (
          <ProfilesPage
            profiles={frame.profiles}
            active={frame.active}
            onUse={(id) =>
              void frame
                .chooseProfile(id)
                .then(frame.reloadProfiles)
                .catch(() => undefined)
            }
            flush={frame.flushPending}
            reload={frame.reloadProfiles}
          />
        )}
        {showProfilePages && (
          <ReadingPage
            active={frame.page === 'reading'}
            locale={locale}
            profiles={frame.profiles}
            profile={frame.active!}
            settingsOpen={frame.settingsTab !== null}
            shortcutsActive={!frame.shortcutProblem}
            readScriptId={frame.readScriptId}
            startSignal={frame.startSignal}
            practiceSignal={onboarding.practiceSignal}
            micSignal={micSignal}
            onUseProfile={(id) => void frame.chooseProfile(id)}
            onManageProfiles={() => frame.go('profiles')}
            onOpenModels={() => frame.setSettingsTab('models')}
            onEdit={frame.editActive}
            onSelectScript={frame.selectScript}
            onReading={frame.setReading}
            onSaved={(readingId, scriptId, practice) => {
              frame.readingSaved(readingId, scriptId);
              onboarding.readingSaved(practice);
            }}
            onMinimize={win.minimize}
            onRestore={win.show}
            onStartFailed={() => frame.go('reading')}
          />
        )}
      </WindowBody>
      <DocumentsNotice onOpenSettings={frame.setSettingsTab} onShowing={setNoticeShowing} />
      <HelpDialogs
        open={frame.helpDialog}
        practiceAvailable={!frame.reading}
        onClose={() => frame.setHelpDialog(null)}
        onPractice={onboarding.openPractice}
      />
      {frame.active && (
        <PracticeIntro
          open={onboarding.practice === 'intro'}
          checks={onboarding.checks}
          stopKeys={frame.shortcutProblem ? null : frame.active.data.shortcuts.stop}
          locale={locale}
          onLater={onboarding.closePractice}
          onStart={() => void onboarding.startPractice()}
          onChooseMic={() => (onboarding.closePractice(), frame.go('reading'))}
          onDownload={() => (onboarding.closePractice(), frame.setSettingsTab('models'))}
        />
      )}
      {onboarding.practice === 'end' && (
        <PracticeEndToast
          onCreate={() => (onboarding.closePractice(), frame.go('scripts'))}
          onCalibrate={() => (onboarding.closePractice(), frame.go('calibration'))}
          onAgain={onboarding.openPractice}
          onClose={onboarding.closePractice}
        />
      )}
      {onboarding.tourOpen && <GuidedTour onClose={onboarding.closeTour} />}
      {onboarding.tourEndOpen && <TourEndToast onAgain={onboarding.startTour} onDismiss={onboarding.dismissTourEnd} />}
      {onboarding.news && (
        <NewsCard
          entry={onboarding.news}
          onClose={onboarding.markNewsSeen}
          onMore={() => (onboarding.markNewsSeen(), frame.setHelpDialog('whatsNew'))}
          onAction={() => (onboarding.markNewsSeen(), onboarding.openPractice())}
        />
      )}
      <Dialog
        open={frame.trayHintOpen}
        title={t('tray.hintTitle')}
        onClose={() => acknowledgeHint(true)}
        actions={
          <>
            <Button onClick={() => acknowledgeHint(false)}>{t('tray.hintSettings')}</Button>
            <Button variant="primary" onClick={() => acknowledgeHint(true)}>
              {t('tray.hintOk')}
            </Button>
          </>
        }
      >
        <p>{t('tray.hintBody')}</p>
      </Dialog>
      {frame.settingsTab !== null && showProfilePages && (
        <SettingsDialog
          section={isSectionId(frame.settingsTab) ? frame.settingsTab : 'general'}
          onSection={frame.setSettingsTab}
          onClose={() => frame.setSettingsTab(null)}
          locale={locale}
          prefs={prefs}
          storePrefs={storePrefs}
          profiles={frame.profiles}
          active={frame.active!}
          onUseProfile={(id) => void frame.chooseProfile(id)}
          onEditActive={frame.editActive}
          account={account}
          privacy={privacy}
          setPrivacy={setPrivacy}
          shortcutProblem={frame.shortcutEditProblem ?? frame.shortcutProblem}
          shortcutsOff={(frame.shortcutProblem?.refused.length ?? 0) > 0}
          onSubmitShortcuts={(next) => void frame.submitShortcuts(next)}
          onGoTo={frame.go}
          trayHost={frame.trayHost}
        />
      )}
    </div>
  );
}

// Hiding the reader from screen capture does not exist on this system: the banner says so instead
// of claiming protection, and its switch cannot be turned on.
function ProtectionBanner() {
  const t = useTranslations(NS_APP);
  return (
    <section className="qx-protect" data-tour="protection" data-state="unavailable">
      <span className="qx-protect-tag">
        <Icon name="shield-alert" />
        {t('protection.title')}
      </span>
      <Switch checked={false} disabled label={t('protection.title')} onChange={() => undefined} />
      <span className="qx-protect-state">{t('protection.unavailable')}</span>
      <div className="qx-protect-text">
        <strong>{t('home.protectTitleOff')}</strong>
        <span>{t('home.protectTextOff')}</span>
      </div>
      <ul className="qx-protect-chips">
        {(['hiddenStrip', 'hiddenFloating', 'hiddenButtons'] as const).map((k) => (
          <li key={k}>
            <Icon name="eye" />
            {t(`home.${k}`)}
          </li>
        ))}
      </ul>
    </section>
  );
}

// A refused registration leaves no global shortcut working: the frame says so on every page, with
// the way to the section where the shortcut can be changed.
function ShortcutNotice({ problem, onChange }: { problem: ShortcutProblem; onChange: () => void }) {
  const t = useTranslations(NS_APP);
  // A refusal by the system leaves no reading shortcut registered at all, not just the refused ones.
  const body = useShortcutProblemText()(problem, true);
  return (
    <Alert
      tone="danger"
      body={body}
      actions={
        <Button small onClick={onChange}>
          {t('settings.shortcutErrors.change')}
        </Button>
      }
    />
  );
}
