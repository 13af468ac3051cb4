// Records exchanged with the native side, as the page reads and writes them.

export type LocalePref = 'system' | 'es' | 'en';
export type Locale = 'es' | 'en';
export type ThemePref = 'system' | 'light' | 'dark';
export type Theme = 'light' | 'dark';
export type Motion = 'system' | 'full' | 'reduced';

export interface Prefs {
  locale: LocalePref;
  theme: ThemePref;
  activeProfile: number | null;
  motion: Motion;
  showShield: boolean;
  keepInTray: boolean;
  noticeUpdates: boolean;
  noticeReplies: boolean;
  noticeServer: boolean;
  noticeDownloads: boolean;
  noticeToast: boolean;
  settingsAdvanced: boolean;
  welcomeSeen: number;
  tourSeen: boolean;
  setupHidden: boolean;
  setupMic: boolean;
  setupProtection: boolean;
  newsSeen: number;
}

export interface ReaderSettings {
  mode: 'strip' | 'floating';
  monitor: number | null;
  width: number;
  height: number;
  fontPx: number;
  color: string;
  lineWidthPct: number;
  highlightLine: boolean;
  scrollMode: 'continuous' | 'hybrid';
  lineStart: 'below' | 'band';
  speedPxS: number;
  countdownSecs: number;
  timerMode: 'elapsed' | 'limit';
  timerLimitMin: number;
  pauseOnHover: boolean;
  hideFromCapture: boolean;
}

export interface VoiceSettings {
  denoise: boolean;
  sensitivity: number;
  silenceMs: number;
}

export interface Shortcuts {
  start: string;
  pause: string;
  stop: string;
  faster: string;
  slower: string;
  back: string;
  forward: string;
  nextSection: string;
  previousSection: string;
}

export interface Calibration {
  wpm: number;
  noiseDbfs: number;
}

export interface ProfileData {
  reader: ReaderSettings;
  voice: VoiceSettings;
  shortcuts: Shortcuts;
  deviceId: string | null;
  calibration: Calibration | null;
  recognitionLang: 'es' | 'en' | null;
}

export interface Profile {
  id: number;
  name: string;
  data: ProfileData;
}

export type AccountPhase =
  'signed_out' | 'checking' | 'needs_terms' | 'device_revoked' | 'update_required' | 'blocked' | 'ready';

export interface LegalRef {
  id: string;
  kind: string;
  version: string;
  language: string;
  title: string;
}

export interface DeviceInfo {
  id: string;
  name: string;
  os: string;
  appVersion: string;
  lastSeenAt: string;
}

export type ReleaseStatus =
  { status: 'ok' } | { status: 'below_minimum'; min_version: string } | { status: 'blocked'; reason: string };

export interface AccountStatus {
  phase: AccountPhase;
  email: string | null;
  provider: string | null;
  pending: 'google' | 'microsoft' | 'email' | null;
  pendingDelete: boolean;
  deleteVerified: boolean;
  offline: boolean;
  legal: LegalRef[];
  ageRequired: boolean;
  release: ReleaseStatus | null;
  deviceId: string | null;
  devices: DeviceInfo[];
  appVersion: string;
  rejections: number;
  lastRejection: string | null;
  accountDeleted: boolean;
  checkFailed: boolean;
  sessionLost: boolean;
}

export interface PrivacyStatus {
  configured: boolean;
  decided: boolean;
  usageStats: boolean;
  errorReports: boolean;
  surveys: boolean;
  noticeVersion: string | null;
  analyticsId: string | null;
}

export type StartupProblem = 'newer_data' | 'data_locked' | 'data_unavailable';

export interface ReadingDay {
  day: number;
  seconds: number;
  words: number;
}

export interface ReadingStats {
  words: number;
  seconds: number;
  sessions: number;
  streakDays: number;
  recent: ReadingDay[];
}

export interface ScriptSummary {
  id: number;
  title: string;
  words: number;
  updatedAt: number;
  [extra: string]: unknown;
}

export interface UpdateStatus {
  state: 'disabled' | 'idle' | 'checking' | 'downloading' | 'ready' | 'failed';
  offer?: { version: string; notes: string };
  reason?: 'offline' | 'signature' | 'invalid' | 'other';
}

export interface TrayLabels {
  open: string;
  start: string;
  pause: string;
  protect: string;
  profile: string;
  checkUpdates: string;
  quit: string;
  tooltip: string;
}

export interface TrayModel {
  labels: TrayLabels;
  startKeys: string;
  pauseKeys: string;
  profiles: { id: number; name: string }[];
  activeProfile: number | null;
  protected: boolean;
  reading: boolean;
}

export interface TrayGate {
  open: string;
  quit: string;
}

// The answers the page reads through its own checks (lib/models.ts, lib/reading.ts, lib/settings.ts).
export interface LegalText {
  id: string;
  kind: string;
  version: string;
  title: string;
  body: string;
}

export interface MonitorRecord {
  index: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number;
  primary: boolean;
  refreshHz: number | null;
}

export interface ModelRecord {
  id: string;
  language: string | null;
  tier: string;
  totalBytes: number;
  status: { state: string; bytes?: number };
  downloading: boolean;
  credit: string;
}

export interface AiPlanRecord {
  hardware: { ramBytes: number; gpus: { name: string; vramBytes: number }[] };
  disabled: 'not_enough_ram' | null;
  recommended: string | null;
  allowed: string[];
  gpu: string | null;
}
