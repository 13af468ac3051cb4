// One wrapper per native command, sending exactly its argument keys (absent optional values go as
// null), and the answer the page reads (`Json` where it reads none). Wrappers never catch: each view
// decides what a failure means.
import type { FitPlan, Segment } from '../lib/assistant';
import type { CalibrationResult } from '../lib/calibration';
import type { Survey } from '../lib/feedback';
import type { FeedbackItem, ServerNotice } from '../lib/notices';
import type { InputDevice } from '../lib/reading';
import type { CoachReport, ReadingRow, RehearsalDetail, RehearsalSettings } from '../lib/readings';
import type { ReadingCount, Script, Section } from '../lib/scripts';
import type { DocumentsInfo, DocumentsMove } from '../lib/settings';
import type {
  AccountStatus,
  AiPlanRecord,
  LegalText,
  ModelRecord,
  MonitorRecord,
  PrivacyStatus,
  Prefs,
  Profile,
  ProfileData,
  ReaderSettings,
  ReadingStats,
  ScriptSummary,
  Shortcuts,
  StartupProblem,
  TrayGate,
  TrayModel,
  UpdateStatus,
  VoiceSettings,
} from '../lib/types';
import { normalizeProblem } from '../lib/stage';
import { invokeRaw } from './native';

type Json = unknown;

