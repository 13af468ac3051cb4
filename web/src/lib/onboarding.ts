// Rules of the first-run slides, the setup checklist, the guided tour, the practice reading, the
// news card and the licences list. Pure.
import type { AiPlan, CatalogEntry } from './models';
import { offeredSpeechModel, speechReady, type InputDevice } from './reading';
import type { Locale, Prefs, PrivacyStatus } from './types';
import { WHITE_SPACE_RUN } from './text';

// ---- Slide decks ------------------------------------------------------------------------------

export interface DeckSlide {
  id: string;
  group: 'meet' | 'setup';
  ready?: boolean;
}

// Where a move from `current` towards `target` lands: back or staying always works; forward stops
// at the first slide on the way that is not ready, which is then marked blocked.
export function deckMove(
  slides: readonly DeckSlide[],
  current: number,
  target: number,
): { index: number; blocked: boolean } {
  const last = slides.length - 1;
  const t = Math.max(0, Math.min(last, target));
  if (t <= current) return { index: t, blocked: false };
  for (let i = Math.max(0, current); i < t; i++) {
    if (slides[i]?.ready === false) return { index: i, blocked: true };
  }
  return { index: t, blocked: false };
}

export const MEET_SLIDES = ['hello', 'how', 'others', 'prepare', 'scripts'] as const;
export const SETUP_SLIDES = ['privacy', 'device', 'mic', 'done'] as const;

// The skip button of the welcome: within the introduction part it moves to the set-up part;
// within the set-up part, while some slide is not ready, it moves towards the summary (and so stops
// at that slide with its warning), else it finishes.
export function welcomeSkip(
  slides: readonly DeckSlide[],
  current: number,
): { finish: true } | { finish: false; target: number } {
  const setupStart = slides.findIndex((s) => s.group === 'setup');
  if (slides[current]?.group === 'meet' && setupStart >= 0) return { finish: false, target: setupStart };
  const last = slides.length - 1;
  if (current < last && slides.some((s) => s.ready === false)) return { finish: false, target: last };
  return { finish: true };
}

// ---- Models of the device slide ------------------------------------------------------------------

// A model this build cannot download is never offered.
const offerable = (m: CatalogEntry) => m.state !== 'unavailable';

// The speech model a reading in the interface language uses (see reading.ts) and the assistant
// model the plan recommends, unless the plan is disabled.
export function offeredModels(catalog: readonly CatalogEntry[], lang: string, plan: AiPlan | null): CatalogEntry[] {
  const speech = offeredSpeechModel(catalog, lang);
  const out: CatalogEntry[] = speech ? [speech] : [];
  if (plan && plan.disabled === null && plan.recommended) {
    const assistant = catalog.find((m) => m.id === plan.recommended && offerable(m));
    if (assistant) out.push(assistant);
  }
  return out;
}

// Ready when the reading in `lang` has its speech model, a download was started, or one is
// downloading; also when there is nothing this build could offer, so the welcome can still be finished.
export function deviceReady(
  catalog: readonly CatalogEntry[],
  lang: string,
  started: boolean,
  offered: number,
): boolean {
  if (offered === 0) return true;
  return started || catalog.some((m) => m.downloading) || speechReady(catalog, lang);
}

// Below 1,000 MB the nearest whole megabyte, else gigabytes with exactly two decimals, both in the
// locale's number format.
export function sizeText(bytes: number, locale: string): string {
  const mb = bytes / 1_000_000;
  if (mb < 1000) return `${new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(Math.round(mb))} MB`;
  const gb = new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(
    bytes / 1_000_000_000,
  );
  return `${gb} GB`;
}

// Downloaded share of all the offered models together, installed ones counting whole.
export function offeredDownloadPercent(
  models: readonly CatalogEntry[],
  downloaded: Readonly<Record<string, number>>,
): number {
  let done = 0;
  let total = 0;
  for (const m of models) {
    total += m.totalBytes;
    done += m.state === 'installed' ? m.totalBytes : Math.max(0, Math.min(downloaded[m.id] ?? 0, m.totalBytes));
  }
  return total > 0 ? Math.floor((100 * done) / total) : 0;
}

export function wholeGib(bytes: number): number {
  return Math.round(bytes / 1024 ** 3);
}

// ---- Microphone test -----------------------------------------------------------------------------

export const HEARD_AFTER = 5;
export const LEVEL_BARS = 24;

// A null level is silence.
export function micLevel(dbfs: number | null): number {
  if (dbfs === null || !Number.isFinite(dbfs)) return 0;
  return Math.max(0, Math.min(1, (dbfs + 60) / 50));
}

// Consecutive speaking reports; a silent one starts again.
export function speakingRun(run: number, speaking: boolean): number {
  return speaking ? run + 1 : 0;
}

export function barScale(level: number, i: number): number {
  return Math.max(0.15, Math.min(1, level * (0.55 + 0.45 * Math.abs(Math.sin(1.7 * i)))));
}

// ---- Finishing the welcome -----------------------------------------------------------------------

export interface Consents {
  usage: boolean;
  errors: boolean;
  surveys: boolean;
}

export function initialConsents(privacy: PrivacyStatus | null): Consents {
  if (privacy?.decided) return { usage: privacy.usageStats, errors: privacy.errorReports, surveys: privacy.surveys };
  return { usage: false, errors: false, surveys: false };
}

export interface WelcomeOutcome {
  withIntro: boolean;
  privacyReached: boolean;
  introReached: boolean;
  edited: Consents | null;
  privacy: PrivacyStatus | null;
  heard: boolean;
  profileId: number | null;
}

