// The general, protection and notices sections of the settings.
import { useEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import type { Prefs } from '../../lib/types';
import { FixedNote, InfoTip, Segmented, Select, SettingsCard, SettingsGroup, SettingsRow, Switch } from '../kit';
import { ThemePicker } from './ThemePicker';

// Hiding the reader from screen capture has no counterpart on this system.
export const PROTECTION_AVAILABLE = false;

export function SectionHead({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <div className="qx-settings-head">
      <h2>{title}</h2>
      {children}
    </div>
  );
}

// `trayHost`: whether a tray is on screen; without one, closing the window quits whatever the
// preference says, so the row shows the switch off and unavailable and promises no tray.
export function GeneralSection({
  prefs,
  storePrefs,
  trayHost = true,
}: {
  prefs: Prefs;
  storePrefs: (p: Prefs) => void;
  trayHost?: boolean;
}) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  const advanced = prefs.settingsAdvanced;
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const [autostartFailed, setAutostartFailed] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    api.autostartGet().then(
      (on) => live.current && setAutostart(on === true),
      () => live.current && setAutostartFailed(true),
    );
    return () => {
      live.current = false;
    };
  }, []);
  // The switch shows what the system holds after the change, not what was asked for.
  const changeAutostart = (on: boolean) => {
    setAutostartFailed(false);
    api.autostartSet(on).then(
      (state) => live.current && setAutostart(state === true),
      () => live.current && setAutostartFailed(true),
    );
  };

  return (
    <section className="qx-settings-section" data-section="general">
      <SectionHead title={t('settings.tabs.general')} />
      <SettingsGroup title={tc('settings.appearance')}>
        <SettingsCard>
          <SettingsRow title={tc('settings.language')} help={t('frame.languageNote')}>
            <Select
              aria-label={tc('settings.language')}
              value={prefs.locale}
              onChange={(e) => storePrefs({ ...prefs, locale: e.target.value as Prefs['locale'] })}
            >
              <option value="system">{tc('settings.languageSystem')}</option>
              <option value="es">{tc('settings.es')}</option>
              <option value="en">{tc('settings.en')}</option>
            </Select>
          </SettingsRow>
          <SettingsRow title={tc('settings.theme')} help={tc('settings.themeHelp')}>
            <ThemePicker value={prefs.theme} onChange={(theme) => storePrefs({ ...prefs, theme })} />
          </SettingsRow>
          {advanced && (
            <SettingsRow title={tc('settings.motion')} help={tc('settings.motionHelp')}>
              <Segmented
                label={tc('settings.motion')}
                value={prefs.motion}
                options={[
                  { value: 'system', label: tc('settings.system') },
                  { value: 'full', label: tc('settings.motionFull') },
                  { value: 'reduced', label: tc('settings.motionReduced') },
                ]}
                onChange={(motion) => storePrefs({ ...prefs, motion })}
              />
            </SettingsRow>
          )}
        </SettingsCard>
      </SettingsGroup>
      {advanced && (
        <SettingsGroup title={tc('settings.trayGroup')}>
          <SettingsCard>
            {trayHost ? (
              <SettingsRow
                title={t('settings.keepInTray')}
                help={t('settings.keepInTrayHelp')}
                info={<InfoTip label={t('settings.moreInfo')} text={t('settings.keepInTrayInfo')} />}
              >
                <Switch
                  checked={prefs.keepInTray}
                  label={t('settings.keepInTray')}
                  onChange={(keepInTray) => storePrefs({ ...prefs, keepInTray })}
                />
              </SettingsRow>
            ) : (
              <SettingsRow title={t('settings.keepInTray')} help={t('guide.tray.body')}>
                <Switch checked={false} disabled label={t('settings.keepInTray')} onChange={() => undefined} />
              </SettingsRow>
            )}
            <SettingsRow
              title={tc('settings.autostart')}
              help={autostartFailed ? tc('settings.autostartFailed') : tc('settings.autostartHelp')}
            >
              <Switch
                checked={autostart === true}
                disabled={autostart === null && !autostartFailed}
                label={tc('settings.autostart')}
                onChange={changeAutostart}
              />
            </SettingsRow>
          </SettingsCard>
        </SettingsGroup>
      )}
    </section>
  );
}

export function ProtectionSection() {
  const t = useTranslations(NS_APP);
  return (
    <section className="qx-settings-section" data-section="protection">
      <SectionHead title={t('settings.tabs.protection')} />
      <SettingsCard highlight>
        <SettingsRow
          icon="shield-alert"
          title={t('settings.protect')}
          help={t('settings.protectHelp')}
          info={<InfoTip label={t('settings.moreInfo')} text={t('settings.protectInfo')} />}
        >
          <span className="qx-settings-state" data-state="unavailable">
            {t('protection.unavailable')}
          </span>
          <Switch checked={false} disabled label={t('settings.protect')} onChange={() => undefined} />
        </SettingsRow>
      </SettingsCard>
    </section>
  );
}

const NOTICE_PREFS = ['noticeUpdates', 'noticeReplies', 'noticeServer', 'noticeDownloads', 'noticeToast'] as const;

export function NoticesSection({ prefs, storePrefs }: { prefs: Prefs; storePrefs: (p: Prefs) => void }) {
  const t = useTranslations(NS_APP);
  const tc = useTranslations(NS_COMMON);
  return (
    <section className="qx-settings-section" data-section="notices">
      <SectionHead title={tc('settings.tabs.notices')} />
      <FixedNote icon="lock" text={t('notices.privacy')} />
      <SettingsCard>
        {NOTICE_PREFS.map((k) => (
          <SettingsRow key={k} title={tc(`settings.${k}`)} help={tc(`settings.${k}Help`)}>
            <Switch
              checked={prefs[k]}
              label={tc(`settings.${k}`)}
              onChange={(on) => storePrefs({ ...prefs, [k]: on })}
            />
          </SettingsRow>
        ))}
      </SettingsCard>
    </section>
  );
}
