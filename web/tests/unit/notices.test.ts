import { describe, expect, it } from 'vitest';
import {
  addIds,
  badgeText,
  downloadNotice,
  freshNotices,
  replyNotices,
  replySubject,
  serverNotices,
  surveyNotices,
  unreadCount,
  updateNotices,
  visibleNotices,
  type FeedbackItem,
  NO_NOTICES,
} from '../../src/lib/notices';
import { DEFAULT_PREFS } from '../../src/lib/defaults';
import { noteDownload, pageDownloadNotices } from '../../src/components/notices/useNotices';

const thread = (id: string, staffTimes: string[], body = 'My text'): FeedbackItem => ({
  id,
  category: 'idea',
  body,
  status: 'answered',
  createdAt: '2026-01-01T00:00:00Z',
  replies: [
    { id: 'p', authorType: 'person', body: 'x', createdAt: '2026-01-01T00:00:01Z' },
    ...staffTimes.map((at, i) => ({ id: `s${i}`, authorType: 'staff', body: 'y', createdAt: at })),
  ],
});

describe('notice sources', () => {
  it('turns staff replies into one notice per thread, counting the staff replies', () => {
    expect(replyNotices([thread('t1', []), thread('t2', ['2026-01-02T00:00:00Z'])]).map((n) => n.id)).toEqual([
      'reply:t2:1',
    ]);
    const two = replyNotices([thread('t2', ['2026-01-02T00:00:00Z', '2026-01-03T00:00:00Z'])])[0]!;
    expect(two.id).toBe('reply:t2:2');
    expect(two.at).toBe(Date.parse('2026-01-03T00:00:00Z'));
  });

  it('cuts a long thread text to 57 characters and an ellipsis', () => {
    expect(replySubject('a'.repeat(60))).toBe('a'.repeat(60));
    expect(replySubject('a'.repeat(61))).toBe(`${'a'.repeat(57)}…`);
    expect(replySubject('é'.repeat(61))).toBe(`${'é'.repeat(57)}…`);
  });

  it('keeps the first-seen time of an update and ignores other states', () => {
    const ready = { state: 'ready' as const, offer: { version: '1.2.0', notes: '' } };
    const first = updateNotices(ready, [], 1000);
    expect(first).toEqual([{ id: 'update:1.2.0', source: 'update', at: 1000, subject: '1.2.0' }]);
    expect(updateNotices({ ...ready, state: 'downloading' }, first, 5000)[0]!.at).toBe(1000);
    expect(updateNotices({ state: 'idle' }, first, 5000)).toEqual([]);
  });

  it('gives a model one download notice, only when complete', () => {
    expect(downloadNotice({ id: 'm', downloaded: 5, total: 10 }, [], 1)).toBeNull();
    expect(downloadNotice({ id: 'm', downloaded: 5, total: 0 }, [], 1)).toBeNull();
    const n = downloadNotice({ id: 'm', downloaded: 10, total: 10 }, [], 7)!;
    expect(n.id).toBe('download:m:7');
    expect(downloadNotice({ id: 'm', downloaded: 10, total: 10 }, [n], 8)).toBeNull();
  });

  it('keeps the download notices for the page, so a frame shown again starts with them', () => {
    expect(noteDownload({ id: 'page-m', downloaded: 3, total: 10 }, 1)).toEqual([]);
    const first = noteDownload({ id: 'page-m', downloaded: 10, total: 10 }, 2);
    expect(first.map((n) => n.id)).toEqual(['download:page-m:2']);
    // A sign-out and sign-in mounts a new frame: it starts from the page's list, and the model
    // that had its notice gets no second one.
    expect(pageDownloadNotices()).toBe(first);
    expect(noteDownload({ id: 'page-m', downloaded: 10, total: 10 }, 3)).toBe(first);
    expect(noteDownload({ id: 'page-other', downloaded: 1, total: 1 }, 4).map((n) => n.id)).toEqual([
      'download:page-m:2',
      'download:page-other:4',
    ]);
  });

  it('reads visibleFrom as a date, 0 when it is none', () => {
    const list = serverNotices([
      { id: 'a', kind: 'news', title: 'T', body: 'B', link: null, visibleFrom: '2026-02-01' },
      { id: 'b', kind: 'maintenance', title: 'T', body: 'B', link: 'https://velmora.app', visibleFrom: 'soon' },
    ]);
    expect(list.map((n) => [n.id, n.at])).toEqual([
      ['server:a', Date.parse('2026-02-01')],
      ['server:b', 0],
    ]);
  });
});

describe('the list the bell shows', () => {
  const sources = {
    ...NO_NOTICES,
    update: updateNotices({ state: 'ready', offer: { version: '2.0.0', notes: '' } }, [], 300),
    reply: replyNotices([thread('t', ['1970-01-01T00:00:00.500Z'])]),
    survey: surveyNotices({ id: 's', name: 'Poll' }, 100),
    server: serverNotices([{ id: 'n', kind: 'news', title: 'T', body: 'B', link: null, visibleFrom: '' }]),
  };

  it('filters by the preferences and the survey consent and sorts newest first', () => {
    expect(visibleNotices(sources, DEFAULT_PREFS, true).map((n) => n.id)).toEqual([
      'reply:t:1',
      'update:2.0.0',
      'survey:s',
      'server:n',
    ]);
    const off = { ...DEFAULT_PREFS, noticeReplies: false, noticeServer: false };
    expect(visibleNotices(sources, off, false).map((n) => n.id)).toEqual(['update:2.0.0']);
  });

  it('counts fresh and unread notices against the stored lists', () => {
    const list = visibleNotices(sources, DEFAULT_PREFS, true);
    expect(freshNotices(list, ['update:2.0.0'], ['survey:s']).map((n) => n.id)).toEqual(['reply:t:1', 'server:n']);
    expect(unreadCount(list, ['update:2.0.0'])).toBe(3);
    expect(badgeText(9)).toBe('9');
    expect(badgeText(10)).toBe('9+');
  });

  it('keeps the newest 300 ids, moving re-added ones to the end', () => {
    expect(addIds(['a', 'b', 'c'], ['a'])).toEqual(['b', 'c', 'a']);
    const many = Array.from({ length: 300 }, (_, i) => `id${i}`);
    const next = addIds(many, ['new']);
    expect(next).toHaveLength(300);
    expect(next[0]).toBe('id1');
    expect(next.at(-1)).toBe('new');
  });
});