// Whether the consents are sent: the privacy slide was reached (or there was no introduction) and
// they were never decided or the user changed them.
export function consentsToSave(o: WelcomeOutcome): Consents | null {
  if (!(o.privacyReached || !o.withIntro)) return null;
  if (o.privacy?.decided && o.edited === null) return null;
  return o.edited ?? initialConsents(o.privacy);
}

export function finishedPrefs(prefs: Prefs, o: WelcomeOutcome, introBefore: string | null): Prefs {
  return {
    ...prefs,
    welcomeSeen: 1,
    activeProfile: prefs.activeProfile ?? o.profileId,
    setupMic: prefs.setupMic || o.heard,
    setupProtection: prefs.setupProtection || o.introReached || introBefore === 'seen',
  };
}

// "seen" once the third introduction slide was shown; never overwritten afterwards.
export function introMark(previous: string | null, reached: boolean): string {
  return previous === 'seen' || reached ? 'seen' : 'skipped';
}

// ---- Setup checklist -----------------------------------------------------------------------------

export const SETUP_STEPS = ['mic', 'voice', 'calibration', 'protection', 'reading'] as const;
export type SetupStep = (typeof SETUP_STEPS)[number];

export interface SetupInputs {
  setupMic: boolean;
  setupProtection: boolean;
  sessions: number;
  speechReady: boolean;
  calibrated: boolean;
}

export function setupDone(s: SetupInputs): Record<SetupStep, boolean> {
  return {
    mic: s.setupMic || s.sessions > 0,
    voice: s.speechReady,
    calibration: s.calibrated,
    protection: s.setupProtection,
    reading: s.sessions > 0,
  };
}

// ---- Guided tour ---------------------------------------------------------------------------------

export const TOUR_STOPS = [
  { anchor: 'protection', key: 'protection' },
  { anchor: 'nav-scripts', key: 'scripts' },
  { anchor: 'read', key: 'read' },
  { anchor: 'profile', key: 'profile' },
  { anchor: 'setup', key: 'setup' },
  { anchor: 'tour', key: 'tour' },
] as const;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const TOUR_CARD = { width: 340, height: 190, gap: 16, margin: 12, pad: 6 } as const;

export function grow(b: Box, by: number): Box {
  return { left: b.left - by, top: b.top - by, width: b.width + 2 * by, height: b.height + 2 * by };
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

// The spot cut to the window, `inset` inside its edges, so its ring is never drawn off screen.
export function within(b: Box, view: { width: number; height: number }, inset: number): Box {
  const left = Math.max(inset, b.left);
  const top = Math.max(inset, b.top);
  const right = Math.min(view.width - inset, b.left + b.width);
  const bottom = Math.min(view.height - inset, b.top + b.height);
  return { left, top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
}

// Right of the spot when it fits, else below, else above, else left.
export function placeCard(
  spot: Box,
  view: { width: number; height: number },
): { left: number; top: number; side: 'right' | 'below' | 'above' | 'left' } {
  const { width: w, height: h, gap, margin } = TOUR_CARD;
  const vTop = clamp(spot.top, margin, view.height - h - margin);
  const hLeft = (x: number) => clamp(x, margin, view.width - w - margin);
  const right = spot.left + spot.width + gap;
  if (right + w + margin <= view.width) return { left: right, top: vTop, side: 'right' };
  const below = spot.top + spot.height + gap;
  if (below + h + margin <= view.height) return { left: hLeft(spot.left), top: below, side: 'below' };
  const above = spot.top - gap - h;
  if (above >= margin) return { left: hLeft(spot.left), top: above, side: 'above' };
  return { left: hLeft(spot.left - gap - w), top: vTop, side: 'left' };
}

// ---- News ----------------------------------------------------------------------------------------

export interface NewsEntry {
  id: number;
  since: string;
  key: string;
  action: string;
}

export function newsToShow(entries: readonly NewsEntry[], newsSeen: number): NewsEntry | null {
  let best: NewsEntry | null = null;
  for (const e of entries) if (e.id > newsSeen && (!best || e.id > best.id)) best = e;
  return best;
}

export function highestNewsId(entries: readonly NewsEntry[]): number {
  return entries.reduce((m, e) => Math.max(m, e.id), 0);
}

// ---- Practice reading ----------------------------------------------------------------------------

// The locale's part of the native recognition-language rule: "es" and "es-*" read Spanish, any
// other locale English.
export function practiceLang(locale: string): Locale {
  const folded = locale.toLowerCase();
  return folded === 'es' || folded.startsWith('es-') ? 'es' : 'en';
}

// The profile's device, or the system default without one.
export function profileMicrophone(devices: readonly InputDevice[], deviceId: string | null): InputDevice | null {
  if (deviceId !== null) return devices.find((d) => d.id === deviceId) ?? null;
  return devices.find((d) => d.isDefault) ?? null;
}

// ---- Licences ------------------------------------------------------------------------------------

export interface PackageLicense {
  name: string;
  version: string;
  license: string;
  home: string;
}

// Every query word must occur in "name license", lower-cased; an empty query matches all.
export function licenseMatches(pkg: PackageLicense, query: string): boolean {
  const words = query
    .toLowerCase()
    .split(WHITE_SPACE_RUN)
    .filter((w) => w !== '');
  const hay = `${pkg.name} ${pkg.license}`.toLowerCase();
  return words.every((w) => hay.includes(w));
}

// Distinct non-empty credits, in catalogue order.
export function modelCredits(catalog: readonly CatalogEntry[]): string[] {
  const out: string[] = [];
  for (const m of catalog) if (m.credit !== '' && !out.includes(m.credit)) out.push(m.credit);
  return out;
}
