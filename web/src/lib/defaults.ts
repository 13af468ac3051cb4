// Records used before the native side answers, and by the windows that never ask.
import type { AccountStatus, Prefs, ProfileData, Profile, ReaderSettings, Shortcuts, VoiceSettings } from './types';

export const DEFAULT_PREFS: Readonly<Prefs> = Object.freeze({
  locale: 'system',
  theme: 'system',
  activeProfile: null,
  motion: 'system',
  showShield: true,
  keepInTray: true,
  noticeUpdates: true,
  noticeReplies: true,
  noticeServer: true,
  noticeDownloads: true,
  noticeToast: false,
  settingsAdvanced: false,
  welcomeSeen: 0,
  tourSeen: false,
  setupHidden: false,
  setupMic: false,
  setupProtection: false,
  newsSeen: 0,
});

export const DEFAULT_READER: Readonly<ReaderSettings> = Object.freeze({
  mode: 'strip',
  monitor: null,
  width: 800,
  height: 220,
  fontPx: 28,
  color: '#f5f5f7',
  lineWidthPct: 100,
  highlightLine: true,
  scrollMode: 'hybrid',
  lineStart: 'below',
  speedPxS: 60,
  countdownSecs: 3,
  timerMode: 'elapsed',
  timerLimitMin: 5,
  pauseOnHover: true,
  hideFromCapture: true,
});

export const DEFAULT_VOICE: Readonly<VoiceSettings> = Object.freeze({
  denoise: true,
  sensitivity: 50,
  silenceMs: 400,
});

export const DEFAULT_SHORTCUTS: Readonly<Shortcuts> = Object.freeze({
  start: 'Ctrl+Alt+S',
  pause: 'Ctrl+Alt+P',
  stop: 'Ctrl+Alt+X',
  faster: 'Ctrl+Alt+Up',
  slower: 'Ctrl+Alt+Down',
  back: 'Ctrl+Alt+Left',
  forward: 'Ctrl+Alt+Right',
  nextSection: 'Ctrl+Alt+PageDown',
  previousSection: 'Ctrl+Alt+PageUp',
});

export function defaultProfileData(): ProfileData {
  return {
    reader: { ...DEFAULT_READER },
    voice: { ...DEFAULT_VOICE },
    shortcuts: { ...DEFAULT_SHORTCUTS },
    deviceId: null,
    calibration: null,
    recognitionLang: null,
  };
}

// The stand-by profile the frame uses while the user has none.
export function standByProfile(): Profile {
  return { id: 0, name: '', data: defaultProfileData() };
}

export const DEFAULT_ACCOUNT: Readonly<AccountStatus> = Object.freeze({
  phase: 'signed_out',
  email: null,
  provider: null,
  pending: null,
  pendingDelete: false,
  deleteVerified: false,
  offline: false,
  legal: [],
  ageRequired: true,
  release: null,
  deviceId: null,
  devices: [],
  appVersion: '',
  rejections: 0,
  lastRejection: null,
  accountDeleted: false,
  checkFailed: false,
  sessionLost: false,
});
