// The notices collection of the main frame: runs every source while the frame is shown, keeps the
// read and announced ids, and shows fresh notices as desktop notifications when allowed.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../bridge/commands';
import { ListenerScope } from '../../bridge/events';
import {
  addIds,
  downloadNotice,
  freshNotices,
  MAX_TOASTS,
  NO_NOTICES,
  replyNotices,
  serverNotices,
  surveyNotices,
  updateNotices,
  visibleNotices,
  type Notice,
  type NoticeSources,
} from '../../lib/notices';
import { STORAGE_KEYS } from '../../lib/stored';
import type { Prefs, UpdateStatus } from '../../lib/types';
import { readTextList, writeKey } from '../../state/storage';

export const REPLY_POLL_MS = 2 * 60 * 1000;
export const SLOW_POLL_MS = 30 * 60 * 1000;

// Download notices belong to the page, not to one frame: a sign-out and sign-in shows the frame
// again, and a model that already had its notice gets none more.
let pageDownloads: Notice[] = [];

export function pageDownloadNotices(): Notice[] {
  return pageDownloads;
}

// The page's download notices after a "model-progress" report.
export function noteDownload(progress: { id: string; downloaded: number; total: number }, now: number): Notice[] {
  const n = downloadNotice(progress, pageDownloads, now);
  if (n) pageDownloads = [...pageDownloads, n];
  return pageDownloads;
}

export interface NoticesOptions {
  prefs: Prefs;
  surveyConsent: boolean;
  reading: boolean;
  headline: (n: Notice) => string;
}

export function useNotices({ prefs, surveyConsent, reading, headline }: NoticesOptions) {
  const [read, setRead] = useState<string[]>(() => readTextList(STORAGE_KEYS.noticesRead));
  const [sources, setSources] = useState<NoticeSources>(() => ({ ...NO_NOTICES, download: pageDownloadNotices() }));
  const set = useCallback(<K extends keyof NoticeSources>(key: K, value: (prev: Notice[]) => Notice[]) => {
    setSources((s) => ({ ...s, [key]: value(s[key]) }));
  }, []);

  // Updates: the status once, then every change.
  useEffect(() => {
    const scope = new ListenerScope();
    const apply = (status: UpdateStatus) => set('update', (prev) => updateNotices(status, prev, Date.now()));
    scope.add('update-status', apply);
    scope.add('model-progress', (p) => {
      const before = pageDownloadNotices();
      const list = noteDownload(p, Date.now());
      if (list !== before) set('download', () => list);
    });
    api.updateStatus().then(apply, () => undefined);
    return () => scope.dispose();
  }, [set]);

  // Staff replies: at start, every two minutes and whenever the window gains focus.
  useEffect(() => {
    let live = true;
    const load = () =>
      api.feedbackList().then(
        (threads) => live && Array.isArray(threads) && set('reply', () => replyNotices(threads)),
        () => undefined,
      );
    void load();
    const timer = setInterval(load, REPLY_POLL_MS);
    window.addEventListener('focus', load);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener('focus', load);
    };
  }, [set]);

  // Surveys (with the consent) and server notices (while wanted): at start and every 30 minutes;
  // the timer starts again when either switch changes.
  const serverOn = prefs.noticeServer;
  useEffect(() => {
    let live = true;
    const load = () => {
      if (surveyConsent) {
        api.surveyFetch().then(
          (s) => live && set('survey', () => surveyNotices(s, Date.now())),
          () => undefined,
        );
      }
      if (serverOn) {
        api.noticesServer().then(
          (list) => live && Array.isArray(list) && set('server', () => serverNotices(list)),
          () => undefined,
        );
      }
    };
    load();
    const timer = setInterval(load, SLOW_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [surveyConsent, serverOn, set]);

  const notices = useMemo(() => visibleNotices(sources, prefs, surveyConsent), [sources, prefs, surveyConsent]);

  // Announcing: fresh notices are remembered at once, and shown only while the window is in the
  // background; a notice announced while the window had the focus is never shown later.
  const toastAllowed = prefs.noticeToast && !reading;
  const headlineRef = useRef(headline);
  headlineRef.current = headline;
  useEffect(() => {
    const fresh = freshNotices(notices, read, readTextList(STORAGE_KEYS.noticesAnnounced));
    if (fresh.length === 0) return;
    const announced = addIds(
      readTextList(STORAGE_KEYS.noticesAnnounced),
      fresh.map((n) => n.id),
    );
    writeKey(STORAGE_KEYS.noticesAnnounced, JSON.stringify(announced));
    if (!toastAllowed || document.hasFocus()) return;
    for (const n of fresh.slice(0, MAX_TOASTS)) void api.notifyShow(headlineRef.current(n)).catch(() => undefined);
    // `read` only grows; a change there never makes a notice fresh.
  }, [notices, toastAllowed]);

  const markRead = useCallback((ids: string[]) => {
    setRead((prev) => {
      const next = addIds(prev, ids);
      writeKey(STORAGE_KEYS.noticesRead, JSON.stringify(next));
      return next;
    });
  }, []);

  return { notices, read, markRead };
}
