// The settings dialog: the grouped section list with the advanced switch on the left, the open
// section on the right.
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslations } from 'use-intl';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import { sectionAfterAdvanced, visibleGroups, type SectionId, type ShortcutProblem } from '../../lib/settings';
import type { AccountStatus, Locale, Prefs, PrivacyStatus, Profile, Shortcuts } from '../../lib/types';
import type { ProfilePatch } from '../../lib/profiles';
import type { PageId } from '../../state/useFrame';
import { Icon, IconButton, Switch, cx } from '../kit';
import { AccountSection } from './AccountSection';
import { DocumentsSection } from './DocumentsSection';
import { GeneralSection, NoticesSection, PROTECTION_AVAILABLE, ProtectionSection } from './GeneralSections';
import { ModelsSection } from '../models/ModelsSection';
import { PrivacySection } from './PrivacySection';
import { ReadingSection, VoiceSection } from './ProfileSections';
import { ShortcutsSection } from './ShortcutsSection';
import './settings.css';

export interface SettingsDialogProps {
  section: SectionId;
  onSection: (s: SectionId) => void;
  onClose: () => void;
  locale: Locale;
  prefs: Prefs;
  storePrefs: (p: Prefs) => void;
  profiles: Profile[];
  active: Profile;
  onUseProfile: (id: number) => void;
  onEditActive: (patch: ProfilePatch) => void;
  account: AccountStatus;
  privacy: PrivacyStatus;
  setPrivacy: (p: PrivacyStatus) => void;
  shortcutProblem: ShortcutProblem | null;
  // The stored shortcuts were refused by the system: none of them is registered.
  shortcutsOff: boolean;
  onSubmitShortcuts: (next: Shortcuts) => void;
  onGoTo: (page: PageId) => void;
  trayHost?: boolean;
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { section, onSection, onClose, prefs, storePrefs, active } = props;
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (d && !d.open) d.showModal();
    // Opened on a section: the keyboard starts on its entry, not on the first one.
    d?.querySelector<HTMLElement>('.qx-settings-entry.is-on')?.focus();
    return () => {
      if (d?.open) d.close();
    };
  }, []);

  // Escape closes from anywhere in the dialog, unless something inside took the key or it came
  // from another dialog opened over this one.
  const onKeyDown = (e: KeyboardEvent<HTMLDialogElement>) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    if ((e.target as Element).closest('dialog') !== ref.current) return;
    e.preventDefault();
    onClose();
  };

  const advanced = prefs.settingsAdvanced;
  const setAdvanced = (on: boolean) => {
    storePrefs({ ...prefs, settingsAdvanced: on });
    const next = sectionAfterAdvanced(on, section);
    if (next !== section) onSection(next);
  };
  // The dot says the reader is hidden from capture, which nothing does on this system.
  const protectedNow = PROTECTION_AVAILABLE && active.data.reader.hideFromCapture;

  return (
    <dialog
      ref={ref}
      className="vk-dialog qx-settings"
      aria-label={t('settings.title')}
      style={{ width: 'min(980px, calc(100vw - 80px))', height: 'min(660px, calc(100vh - 80px))' }}
      onCancel={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
    >
      <nav className="qx-settings-nav" aria-label={t('settings.sections')}>
        <h2 className="qx-settings-title">{t('settings.title')}</h2>
        <div className="qx-settings-groups">
          {visibleGroups(advanced, section).map((g) => (
            <div key={g.id} className="qx-settings-group">
              <p className="qx-settings-group-label">{t(`settings.groups.${g.id}`)}</p>
              {g.sections.map((s) => (
                <button
                  key={s.id}
                  type="button"
                  className={cx('qx-settings-entry', s.id === section && 'is-on')}
                  aria-current={s.id === section ? 'page' : undefined}
                  data-section={s.id}
                  onClick={() => onSection(s.id)}
                >
                  <Icon name={s.icon} />
                  <span>{t(`settings.tabs.${s.id}`)}</span>
                  {s.id === 'protection' && protectedNow && (
                    <span className="qx-settings-dot" role="img" aria-label={t('protection.on')} />
                  )}
                </button>
              ))}
            </div>
          ))}
        </div>
        <div className="qx-settings-advanced">
          <div className="vk-row-text">
            <span className="vk-row-title">{tc('settings.advanced')}</span>
            <span className="vk-row-help">{tc('settings.advancedHelp')}</span>
          </div>
          <Switch checked={advanced} label={tc('settings.advanced')} onChange={setAdvanced} />
        </div>
      </nav>
      <div className="qx-settings-panel">
        <IconButton icon="x" className="qx-settings-close" label={t('settings.close')} onClick={onClose} />
        <div className="qx-settings-scroll" key={section}>
          <SectionBody {...props} />
        </div>
      </div>
    </dialog>
  );
}

function SectionBody(props: SettingsDialogProps): ReactNode {
  const { section, prefs } = props;
  const advanced = prefs.settingsAdvanced;
  switch (section) {
    case 'general':
      return <GeneralSection prefs={prefs} storePrefs={props.storePrefs} trayHost={props.trayHost} />;
    case 'reading':
      return (
        <ReadingSection
          advanced={advanced}
          profiles={props.profiles}
          active={props.active}
          onUseProfile={props.onUseProfile}
          onEdit={props.onEditActive}
          onGoTo={props.onGoTo}
        />
      );
    case 'voice':
      return (
        <VoiceSection
          advanced={advanced}
          profiles={props.profiles}
          active={props.active}
          onUseProfile={props.onUseProfile}
          onEdit={props.onEditActive}
          onGoTo={props.onGoTo}
        />
      );
    case 'shortcuts':
      return (
        <ShortcutsSection
          locale={props.locale}
          active={props.active}
          problem={props.shortcutProblem}
          noneActive={props.shortcutsOff}
          onSubmit={props.onSubmitShortcuts}
        />
      );
    case 'models':
      return (
        <section className="qx-settings-section" data-section="models">
          <ModelsSection />
        </section>
      );
    case 'documents':
      return <DocumentsSection />;
    case 'protection':
      return <ProtectionSection />;
    case 'privacy':
      return <PrivacySection advanced={advanced} privacy={props.privacy} setPrivacy={props.setPrivacy} />;
    case 'account':
      return <AccountSection locale={props.locale} account={props.account} />;
    case 'notices':
      return <NoticesSection prefs={prefs} storePrefs={props.storePrefs} />;
  }
}
