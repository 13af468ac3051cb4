// The reading and voice sections of the settings: they edit the profile in use through the
// frame's profile edit, which stores the change 500 ms after the last one.
import { useEffect, useId, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP } from '../../lib/catalog';
import type { ProfilePatch } from '../../lib/profiles';
import { devicesOf, type InputDevice } from '../../lib/reading';
import { DISPLAY_SIZES, fontBigger, fontSmaller } from '../../lib/settings';
import type { Profile, ReaderSettings } from '../../lib/types';
import type { PageId } from '../../state/useFrame';
import { ProfilePill } from '../home/HomePage';
import { MicrophoneSelect } from '../voice/MicrophoneSelect';
import { Button, Choices, FixedNote, IconButton, Segmented, SettingsCard, SettingsRow, Switch } from '../kit';
import { SectionHead } from './GeneralSections';

interface ProfileSectionProps {
  advanced: boolean;
  profiles: Profile[];
  active: Profile;
  onUseProfile: (id: number) => void;
  onEdit: (patch: ProfilePatch) => void;
  onGoTo: (page: PageId) => void;
}

export function ReadingSection({ advanced, profiles, active, onUseProfile, onEdit, onGoTo }: ProfileSectionProps) {
  const t = useTranslations(NS_APP);
  const reader = active.data.reader;
  const setReader = (patch: Partial<ReaderSettings>) => onEdit({ reader: { ...reader, ...patch } });
  const font = reader.fontPx;
  const smaller = fontSmaller(font);
  const bigger = fontBigger(font);

  const [rehearsal, setRehearsal] = useState<boolean | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    if (advanced) {
      api.rehearsalSettings().then(
        (s) => live.current && setRehearsal(Boolean(s?.enabled)),
        () => undefined,
      );
    }
    return () => {
      live.current = false;
    };
  }, [advanced]);
  const changeRehearsal = (on: boolean) => {
    setRehearsal(on);
    api.rehearsalSetEnabled(on).catch(() => live.current && setRehearsal(!on));
  };

  return (
    <section className="qx-settings-section" data-section="reading">
      <SectionHead title={t('settings.tabs.reading')}>
        <ProfilePill profiles={profiles} active={active} onUse={onUseProfile} />
      </SectionHead>
      <p className="vk-muted">{t('settings.profileNote')}</p>
      <SettingsCard>
        <SettingsRow title={t('settings.display')} help={t('settings.displayHelp')} stacked>
          <Choices
            label={t('settings.display')}
            value={reader.mode}
            options={[
              {
                value: 'strip',
                label: t('reading.strip'),
                badge: t('reading.recommended'),
                hint: t('reading.stripHint'),
              },
              { value: 'floating', label: t('reading.floating'), hint: t('reading.floatingHint') },
            ]}
            onChange={(mode) => setReader({ mode, ...DISPLAY_SIZES[mode] })}
          />
        </SettingsRow>
        <SettingsRow
          title={t('settings.fontSize')}
          help={active.data.calibration ? t('settings.fontCalibrated') : t('settings.fontHelp')}
        >
          <div className="qx-stepper">
            <IconButton
              icon="minus"
              label={t('settings.fontSmaller')}
              disabled={smaller === font}
              onClick={() => setReader({ fontPx: smaller })}
            />
            <output className="qx-stepper-value" aria-live="polite">
              {t('settings.px', { value: font })}
            </output>
            <IconButton
              icon="plus"
              label={t('settings.fontBigger')}
              disabled={bigger === font}
              onClick={() => setReader({ fontPx: bigger })}
            />
          </div>
        </SettingsRow>
        {advanced && (
          <SettingsRow title={t('reading.lineStart')} help={t('settings.lineStartHelp')}>
            <Segmented
              label={t('reading.lineStart')}
              value={reader.lineStart}
              options={[
                { value: 'below', label: t('reading.lineStartBelow') },
                { value: 'band', label: t('reading.lineStartBand') },
              ]}
              onChange={(lineStart) => setReader({ lineStart })}
            />
          </SettingsRow>
        )}
        <SettingsRow title={t('reading.scroll')} help={t('settings.advanceHelp')} stacked>
          <Choices
            label={t('reading.scroll')}
            value={reader.scrollMode}
            options={[
              {
                value: 'hybrid',
                label: t('reading.scrollHybrid'),
                badge: t('reading.recommended'),
                hint: t('reading.scrollHintHybrid'),
              },
              { value: 'continuous', label: t('reading.scrollContinuous'), hint: t('reading.scrollHintContinuous') },
            ]}
            onChange={(scrollMode) => setReader({ scrollMode })}
          />
        </SettingsRow>
        {advanced && (
          <SettingsRow title={t('rehearsal.enable')} help={t('settings.transcriptHelp')}>
            <Switch
              checked={rehearsal === true}
              disabled={rehearsal === null}
              label={t('rehearsal.enable')}
              onChange={changeRehearsal}
            />
          </SettingsRow>
        )}
      </SettingsCard>
      <FixedNote icon="info" text={t('settings.moreInReading')} />
      <Button icon="play" onClick={() => onGoTo('reading')}>
        {t('settings.openReading')}
      </Button>
    </section>
  );
}

export function VoiceSection({ advanced, profiles, active, onUseProfile, onEdit, onGoTo }: ProfileSectionProps) {
  const t = useTranslations(NS_APP);
  const [devices, setDevices] = useState<InputDevice[]>([]);
  useEffect(() => {
    let live = true;
    api.audioDevices().then(
      (list) => live && setDevices(devicesOf(list)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const micTitle = useId();
  const voice = active.data.voice;
  const calibration = active.data.calibration;
  return (
    <section className="qx-settings-section" data-section="voice">
      <SectionHead title={t('settings.tabs.voice')}>
        <ProfilePill profiles={profiles} active={active} onUse={onUseProfile} />
      </SectionHead>
      <p className="vk-muted">{t('settings.profileNote')}</p>
      <SettingsCard>
        <SettingsRow title={t('voice.device')} titleId={micTitle} help={t('settings.microphoneHelp')} stacked>
          <MicrophoneSelect
            label={t('voice.device')}
            labelledBy={micTitle}
            devices={devices}
            value={active.data.deviceId}
            onChange={(deviceId) => onEdit({ deviceId })}
          />
        </SettingsRow>
        {advanced && (
          <SettingsRow title={t('voice.denoise')} help={t('settings.denoiseHelp')}>
            <Switch
              checked={voice.denoise}
              label={t('voice.denoise')}
              onChange={(denoise) => {
                const next = { ...voice, denoise };
                onEdit({ voice: next });
                api.audioSetVoice(next).catch(() => undefined);
              }}
            />
          </SettingsRow>
        )}
        <SettingsRow
          title={t('calibration.title')}
          help={calibration ? t('home.calibrateMeta', { wpm: calibration.wpm }) : t('home.calibrateNone')}
        >
          <Button icon="gauge" onClick={() => onGoTo('calibration')}>
            {calibration ? t('settings.calibrateAgain') : t('home.calibrate')}
          </Button>
        </SettingsRow>
      </SettingsCard>
    </section>
  );
}
