// The key sets of both catalogs, group by group: the views may only rely on these keys, and a text
// added for this platform is listed among the extras on purpose.
import { describe, expect, it } from 'vitest';
import { flattenKeys, type MessageTree } from '../../src/lib/catalog';
import commonEn from '../../src/messages/common/en.json';
import commonEs from '../../src/messages/common/es.json';
import appEn from '../../src/messages/en/quilex/app.json';
import appEs from '../../src/messages/es/quilex/app.json';

// Group name → its keys after the group name, comma-separated; empty for a group that is one message.
const COMMON: Record<string, string> = {
  account:
    'checking, checkFailed.title, checkFailed.body, signOut, recheck, offline, signIn.google, signIn.microsoft, signIn.waitingBrowser, signIn.emailLabel, signIn.sendCode, signIn.codeSent, signIn.codeLabel, signIn.verify, signIn.rejectedLink, signIn.titleSignIn, signIn.titleSignUp, signIn.introSignIn, signIn.introSignUp, signIn.email, signIn.emailHelp, signIn.toSignUp, signIn.toSignUpLink, signIn.toSignIn, signIn.toSignInLink, signIn.otherMethod, signIn.deleted, signIn.sessionLost, legal.title, legal.unavailable, terms.title, terms.betaNotice, terms.age, terms.accept, deviceRevoked.title, deviceRevoked.body, update.title, update.body, update.download, blocked.title, blocked.body, devices.title, devices.thisOne, devices.close, devices.closeOthers, settings.signedInAs, settings.export, settings.exported, delete.title, delete.warning, delete.start, delete.codeSent, delete.confirm, delete.now, errors.generic, errors.network, errors.invalid_email, errors.invalid_code, errors.request_code_first, errors.device_revoked, errors.reauth_required, errors.unauthorized, errors.rejected, errors.rate_limited, errors.server, errors.age_required, errors.write_failed, errors.credential_store, preferences',
  beta: '',
  frame: 'close, closeToTray, languageNote, maximize, minimize, restore',
  models: 'names.fastconformer-es, names.fastconformer-en, names.parakeet-v3, names.gemma-4-e2b, names.gemma-4-e4b',
  nav: 'feedback',
  notices:
    'title, bellUnread, markAll, markRead, unread, empty, fromPellandor, privacy, preferences, update.title, update.body, update.action, reply.title, reply.body, reply.action, survey.title, survey.body, survey.action, download.title, download.body, server.action',
  onboarding:
    'back, next, steps, stepOf, language, darkMode, tour.entry, tour.count, tour.skip, tour.done, tour.endTitle, tour.endText, tour.again, tour.dismiss, setup.count, setup.hide, setup.done, setup.pending, setup.complete, news.kicker, news.close, news.more, lesson.later',
  privacy:
    'gate.title, gate.intro, gate.footer, gate.continue, purposes.usage.title, purposes.usage.detail, purposes.errors.title, purposes.errors.detail, purposes.surveys.title, purposes.surveys.detail, settings.notConfigured, settings.analyticsId, settings.noticeVersion, feedback.title, feedback.intro, feedback.category, feedback.body, feedback.send, feedback.sent, feedback.reply, feedback.replySend, feedback.mine, feedback.categories.problem, feedback.categories.idea, feedback.categories.missing_feature, feedback.statuses.new, feedback.statuses.in_progress, feedback.statuses.answered, feedback.statuses.closed, feedback.authors.person, feedback.authors.staff, feedback.refresh, survey.title, survey.look, survey.none, survey.optional, survey.send, survey.dismiss, survey.thanks, errors.generic, errors.network, errors.unauthorized, errors.rejected, errors.rate_limited, errors.server, errors.not_ready, errors.not_configured, errors.no_consent, errors.empty_text, errors.text_too_long, errors.storage',
  settings:
    'advanced, advancedHelp, appearance, autostart, autostartFailed, autostartHelp, dark, en, es, language, languageSystem, light, motion, motionFull, motionHelp, motionReduced, neverLeaves, noticeDownloads, noticeDownloadsHelp, noticeReplies, noticeRepliesHelp, noticeServer, noticeServerHelp, noticeToast, noticeToastHelp, noticeUpdates, noticeUpdatesHelp, shared, system, tabs.general, tabs.notices, tabs.privacy, theme, themeHelp, themeSystem, trayGroup',
  startup:
    'newer_data.title, newer_data.body, data_locked.title, data_locked.body, data_locked.start_over, data_locked.confirm_body, data_locked.confirm, data_locked.cancel, data_locked.failed, data_unavailable.title, data_unavailable.body, safe',
  update:
    'check, checking, none, downloading, ready, onClose, install, manual, errors.offline, errors.signature, errors.invalid, errors.other',
};