interface Commands {
  account_status: [{}, AccountStatus];
  account_start_google: [{ browser: string | null }, Json];
  account_email_send: [{ email: string }, Json];
  account_email_verify: [{ code: string }, Json];
  account_refresh: [{}, AccountStatus];
  account_legal_texts: [{}, LegalText[]];
  account_legal_current: [{}, LegalText[]];
  account_accept_legal: [{ ageConfirmed: boolean }, Json];
  account_revoke_device: [{ deviceId: string }, Json];
  account_revoke_others: [{}, Json];
  account_sign_out: [{}, Json];
  account_export: [{}, string];
  account_delete_send_code: [{ lang: string }, Json];
  account_delete: [{}, Json];
  account_set_language: [{ lang: string }, Json];
  startup_status: [{}, string | null];
  startup_start_over: [{}, Json];
  autostart_get: [{}, boolean];
  autostart_set: [{ enabled: boolean }, boolean];
  update_status: [{}, UpdateStatus];
  update_check: [{}, Json];
  update_install: [{}, Json];
  update_open_download: [{}, Json];
  about_open: [{}, Json];
  about_route: [{ route: string }, Json];
  window_snap_layouts: [{}, Json];
  privacy_status: [{}, PrivacyStatus];
  privacy_save: [{ usageStats: boolean; errorReports: boolean; surveys: boolean }, PrivacyStatus];
  telemetry_event: [{ name: string }, Json];
  error_report: [{ code: string }, Json];
  feedback_send: [{ category: string; body: string }, Json];
  feedback_list: [{}, FeedbackItem[]];
  feedback_reply: [{ feedbackId: string; body: string }, Json];
  survey_fetch: [{}, Survey | null];
  survey_shown: [{ surveyId: string }, Json];
  survey_dismiss: [{ surveyId: string }, Json];
  survey_send: [{ surveyId: string; answers: Json }, Json];
  notices_server: [{}, ServerNotice[]];
  notices_open_link: [{ id: string }, Json];
  notify_show: [{ headline: string }, Json];
  tray_update: [{ model: TrayModel }, Json];
  tray_gate: [{ gate: TrayGate }, Json];
  tray_host: [{}, boolean];
  page_flushed: [{}, Json];
  model_list: [{}, ModelRecord[]];
  ai_plan: [{}, AiPlanRecord];
  model_download: [{ id: string }, Json];
  model_cancel: [{ id: string }, Json];
  model_remove: [{ id: string }, Json];
  assistant_run: [{ task: string; text: string; ratioPermille: number | null }, string];
  assistant_cancel: [{}, Json];
  assistant_fit_plan: [{ text: string; targetSecs: number | null }, FitPlan];
  assistant_language: [{ text: string }, 'es' | 'en' | null];
  proposal_split: [{ text: string }, string[]];
  proposal_compare: [{ original: string; proposed: string; unit: string | null }, Segment[]];
  proposal_resolve: [{ original: string; proposed: string; decisions: Json; unit: string | null }, string];
  audio_devices: [{}, InputDevice[]];
  audio_start: [{ deviceId: string | null }, string];
  audio_stop: [{}, Json];
  audio_switch: [{ deviceId: string | null; previousId: string | null }, { info: string; gapMs: number }];
  audio_set_voice: [{ settings: VoiceSettings }, Json];
  follow_start: [{ modelId: string; scriptId: number | null }, Json];
  follow_stop: [{}, Json];
  monitors: [{}, MonitorRecord[]];
  reader_open: [{ script: Json; settings: ReaderSettings }, Json];
  reader_apply: [{ settings: ReaderSettings }, Json];
  reader_command: [{ name: string }, Json];
  reader_close: [{}, Json];
  reader_request_stop: [{}, Json];
  reader_state: [{}, { script: string; settings: ReaderSettings }];
  reader_report: [{ line: string }, Json];
  scripts_list: [{ query: string }, ScriptSummary[]];
  script_get: [{ id: number }, Script];
  script_create: [{ title: string; body: string }, number];
  script_update: [
    { id: number; title: string; body: string; base: string | null },
    { updatedAt: number; version: string },
  ];
  script_duplicate: [{ id: number; prefix: string }, number];
  script_delete: [{ id: number }, Json];
  script_sections: [{ body: string }, Section[]];
  script_set_lang: [{ id: number; lang: string | null; base: string | null }, string];
  recognition_lang: [{ scriptId: number | null; interfaceLocale: string }, 'es' | 'en'];
  documents_info: [{}, DocumentsInfo];
  documents_choose: [{ title: string }, { moved: DocumentsMove; info: DocumentsInfo } | null];
  documents_open: [{}, Json];
  documents_notice_seen: [{}, Json];
  profiles_list: [{}, Profile[]];
  profile_create: [{ name: string; data: ProfileData }, number];
  profile_update: [{ id: number; data: ProfileData }, Json];
  profile_rename: [{ id: number; name: string }, Json];
  profile_duplicate: [{ id: number; prefix: string }, number];
  profile_delete: [{ id: number }, Json];
  profiles_seed: [{ names: string[] }, boolean];
  prefs_get: [{}, Prefs];
  prefs_set: [{ prefs: Prefs }, Json];
  calibration_result: [
    { words: number; millis: number; noiseDbfs: number | null; reader: ReaderSettings },
    CalibrationResult,
  ];
  shortcuts_apply: [{ shortcuts: Shortcuts }, Shortcuts];
  stats_get: [{}, ReadingStats];
  stats_reset: [{}, Json];
  rehearsal_settings: [{}, RehearsalSettings];
  rehearsal_set_enabled: [{ enabled: boolean }, Json];
  rehearsal_get: [{ id: number }, RehearsalDetail];
  rehearsal_delete: [{ id: number }, Json];
  rehearsal_delete_all: [{}, Json];
  rehearsal_feedback: [{ id: number }, CoachReport];
  script_readings: [{ scriptId: number }, ReadingRow[]];
  reading_counts: [{}, ReadingCount[]];
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K][0];
export type CommandResult<K extends CommandName> = Commands[K][1];

// A command that met a damaged database answers "data_locked": the start-up problem it now is.
const dataLockedListeners = new Set<() => void>();
export function onDataLocked(listener: () => void): () => void {
  dataLockedListeners.add(listener);
  return () => void dataLockedListeners.delete(listener);
}

// The failure still reaches the caller: a view that leaves it unhandled is reported as one.
export function invoke<K extends CommandName>(name: K, args: CommandArgs<K>): Promise<CommandResult<K>> {
  const answer = invokeRaw(name, args as Record<string, unknown>) as Promise<CommandResult<K>>;
  return answer.catch((e: unknown) => {
    if (e === 'data_locked' || (e instanceof Error && e.message === 'data_locked'))
      for (const listener of dataLockedListeners) listener();
    throw e;
  });
}

