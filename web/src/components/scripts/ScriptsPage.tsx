// The scripts section: the searchable list of the user's scripts, or the editor of one of them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP } from '../../lib/catalog';
import {
  estimatedSeconds,
  formatDuration,
  paceOf,
  readingCountFor,
  readingCountsOf,
  SEARCH_MAX_CHARS,
  searchDelayMs,
  type ReadingCount,
} from '../../lib/scripts';
import type { ScriptSummary } from '../../lib/types';
import { useDateText } from '../../state/useDateText';
import { useRefocus } from '../../state/useRefocus';
import { Alert, Button, EmptyState, IconButton, Page, SearchField, tipProps } from '../kit';
import { DeleteDialog, useScriptFailure, type ScriptsFocus } from './common';
import { ScriptEditor } from './ScriptEditor';
import './scripts.css';

export type { ScriptsFocus } from './common';
export interface ScriptsPageProps {
  focus: ScriptsFocus | null;
  // Bumped when the sidebar's entry is chosen again: an open editor saves and closes to the list.
  listSignal: number;
  // The list changed: the home page's list is refreshed.
  onListChanged: () => void;
  // Hands a script to the reading page without starting.
  onRead: (id: number) => void;
}

export function ScriptsPage({ focus, listSignal, onListChanged, onRead }: ScriptsPageProps) {
  const t = useTranslations(NS_APP);
  const failure = useScriptFailure();
  const [openId, setOpenId] = useState<number | null>(focus?.scriptId ?? null);
  const [createdId, setCreatedId] = useState<number | null>(null);
  const [query, setQuery] = useState('');
  const [error, setError] = useState('');
  const [wpm, setWpm] = useState<number | null>(null);
  // Bumped whenever the editor stored something, so the list shows it even when the store finished
  // after the list was loaded (the copy kept from a conflict is stored as the editor closes).
  const [stored, setStored] = useState(0);
  const listChanged = useCallback(() => {
    onListChanged();
    setStored((n) => n + 1);
  }, [onListChanged]);

  useEffect(() => {
    let live = true;
    api.assistantFitPlan('a').then(
      (plan) => live && setWpm(paceOf(plan)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const create = async () => {
    try {
      const id = await api.scriptCreate(t('library.untitled'), '');
      setQuery('');
      setError('');
      onListChanged();
      setCreatedId(id);
      setOpenId(id);
    } catch (e) {
      setError(failure(e));
    }
  };

  return (
    <Page title={t('library.title')} className="qx-scripts">
      {openId === null ? (
        <ScriptsList
          query={query}
          setQuery={setQuery}
          wpm={wpm}
          stored={stored}
          onOpen={setOpenId}
          onCreate={create}
          onRead={onRead}
          onListChanged={onListChanged}
          setError={setError}
        />
      ) : (
        <ScriptEditor
          key={openId}
          id={openId}
          focus={focus && focus.scriptId === openId ? focus : null}
          fresh={openId === createdId}
          backSignal={listSignal}
          onBack={() => setOpenId(null)}
          onOpen={setOpenId}
          onCreate={create}
          onRead={onRead}
          onListChanged={listChanged}
          setError={setError}
        />
      )}
      {error && <Alert tone="danger" body={error} />}
    </Page>
  );
}

interface ListProps {
  query: string;
  stored: number;
  setQuery: (q: string) => void;
  wpm: number | null;
  onOpen: (id: number) => void;
  onCreate: () => void;
  onRead: (id: number) => void;
  onListChanged: () => void;
  setError: (text: string) => void;
}

// The search text the list asks for: it follows the typed text once typing has paused.
function useSettledQuery(query: string): string {
  const [settled, setSettled] = useState(query);
  useEffect(() => {
    if (query === settled) return;
    const wait = searchDelayMs(query);
    if (wait === 0) {
      setSettled(query);
      return;
    }
    const timer = setTimeout(() => setSettled(query), wait);
    return () => clearTimeout(timer);
  }, [query, settled]);
  return settled;
}

function ScriptsList({ query, setQuery, wpm, stored, onOpen, onCreate, onRead, onListChanged, setError }: ListProps) {
  const t = useTranslations(NS_APP);
  const date = useDateText();
  const failure = useScriptFailure();
  // The list with the search text it answers, so an empty answer is read against its own search.
  const [listed, setListed] = useState<{ scripts: ScriptSummary[]; query: string } | null>(null);
  const [counts, setCounts] = useState<ReadingCount[]>([]);
  const [deleting, setDeleting] = useState<ScriptSummary | null>(null);
  const searched = useSettledQuery(query);
  const queryRef = useRef(searched);
  queryRef.current = searched;
  // Answers of older searches arriving late never replace the newest one's.
  const generation = useRef(0);

  const loadList = useCallback(async () => {
    const gen = ++generation.current;
    const q = queryRef.current;
    try {
      const list = await api.scriptsList(q);
      if (gen === generation.current) setListed({ scripts: list, query: q });
    } catch (e) {
      if (gen === generation.current) setError(failure(e));
    }
  }, [failure, setError]);
  // The counts do not depend on the search, so typing does not ask for them again.
  const loadCounts = useCallback(() => {
    api.readingCounts().then(
      (c) => setCounts(readingCountsOf(c)),
      () => undefined,
    );
  }, []);
  const load = useCallback(() => {
    void loadList();
    loadCounts();
  }, [loadList, loadCounts]);

  useEffect(() => void loadList(), [searched, stored, loadList]);
  useEffect(loadCounts, [loadCounts]);
  useRefocus(load);

  const length = (s: ScriptSummary) => {
    const secs = estimatedSeconds(s.words, wpm);
    return secs === null
      ? t('library.words', { count: s.words })
      : t('library.lengthWithTime', { count: s.words, duration: formatDuration(secs) });
  };

  const duplicate = async (id: number) => {
    try {
      await api.scriptDuplicate(id, t('library.copyPrefix'));
      onListChanged();
      load();
    } catch (e) {
      setError(failure(e));
    }
  };

  const confirmDelete = async () => {
    const target = deleting;
    setDeleting(null);
    if (!target) return;
    try {
      await api.scriptDelete(target.id);
      onListChanged();
    } catch (e) {
      setError(failure(e));
    }
    load();
  };

  if (listed === null) return null;
  const { scripts } = listed;
  const newButton = (
    <Button variant="primary" icon="plus" id="qx-script-new" onClick={onCreate}>
      {t('library.new')}
    </Button>
  );
  if (scripts.length === 0 && listed.query === '') {
    return <EmptyState icon="file-text" title={t('library.empty')} action={newButton} />;
  }
  return (
    <>
      <div className="qx-scripts-bar">
        <SearchField
          aria-label={t('library.search')}
          placeholder={t('library.search')}
          maxLength={SEARCH_MAX_CHARS}
          value={query}
          onChange={(e) => setQuery(e.target.value.slice(0, SEARCH_MAX_CHARS))}
        />
        {newButton}
      </div>
      {scripts.length === 0 ? (
        <EmptyState
          icon="search"
          title={t('library.noResults')}
          action={<Button onClick={() => setQuery('')}>{t('library.clearSearch')}</Button>}
        />
      ) : (
        <table className="qx-scripts-table" aria-label={t('library.list')}>
          <thead>
            <tr>
              <th scope="col">{t('library.colScript')}</th>
              <th scope="col">{t('library.colLength')}</th>
              <th scope="col">{t('library.colLast')}</th>
              <th scope="col">
                <span className="qx-visually-hidden">{t('library.readShort')}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {scripts.map((s) => {
              const count = readingCountFor(counts, s.id);
              return (
                <tr key={s.id} data-script-id={s.id}>
                  <td>
                    <button
                      type="button"
                      className="qx-script-open"
                      {...tipProps(s.title, s.title)}
                      onClick={() => onOpen(s.id)}
                    >
                      <span className="qx-script-title">{s.title}</span>
                      <span className="qx-script-meta">{t('library.edited', { when: date(s.updatedAt) })}</span>
                    </button>
                  </td>
                  <td className="qx-script-length">{length(s)}</td>
                  <td className="qx-script-last">
                    {count && count.count > 0
                      ? t('library.lastWith', { when: date(count.lastAt), count: count.count })
                      : t('library.noReadings')}
                  </td>
                  <td>
                    <div className="qx-script-actions">
                      <Button
                        small
                        icon="play"
                        aria-label={t('library.readOne', { title: s.title })}
                        onClick={() => onRead(s.id)}
                      >
                        {t('library.readShort')}
                      </Button>
                      <IconButton
                        icon="copy"
                        label={t('library.duplicateOne', { title: s.title })}
                        onClick={() => void duplicate(s.id)}
                      />
                      <IconButton
                        icon="trash-2"
                        label={t('library.deleteOne', { title: s.title })}
                        onClick={() => setDeleting(s)}
                      />
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <DeleteDialog
        title={deleting?.title ?? null}
        onCancel={() => setDeleting(null)}
        onConfirm={() => void confirmDelete()}
      />
    </>
  );
}