const APP: Record<string, string> = {
  title: '',
  reading:
    'script, sample, start, stop, pause, restart, strip, floating, monitor, primary, monitorLine, width, height, font, color, lineWidth, highlight, scroll, scrollContinuous, scrollHybrid, scrollHintContinuous, scrollHintHybrid, recommended, stripHint, floatingHint, lineStart, lineStartBelow, lineStartBand, followFailed, hybridNeedsModel, downloadModel, improvising, speed, countdown, timer, timerElapsed, timerLimit, timerLimitMin, timerRemaining, hover, hide, waiting, paused, held, ended, error, noScript, chooseScript, sampleTitle, following, nosignal, noSignalHint, sectionOf, speedFactor, startHelp, pauseHelp, restartHelp, stopHelp, hideNote, viewTitle, modeWhere, scrollHow',
  voice:
    'title, device, defaultDevice, level, speaking, silent, noSound, failed, deviceMissing, noDevice, denoise, sensitivity, silence, opened, switched',
  beta: '',
  nav: 'home, scripts, reading, profiles, calibration, settings, feedback, label, help',
  home: 'newScript, calibrate, greeting, lead, profilePill, profileMenu, profileMenuLabel, manageProfiles, protectTitleOn, protectTitleOff, protectTextOn, protectTextOff, hiddenStrip, hiddenFloating, hiddenButtons, statsLabel, statWords, statTime, statStreak, hoursMinutes, minutes, statsLocal, activityTitle, activityTotal, activityDays, activityChart, activityBar, activityEmpty, quick, readMeta, readNone, newScriptMeta, calibrateMeta, calibrateNone, recent, allScripts, readScript',
  library:
    'title, search, new, untitled, empty, noResults, clearSearch, readShort, titleLabel, bodyLabel, saving, saved, words, sections, sectionsHint, noSections, goTo, duplicate, copyPrefix, delete, confirmDelete, confirmYes, cancel, read, list, langLabel, langHint, lead, deleteTitle, back, backHelp, newHelp, readHelp, openHelp, lasts, tabs, tabText, tabReadings, lastReading, allReadings, colScript, colLength, colLast, lengthWithTime, edited, lastWith, noReadings, readOne, duplicateOne, deleteOne',
  recognition: 'inherit, inheritApp, es, en',
  profiles:
    'title, intro, active, use, rename, save, duplicate, delete, new, newName, copyPrefix, confirmDelete, confirmYes, cancel, nameLabel, langLabel, names.meeting, names.recording, names.presentation',
  calibration:
    'title, intro, last, none, begin, quiet, read, done, cancel, paragraph, result, suggestion, apply, repeat, applied',
  settings:
    'title, languageSystem, es, en, shortcutsHint, change, press, reset, conflict, shortcutErrors.tooLong, shortcutErrors.unknownKey, shortcutErrors.moreThanOneKey, shortcutErrors.missingKey, shortcutErrors.needsModifier, shortcutErrors.reserved, shortcutErrors.invalid, shortcutErrors.taken, shortcutErrors.shared, shortcutErrors.unknown, actions.start, actions.pause, actions.stop, actions.faster, actions.slower, actions.back, actions.forward, actions.nextSection, actions.previousSection, sections, close, groups.quilex, groups.privacy, groups.account, tabs.general, tabs.reading, tabs.voice, tabs.shortcuts, tabs.models, tabs.documents, tabs.protection, tabs.privacy, tabs.account, tabs.notices, profileNote, display, displayHelp, fontSize, fontHelp, fontCalibrated, fontSmaller, fontBigger, px, lineStartHelp, advanceHelp, moreInReading, openReading, microphoneHelp, denoiseHelp, calibrateAgain, transcriptHelp, modelsNote, protect, protectHelp, protectInfo, moreInfo, localData, transcriptsHelp, viewDelete, hide, homeStats, homeStatsHelp, resetStats, resetConfirm, cancel, statsReset, keepInTray, keepInTrayHelp, keepInTrayInfo',
  about: 'title, beta, versionOs, description, terms, privacy, whatsNew, licenses, copyright',
  account: 'signOut',
  update:
    'check, checking, none, upToDate, downloading, ready, onClose, errors.offline, errors.signature, errors.invalid, errors.other',
  models:
    'title, detail, names.fastconformer-es, names.fastconformer-en, names.parakeet-v3, names.gemma-4-e2b, names.gemma-4-e4b, state.missing, state.partial, state.installed, downloading, download, resume, cancel, remove, info, error.unknown, error.busy, error.network, error.checksum, error.disk, error.unsupported, ai.title, ai.detail, ai.hardware, ai.noGpu, ai.notEnoughRam, ai.recommended',
  rehearsal:
    'title, enable, detail, empty, words, view, hide, delete, deleteAll, confirmAll, confirmYes, cancel, error, results, feedback.title, feedback.close, feedback.error, feedback.span, feedback.average, feedback.target, feedback.targetCalibrated, feedback.slowest, feedback.fastest, feedback.tipsTitle, feedback.tips.skipped, feedback.tips.unfinished, feedback.tips.fast, feedback.tips.slow, feedback.tips.uneven, feedback.tips.fillers, feedback.tips.repeated, feedback.tips.short, feedback.tips.steady, feedback.fillersTitle, feedback.noFillers, feedback.fillersPartial, feedback.skipped, feedback.repeated, feedback.unfinished, feedback.partWords, feedback.partTimes, feedback.script.changed, feedback.script.missing, feedback.script.unknown, feedback.untimed, feedback.local, feedback.unitShort, feedback.duration, feedback.first, feedback.shorter, feedback.longer, feedback.same, feedback.noStretch, feedback.noTips, feedback.fillersScript, feedback.noRepeated, feedback.noSkipped',
  proposal:
    'title, part, intro, removed, added, keep, accept, edit, choiceLabel, editLabel, apply, next, acceptAll, keepAll, cancel, summary, noChanges, error',
  assistant:
    'title, hint, ideas, simplify, marks, marksHelp, loading, working, cancel, disabled, noModel, fit, fitTarget, fitTargetHelp, fitInvalid, fitAlready, fitSummary, toSpanish, toEnglish, translateSummary, errors.disabled, errors.no_model, errors.no_engine, errors.busy, errors.empty, errors.too_long, errors.target, errors.engine, errors.timeout, errors.truncated, errors.failed, buttonHelp, menuLabel, busyHere, ideasHelp, simplifyHelp, fitMenuHelp, fitMenu, fitTitle, fitIntro, fitIntroDefault, translateMenuHelp',
  protection: 'title, on, off, detailOn, detailOff, turnOff',
  documents:
    'folderTitle, folderHelp, isDefault, change, changeHelp, pickerTitle, open, synced, moved, left, notAllowed, unavailable, conflict, conflictReload, conflictKeep, conflictCopy, editorsTitle, editorsHelp, uninstall, protectTitle, protectIntro, protectCopies, protectAccount, protectTheft, protectKey, protectCloud, responsibility, noticeTitle, noticeWhere, noticeOpen, noticeMore, noticeHow, noticeOk',
  appName: '',
  frame:
    'toggleSidebar, language, languageMenu, languageNote, toLight, toDark, account, myAccount, myFeedback, devices, minimize, maximize, restore, close, closeToTray',
  help: 'title, start, guide, shortcuts, microphone, whatsNew, contact, problem, about, close, welcome, setup, practice',
  welcome:
    'groups.meet, groups.setup, skip, later, labels.hello, labels.how, labels.others, labels.prepare, labels.scripts, labels.privacy, labels.device, labels.mic, labels.done, hello.pill, hello.title, hello.highlight, hello.lead, hello.start, hello.alt, hello.l1, hello.l2, hello.l3, hello.l4, hello.chipVoice, hello.chipShare, how.pill, how.title, how.highlight, how.lead, how.note, how.chipSpeak, how.chipPause, how.chipOffline, pres.kicker, pres.title, pres.figure, pres.m1, pres.m2, pres.m3, pres.m4, pres.m5, pres.m6, pres.l1, pres.l2, pres.l3, pres.l4, others.pill, others.title, others.highlight, others.lead, others.try, others.hintOn, others.hintOff, others.on, others.off, others.meeting, others.chipOthers, others.chipHidden, others.chipShown, prepare.pill, prepare.title, prepare.highlight, prepare.lead, prepare.tasks.ideas, prepare.tasks.fit, prepare.tasks.simplify, prepare.tasks.translate, prepare.alt, prepare.notes, prepare.n1, prepare.n2, prepare.n3, prepare.script, prepare.fitted, prepare.minutes, scripts.pill, scripts.title, scripts.highlight, scripts.lead, scripts.signIn, scripts.after, scripts.next, scripts.alt, scripts.file, scripts.fileHint, scripts.paste, scripts.local, privacy.pill, privacy.title, privacy.highlight, privacy.lead, privacy.tag, privacy.ask, privacy.alt, privacy.computer, privacy.voice, privacy.scripts, privacy.readings, privacy.account, privacy.allowed, privacy.chip, device.pill, device.titleFull, device.highlightFull, device.titleVoice, device.highlightVoice, device.leadFull, device.leadVoice, device.tag, device.prompt, device.downloading, device.ready, device.required, device.requiredText, device.progress, device.modelReady, device.noAi, device.download, device.keepGoing, device.later, device.alt, device.check, device.memory, device.gb, device.gpu, device.noGpu, device.verdictFull, device.verdictVoice, device.offline, device.status, device.statusDone, mic.pill, mic.title, mic.highlight, mic.lead, mic.tag, mic.label, mic.system, mic.heard, mic.speak, mic.error, mic.alt, mic.chip, done.pill, done.title, done.highlight, done.lead, done.go, done.privacy, done.privacyNone, done.privacySome, done.models, done.modelsDone, done.modelsRunning, done.modelsPending, done.mic, done.micPending, done.protection, done.protectionOn, done.protectionOff, done.pace, done.paceDone, done.pacePending',
  tour: 'protection.title, protection.body, scripts.title, scripts.body, read.title, read.body, profile.title, profile.body, setup.title, setup.body, tour.title, tour.body',
  setup: 'title, mic, voice, calibration, protection, reading',
  practice:
    'title, kicker, lead, paceTitle, paceBody, marksTitle, marksBody, stopTitle, stopBody, checking, mic, micNone, chooseMic, voiceReady, voiceMissing, download, start, scriptTitle, script, endTitle, endBody, create, calibrate, again',
  news: 'practice.title, practice.body, practice.try, practice.tryLong, practice.art.read, practice.art.current, practice.art.next, practice.art.offline',
  whatsNew: 'title, none',
  guide:
    'title, intro, start.title, start.body, modes.title, modes.body, shortcuts.title, shortcuts.body, calibration.title, calibration.body, protection.title, protection.body, data.title, data.body, tray.title, tray.body',
  licenses: 'title, intro, search, count, empty, models, sqlcipher, packages',
  tray: 'open, start, pause, protect, profile, checkUpdates, quit, tooltipOn, tooltipOff, hintTitle, hintBody, hintOk, hintSettings',
  notices:
    'title, bellUnread, markAll, markRead, unread, empty, fromPellandor, privacy, preferences, update.title, update.body, update.action, reply.title, reply.body, reply.action, survey.title, survey.body, survey.action, download.title, download.body, server.action',
  readings:
    'evolution, show, chart.duration, chart.speed, chart.fillers, chartLabel.duration, chartLabel.speed, chartLabel.fillers, note.duration, note.speed, note.fillers, band, history, historyHint, col.when, col.duration, col.wpm, col.fillers, col.skipped, col.repeated, col.open, new, openOne, saving, savingHelp, finished, finishedDetail, all, allHelp, older, newer, transcriptHelp, showText, hideText, delete, deleteHelp, emptyTitle, emptyDetail, offTitle, offDetail, local',
};

