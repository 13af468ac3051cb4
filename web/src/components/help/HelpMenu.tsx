// The help menu at the foot of the sidebar: getting started, what's new, contact and about.
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP } from '../../lib/catalog';
import { Button, Menu, MenuItem, MenuLabel, MenuSeparator } from '../kit';

export interface HelpMenuProps {
  open: boolean;
  collapsed: boolean;
  reading: boolean;
  showSetup: boolean;
  onToggle: () => void;
  onClose: () => void;
  onWelcome: () => void;
  onSetup: () => void;
  onPractice: () => void;
  onGuide: () => void;
  onShortcuts: () => void;
  onMicrophone: () => void;
  onCalibrate: () => void;
  onWhatsNew: () => void;
  onFeedback: (category: 'idea' | 'problem') => void;
}

export function HelpMenu(p: HelpMenuProps) {
  const t = useTranslations(NS_APP);
  // Every entry closes the menu before it acts.
  const pick = (act: () => void) => () => {
    p.onClose();
    act();
  };
  return (
    <Menu
      open={p.open}
      onClose={p.onClose}
      label={t('help.title')}
      placement="above-start"
      trigger={
        <Button
          variant="ghost"
          icon="circle-help"
          aria-label={t('help.title')}
          title={p.collapsed ? t('help.title') : undefined}
          aria-haspopup="menu"
          aria-expanded={p.open}
          onClick={p.onToggle}
        >
          {!p.collapsed && t('nav.help')}
        </Button>
      }
    >
      <MenuLabel>{t('help.start')}</MenuLabel>
      {!p.reading && (
        <MenuItem icon="compass" onSelect={pick(p.onWelcome)}>
          {t('help.welcome')}
        </MenuItem>
      )}
      {p.showSetup && (
        <MenuItem icon="check" onSelect={pick(p.onSetup)}>
          {t('help.setup')}
        </MenuItem>
      )}
      {!p.reading && (
        <MenuItem icon="play" onSelect={pick(p.onPractice)}>
          {t('help.practice')}
        </MenuItem>
      )}
      <MenuItem icon="file-text" onSelect={pick(p.onGuide)}>
        {t('help.guide')}
      </MenuItem>
      <MenuItem icon="settings" onSelect={pick(p.onShortcuts)}>
        {t('help.shortcuts')}
      </MenuItem>
      <MenuItem icon="mic" onSelect={pick(p.onMicrophone)}>
        {t('help.microphone')}
      </MenuItem>
      <MenuItem icon="gauge" onSelect={pick(p.onCalibrate)}>
        {t('home.calibrate')}
      </MenuItem>
      <MenuSeparator />
      <MenuItem icon="bell" onSelect={pick(p.onWhatsNew)}>
        {t('help.whatsNew')}
      </MenuItem>
      <MenuSeparator />
      <MenuLabel>{t('help.contact')}</MenuLabel>
      <MenuItem icon="message-square" onSelect={pick(() => p.onFeedback('idea'))}>
        {t('nav.feedback')}
      </MenuItem>
      <MenuItem icon="triangle-alert" onSelect={pick(() => p.onFeedback('problem'))}>
        {t('help.problem')}
      </MenuItem>
      <MenuSeparator />
      <MenuItem icon="info" onSelect={pick(() => void api.aboutOpen().catch(() => undefined))}>
        {t('help.about')}
      </MenuItem>
    </Menu>
  );
}
