// Every key that the settings, profiles and account views name must be in both languages of its
// catalog, so no view ever shows a bare key.
import { describe, expect, it } from 'vitest';
import { flattenKeys, type MessageTree } from '../../src/lib/catalog';
import commonEn from '../../src/messages/common/en.json';
import commonEs from '../../src/messages/common/es.json';
import appEn from '../../src/messages/en/quilex/app.json';
import appEs from '../../src/messages/es/quilex/app.json';

const COMMON = [
  'account.blocked.body', 'account.blocked.title', 'account.checkFailed.body', 'account.checkFailed.title',
  'account.checking', 'account.delete.codeSent', 'account.delete.confirm', 'account.delete.now',
  'account.delete.start', 'account.delete.title', 'account.delete.warning', 'account.deviceRevoked.body',
  'account.deviceRevoked.title', 'account.devices.close', 'account.devices.closeOthers',
  'account.devices.thisOne', 'account.devices.title', 'account.errors.age_required',
  'account.errors.credential_store', 'account.errors.device_revoked', 'account.errors.generic',
  'account.errors.invalid_code', 'account.errors.invalid_email', 'account.errors.network',
  'account.errors.rate_limited', 'account.errors.reauth_required', 'account.errors.rejected',
  'account.errors.request_code_first', 'account.errors.server', 'account.errors.unauthorized',
  'account.errors.write_failed', 'account.legal.title', 'account.legal.unavailable', 'account.offline',
  'account.preferences', 'account.recheck', 'account.settings.export', 'account.settings.exported',
  'account.settings.signedInAs', 'account.signIn.codeLabel', 'account.signIn.codeSent',
  'account.signIn.deleted', 'account.signIn.email', 'account.signIn.emailHelp', 'account.signIn.emailLabel',
  'account.signIn.google', 'account.signIn.introSignIn', 'account.signIn.introSignUp',
  'account.signIn.microsoft', 'account.signIn.otherMethod', 'account.signIn.rejectedLink',
  'account.signIn.sendCode', 'account.signIn.sessionLost', 'account.signIn.titleSignIn',
  'account.signIn.titleSignUp', 'account.signIn.toSignIn', 'account.signIn.toSignInLink',
  'account.signIn.toSignUp', 'account.signIn.toSignUpLink', 'account.signIn.verify',
  'account.signIn.waitingBrowser', 'account.signOut', 'account.terms.accept', 'account.terms.age',
  'account.terms.betaNotice', 'account.terms.title', 'account.update.body', 'account.update.download',
  'account.update.title', 'onboarding.back', 'onboarding.darkMode', 'onboarding.language',
  'onboarding.lesson.later', 'onboarding.news.close', 'onboarding.news.kicker', 'onboarding.news.more',
  'onboarding.next', 'onboarding.setup.complete', 'onboarding.setup.count', 'onboarding.setup.done',
  'onboarding.setup.hide', 'onboarding.setup.pending', 'onboarding.stepOf', 'onboarding.steps',
  'onboarding.tour.again', 'onboarding.tour.count', 'onboarding.tour.dismiss', 'onboarding.tour.done',
  'onboarding.tour.endText', 'onboarding.tour.endTitle', 'onboarding.tour.entry', 'onboarding.tour.skip',
  'privacy.errors.empty_text', 'privacy.errors.generic', 'privacy.errors.network',
  'privacy.errors.no_consent', 'privacy.errors.not_configured', 'privacy.errors.not_ready',
  'privacy.errors.rate_limited', 'privacy.errors.rejected', 'privacy.errors.server',
  'privacy.errors.storage', 'privacy.errors.text_too_long', 'privacy.errors.unauthorized',
  'privacy.feedback.sent', 'privacy.purposes.errors.detail', 'privacy.purposes.errors.title',
  'privacy.purposes.surveys.detail', 'privacy.purposes.surveys.title', 'privacy.purposes.usage.detail',
  'privacy.purposes.usage.title', 'privacy.settings.analyticsId', 'privacy.settings.notConfigured',
  'privacy.settings.noticeVersion', 'privacy.survey.none', 'settings.advanced', 'settings.advancedHelp',
  'settings.appearance', 'settings.autostart', 'settings.autostartFailed', 'settings.autostartHelp',
  'settings.dark', 'settings.en', 'settings.es', 'settings.language', 'settings.languageSystem',
  'settings.light', 'settings.motion', 'settings.motionFull', 'settings.motionHelp',
  'settings.motionReduced', 'settings.neverLeaves', 'settings.noticeDownloads',
  'settings.noticeDownloadsHelp', 'settings.noticeReplies', 'settings.noticeRepliesHelp',
  'settings.noticeServer', 'settings.noticeServerHelp', 'settings.noticeToast', 'settings.noticeToastHelp',
  'settings.noticeUpdates', 'settings.noticeUpdatesHelp', 'settings.shared', 'settings.system',
  'settings.tabs.general', 'settings.tabs.notices', 'settings.tabs.privacy', 'settings.theme',
  'settings.themeHelp', 'settings.themeSystem', 'settings.trayGroup',
];

