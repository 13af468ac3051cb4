// The notices of the main window: what each source turns into notices, the list the bell shows, and
// the read and announced id lists kept in local storage. Pure.
import type { Prefs, UpdateStatus } from './types';

export type NoticeSource = 'update' | 'reply' | 'survey' | 'download' | 'server';

export interface Notice {
  id: string;
  source: NoticeSource;
  at: number; // ms since 1970; 0 when unknown
  subject?: string;
  title?: string;
  body?: string;
  link?: string | null;
  serverKind?: string;
}

export interface ServerNotice {
  id: string;
  kind: string;
  title: string;
  body: string;
  link: string | null;
  visibleFrom: string;
}

export interface FeedbackReply {
  id: string;
  authorType: string;
  body: string;
  createdAt: string;
}

export interface FeedbackItem {
  id: string;
  category: string;
  body: string;
  status: string;
  createdAt: string;
  replies: FeedbackReply[];
}

export const MAX_STORED_IDS = 300;
export const MAX_TOASTS = 3;

// Appends ids (moving ones already there to the end) and keeps the newest 300.
export function addIds(list: readonly string[], ids: readonly string[]): string[] {
  const adding = new Set(ids);
  const out = list.filter((id) => !adding.has(id));
  for (const id of adding) out.push(id);
  return out.slice(Math.max(0, out.length - MAX_STORED_IDS));
}

export function timeOf(text: string): number {
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : 0;
}

// The thread's own text as a notice subject: over 60 characters it is cut to 57 and "…".
export function replySubject(body: string): string {
  const chars = Array.from(body);
  return chars.length > 60 ? `${chars.slice(0, 57).join('')}…` : body;
}

// A ready or downloading update keeps the time it was first seen.
export function updateNotices(status: UpdateStatus | null, previous: readonly Notice[], now: number): Notice[] {
  if (!status || (status.state !== 'ready' && status.state !== 'downloading')) return [];
  const version = status.offer?.version ?? '';
  const id = `update:${version}`;
  const seen = previous.find((n) => n.id === id);
  return [{ id, source: 'update', at: seen ? seen.at : now, subject: version }];
}

// One notice per thread with a staff reply; the id counts the staff replies, so a new one is unread.
export function replyNotices(threads: readonly FeedbackItem[]): Notice[] {
  const out: Notice[] = [];
  for (const thread of threads) {
    const staff = thread.replies.filter((r) => r.authorType === 'staff');
    if (staff.length === 0) continue;
    const last = staff[staff.length - 1]!;
    out.push({
      id: `reply:${thread.id}:${staff.length}`,
      source: 'reply',
      at: timeOf(last.createdAt),
      subject: replySubject(thread.body),
    });
  }
  return out;
}

export function surveyNotices(survey: { id: string; name: string } | null, fetchedAt: number): Notice[] {
  return survey ? [{ id: `survey:${survey.id}`, source: 'survey', at: fetchedAt, subject: survey.name }] : [];
}

export function serverNotices(list: readonly ServerNotice[]): Notice[] {
  return list.map((n) => ({
    id: `server:${n.id}`,
    source: 'server',
    at: timeOf(n.visibleFrom),
    title: n.title,
    body: n.body,
    link: n.link,
    serverKind: n.kind,
  }));
}

// A finished download, at most once per model for the page's lifetime.
export function downloadNotice(
  progress: { id: string; downloaded: number; total: number },
  existing: readonly Notice[],
  now: number,
): Notice | null {
  if (!(progress.total > 0 && progress.downloaded >= progress.total)) return null;
  if (existing.some((n) => n.source === 'download' && n.subject === progress.id)) return null;
  return { id: `download:${progress.id}:${now}`, source: 'download', at: now, subject: progress.id };
}

export interface NoticeSources {
  update: Notice[];
  reply: Notice[];
  survey: Notice[];
  download: Notice[];
  server: Notice[];
}

export const NO_NOTICES: NoticeSources = { update: [], reply: [], survey: [], download: [], server: [] };

type NoticePrefs = Pick<Prefs, 'noticeUpdates' | 'noticeReplies' | 'noticeServer' | 'noticeDownloads'>;

// What the bell shows, newest first.
export function visibleNotices(sources: NoticeSources, prefs: NoticePrefs, surveyConsent: boolean): Notice[] {
  const list = [
    ...(prefs.noticeUpdates ? sources.update : []),
    ...(prefs.noticeReplies ? sources.reply : []),
    ...(surveyConsent ? sources.survey : []),
    ...(prefs.noticeDownloads ? sources.download : []),
    ...(prefs.noticeServer ? sources.server : []),
  ];
  return list
    .map((n, i) => ({ n, i }))
    .sort((a, b) => b.n.at - a.n.at || a.i - b.i)
    .map((x) => x.n);
}

export function freshNotices(list: readonly Notice[], read: readonly string[], announced: readonly string[]): Notice[] {
  const known = new Set([...read, ...announced]);
  return list.filter((n) => !known.has(n.id));
}

export function unreadCount(list: readonly Notice[], read: readonly string[]): number {
  const seen = new Set(read);
  return list.filter((n) => !seen.has(n.id)).length;
}

export function badgeText(count: number): string {
  return count > 9 ? '9+' : String(count);
}