// Texts this build needs beyond the lists above.
const COMMON_EXTRAS = ['update.errors.install'];
const APP_EXTRAS = [
  'documents.conflictTitle',
  'hints.surveySend',
  'models.state.unavailable',
  'practice.stopBodyNoShortcuts',
  'protection.unavailable',
  'reading.heldHover',
  'reading.hideNoteNoShortcuts',
  'reading.hoverPaused',
  'reading.scrolling',
  'settings.dark',
  'settings.language',
  'settings.light',
  'settings.shortcutErrors.change',
  'settings.shortcutErrors.takenSeveral',
  'settings.shortcutErrors.noneActive',
  'settings.theme',
  'settings.themeSystem',
  'voice.denoiseHelp',
  'voice.meter',
  'voice.microphone',
];

function expand(groups: Record<string, string>): string[] {
  return Object.entries(groups)
    .flatMap(([group, rest]) => (rest === '' ? [group] : rest.split(', ').map((k) => `${group}.${k}`)))
    .sort();
}

describe('catalog key sets', () => {
  it.each([
    ['common es', commonEs, [...expand(COMMON), ...COMMON_EXTRAS].sort(), 237 + COMMON_EXTRAS.length],
    ['common en', commonEn, [...expand(COMMON), ...COMMON_EXTRAS].sort(), 237 + COMMON_EXTRAS.length],
    ['app es', appEs, [...expand(APP), ...APP_EXTRAS].sort(), 839 + APP_EXTRAS.length],
    ['app en', appEn, [...expand(APP), ...APP_EXTRAS].sort(), 839 + APP_EXTRAS.length],
  ] as [string, MessageTree, string[], number][])(
    '%s holds exactly the listed keys',
    (_name, tree, expected, count) => {
      expect(expected).toHaveLength(count);
      expect(flattenKeys(tree)).toEqual(expected);
    },
  );
});