const APP = [
  'calibration.title', 'documents.change', 'documents.changeHelp', 'documents.conflict',
  'documents.conflictCopy', 'documents.conflictKeep', 'documents.conflictReload', 'documents.editorsHelp',
  'documents.editorsTitle', 'documents.folderHelp', 'documents.folderTitle', 'documents.isDefault',
  'documents.left', 'documents.moved', 'documents.notAllowed', 'documents.noticeHow', 'documents.noticeMore',
  'documents.noticeOk', 'documents.noticeOpen', 'documents.noticeTitle', 'documents.noticeWhere',
  'documents.open', 'documents.pickerTitle', 'documents.protectAccount', 'documents.protectCloud',
  'documents.protectCopies', 'documents.protectIntro', 'documents.protectKey', 'documents.protectTheft',
  'documents.protectTitle', 'documents.responsibility', 'documents.synced', 'documents.unavailable',
  'documents.uninstall', 'help.about', 'help.close', 'help.contact', 'help.guide', 'help.microphone',
  'help.practice', 'help.problem', 'help.setup', 'help.shortcuts', 'help.start', 'help.title',
  'help.welcome', 'help.whatsNew', 'home.calibrate', 'home.calibrateMeta', 'home.calibrateNone',
  'library.empty', 'profiles.active', 'profiles.cancel', 'profiles.confirmDelete', 'profiles.confirmYes',
  'profiles.copyPrefix', 'profiles.delete', 'profiles.duplicate', 'profiles.intro', 'profiles.langLabel',
  'profiles.nameLabel', 'profiles.names.meeting', 'profiles.names.presentation', 'profiles.names.recording',
  'profiles.new', 'profiles.newName', 'profiles.rename', 'profiles.save', 'profiles.title', 'profiles.use',
  'protection.off', 'protection.on', 'reading.error', 'reading.lineStart', 'reading.scroll',
  'recognition.en', 'recognition.es', 'recognition.inherit', 'recognition.inheritApp', 'rehearsal.cancel',
  'rehearsal.confirmAll', 'rehearsal.confirmYes', 'rehearsal.delete', 'rehearsal.deleteAll',
  'rehearsal.detail', 'rehearsal.empty', 'rehearsal.enable', 'rehearsal.error', 'rehearsal.hide',
  'rehearsal.results', 'rehearsal.title', 'rehearsal.view', 'rehearsal.words', 'settings.actions.back',
  'settings.actions.faster', 'settings.actions.forward', 'settings.actions.nextSection',
  'settings.actions.pause', 'settings.actions.previousSection', 'settings.actions.slower',
  'settings.actions.start', 'settings.actions.stop', 'settings.advanceHelp', 'settings.calibrateAgain',
  'settings.cancel', 'settings.change', 'settings.close', 'settings.conflict', 'settings.denoiseHelp',
  'settings.display', 'settings.displayHelp', 'settings.en', 'settings.es', 'settings.fontBigger',
  'settings.fontCalibrated', 'settings.fontHelp', 'settings.fontSize', 'settings.fontSmaller',
  'settings.groups.account', 'settings.groups.privacy', 'settings.groups.quilex', 'settings.hide',
  'settings.homeStats', 'settings.homeStatsHelp', 'settings.keepInTray', 'settings.keepInTrayHelp',
  'settings.keepInTrayInfo', 'settings.languageSystem', 'settings.lineStartHelp', 'settings.localData',
  'settings.microphoneHelp', 'settings.modelsNote', 'settings.moreInReading', 'settings.moreInfo',
  'settings.openReading', 'settings.press', 'settings.profileNote', 'settings.protect',
  'settings.protectHelp', 'settings.protectInfo', 'settings.px', 'settings.reset', 'settings.resetConfirm',
  'settings.resetStats', 'settings.sections', 'settings.shortcutErrors.invalid',
  'settings.shortcutErrors.missingKey', 'settings.shortcutErrors.moreThanOneKey',
  'settings.shortcutErrors.needsModifier', 'settings.shortcutErrors.reserved',
  'settings.shortcutErrors.shared', 'settings.shortcutErrors.taken', 'settings.shortcutErrors.tooLong',
  'settings.shortcutErrors.unknown', 'settings.shortcutErrors.unknownKey', 'settings.shortcutsHint',
  'settings.statsReset', 'settings.tabs.account', 'settings.tabs.documents', 'settings.tabs.general',
  'settings.tabs.models', 'settings.tabs.notices', 'settings.tabs.privacy', 'settings.tabs.protection',
  'settings.tabs.reading', 'settings.tabs.shortcuts', 'settings.tabs.voice', 'settings.title',
  'settings.transcriptHelp', 'settings.transcriptsHelp', 'settings.viewDelete', 'voice.defaultDevice',
  'voice.denoise', 'voice.device',
];

describe('settings catalog keys', () => {
  it.each([
    ['common es', commonEs, COMMON],
    ['common en', commonEn, COMMON],
    ['app es', appEs, APP],
    ['app en', appEn, APP],
  ] as [string, MessageTree, string[]][])('%s holds every named key', (_name, tree, keys) => {
    const have = new Set(flattenKeys(tree));
    expect(keys.filter((k) => !have.has(k))).toEqual([]);
  });
});