const call =
  <K extends CommandName>(name: K) =>
  () =>
    invoke(name, {} as CommandArgs<K>);

export const api = {
  accountStatus: call('account_status'),
  accountStartGoogle: (browser: string | null = null) => invoke('account_start_google', { browser }),
  accountEmailSend: (email: string) => invoke('account_email_send', { email }),
  accountEmailVerify: (code: string) => invoke('account_email_verify', { code }),
  accountRefresh: call('account_refresh'),
  accountLegalTexts: call('account_legal_texts'),
  accountLegalCurrent: call('account_legal_current'),
  accountAcceptLegal: (ageConfirmed: boolean) => invoke('account_accept_legal', { ageConfirmed }),
  accountRevokeDevice: (deviceId: string) => invoke('account_revoke_device', { deviceId }),
  accountRevokeOthers: call('account_revoke_others'),
  accountSignOut: call('account_sign_out'),
  accountExport: call('account_export'),
  accountDeleteSendCode: (lang: string) => invoke('account_delete_send_code', { lang }),
  accountDelete: call('account_delete'),
  accountSetLanguage: (lang: string) => invoke('account_set_language', { lang }),
  startupStatus: async (): Promise<StartupProblem | null> => normalizeProblem(await invoke('startup_status', {})),
  startupStartOver: call('startup_start_over'),
  autostartGet: call('autostart_get'),
  autostartSet: (enabled: boolean) => invoke('autostart_set', { enabled }),
  updateStatus: call('update_status'),
  updateCheck: call('update_check'),
  updateInstall: call('update_install'),
  updateOpenDownload: call('update_open_download'),
  aboutOpen: call('about_open'),
  aboutRoute: (route: string) => invoke('about_route', { route }),
  windowSnapLayouts: call('window_snap_layouts'),
  privacyStatus: call('privacy_status'),
  privacySave: (usageStats: boolean, errorReports: boolean, surveys: boolean) =>
    invoke('privacy_save', { usageStats, errorReports, surveys }),
  telemetryEvent: (name: string) => invoke('telemetry_event', { name }),
  errorReport: (code: string) => invoke('error_report', { code }),
  feedbackSend: (category: string, body: string) => invoke('feedback_send', { category, body }),
  feedbackList: call('feedback_list'),
  feedbackReply: (feedbackId: string, body: string) => invoke('feedback_reply', { feedbackId, body }),
  surveyFetch: call('survey_fetch'),
  surveyShown: (surveyId: string) => invoke('survey_shown', { surveyId }),
  surveyDismiss: (surveyId: string) => invoke('survey_dismiss', { surveyId }),
  surveySend: (surveyId: string, answers: Json) => invoke('survey_send', { surveyId, answers }),
  noticesServer: call('notices_server'),
  noticesOpenLink: (id: string) => invoke('notices_open_link', { id }),
  notifyShow: (headline: string) => invoke('notify_show', { headline }),
  trayUpdate: (model: TrayModel) => invoke('tray_update', { model }),
  trayGate: (gate: TrayGate) => invoke('tray_gate', { gate }),
  trayHost: () => invoke('tray_host', {}),
  pageFlushed: call('page_flushed'),
  modelList: call('model_list'),
  aiPlan: call('ai_plan'),
  modelDownload: (id: string) => invoke('model_download', { id }),
  modelCancel: (id: string) => invoke('model_cancel', { id }),
  modelRemove: (id: string) => invoke('model_remove', { id }),
  assistantRun: (task: string, text: string, ratioPermille: number | null = null) =>
    invoke('assistant_run', { task, text, ratioPermille }),
  assistantCancel: call('assistant_cancel'),
  assistantFitPlan: (text: string, targetSecs: number | null = null) =>
    invoke('assistant_fit_plan', { text, targetSecs }),
  assistantLanguage: (text: string) => invoke('assistant_language', { text }),
  proposalSplit: (text: string) => invoke('proposal_split', { text }),
  proposalCompare: (original: string, proposed: string, unit: string | null = null) =>
    invoke('proposal_compare', { original, proposed, unit }),
  proposalResolve: (original: string, proposed: string, decisions: Json, unit: string | null = null) =>
    invoke('proposal_resolve', { original, proposed, decisions, unit }),
  audioDevices: call('audio_devices'),
  audioStart: (deviceId: string | null = null) => invoke('audio_start', { deviceId }),
  audioStop: call('audio_stop'),
  audioSwitch: (deviceId: string | null, previousId: string | null) => invoke('audio_switch', { deviceId, previousId }),
  audioSetVoice: (settings: VoiceSettings) => invoke('audio_set_voice', { settings }),
  followStart: (modelId: string, scriptId: number | null = null) => invoke('follow_start', { modelId, scriptId }),
  followStop: call('follow_stop'),
  monitors: call('monitors'),
  readerOpen: (script: Json, settings: ReaderSettings) => invoke('reader_open', { script, settings }),
  readerApply: (settings: ReaderSettings) => invoke('reader_apply', { settings }),
  readerCommand: (name: string) => invoke('reader_command', { name }),
  readerClose: call('reader_close'),
  readerRequestStop: call('reader_request_stop'),
  readerState: call('reader_state'),
  readerReport: (line: string) => invoke('reader_report', { line }),
  scriptsList: (query: string) => invoke('scripts_list', { query }),
  scriptGet: (id: number) => invoke('script_get', { id }),
  scriptCreate: (title: string, body: string) => invoke('script_create', { title, body }),
  scriptUpdate: (id: number, title: string, body: string, base: string | null) =>
    invoke('script_update', { id, title, body, base }),
  scriptDuplicate: (id: number, prefix: string) => invoke('script_duplicate', { id, prefix }),
  scriptDelete: (id: number) => invoke('script_delete', { id }),
  scriptSections: (body: string) => invoke('script_sections', { body }),
  scriptSetLang: (id: number, lang: string | null, base: string | null) =>
    invoke('script_set_lang', { id, lang, base }),
  recognitionLang: (scriptId: number | null, interfaceLocale: string) =>
    invoke('recognition_lang', { scriptId, interfaceLocale }),
  documentsInfo: call('documents_info'),
  documentsChoose: (title: string) => invoke('documents_choose', { title }),
  documentsOpen: call('documents_open'),
  documentsNoticeSeen: call('documents_notice_seen'),
  profilesList: call('profiles_list'),
  profileCreate: (name: string, data: ProfileData) => invoke('profile_create', { name, data }),
  profileUpdate: (id: number, data: ProfileData) => invoke('profile_update', { id, data }),
  profileRename: (id: number, name: string) => invoke('profile_rename', { id, name }),
  profileDuplicate: (id: number, prefix: string) => invoke('profile_duplicate', { id, prefix }),
  profileDelete: (id: number) => invoke('profile_delete', { id }),
  profilesSeed: (names: string[]) => invoke('profiles_seed', { names }),
  prefsGet: call('prefs_get'),
  prefsSet: (prefs: Prefs) => invoke('prefs_set', { prefs }),
  calibrationResult: (words: number, millis: number, noiseDbfs: number | null, reader: ReaderSettings) =>
    invoke('calibration_result', { words, millis, noiseDbfs, reader }),
  shortcutsApply: (shortcuts: Shortcuts) => invoke('shortcuts_apply', { shortcuts }),
  statsGet: call('stats_get'),
  statsReset: call('stats_reset'),
  rehearsalSettings: call('rehearsal_settings'),
  rehearsalSetEnabled: (enabled: boolean) => invoke('rehearsal_set_enabled', { enabled }),
  rehearsalGet: (id: number) => invoke('rehearsal_get', { id }),
  rehearsalDelete: (id: number) => invoke('rehearsal_delete', { id }),
  rehearsalDeleteAll: call('rehearsal_delete_all'),
  rehearsalFeedback: (id: number) => invoke('rehearsal_feedback', { id }),
  scriptReadings: (scriptId: number) => invoke('script_readings', { scriptId }),
  readingCounts: call('reading_counts'),
};
