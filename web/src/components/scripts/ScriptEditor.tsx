// The editor of one script: autosave through one save chain, conflicts with changes made to the
// file by other programs, sections, the recognition language and the script's readings.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { durationText, type Lang as AssistantLang } from '../../lib/assistant';
import { useAssistant } from '../../state/useAssistant';
import { AssistantMenu } from '../assistant/AssistantMenu';
import { AssistantWorking } from '../assistant/AssistantWorking';
import { ProposalReview } from '../assistant/ProposalReview';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP } from '../../lib/catalog';
import { CHANGED_OUTSIDE, overScriptLimit, ScriptSaver, type WorkingCopy } from '../../lib/scriptSave';
import { cutChars, wordCount } from '../../lib/text';
import {
  formatDuration,
  lineHeightOf,
  lineStart,
  readingCountFor,
  readingCountsOf,
  SAVE_DELAY_MS,
  scriptOf,
  sectionScrollTop,
  SECTIONS_DELAY_MS,
  sectionsOf,
  TITLE_MAX_CHARS,
  type ReadingCount,
  type Section,
} from '../../lib/scripts';
import { useDateText } from '../../state/useDateText';
import { usePageHide } from '../../state/usePageHide';
import { useRefocus } from '../../state/useRefocus';
import { Alert, Button, Field, Select, Tabs, TextArea, TextInput, tipProps } from '../kit';
import { ReadingsTab } from '../readings/ReadingsTab';
import { DeleteDialog, useScriptFailure, type ScriptsFocus } from './common';

type Lang = WorkingCopy['recognitionLang'];

export interface ScriptEditorProps {
  id: number;
  focus: ScriptsFocus | null;
  // Just created: the title takes the keyboard, selected, so typing names the script.
  fresh?: boolean;
  // A change asks the editor to go back, as its back button does: saved first.
  backSignal?: number;
  onBack: () => void;
  onOpen: (id: number) => void;
  onCreate: () => void;
  onRead: (id: number) => void;
  onListChanged: () => void;
  setError: (text: string) => void;
}

// A stable callback: React calls it only when the input is attached.
const selectOnMount = (el: HTMLInputElement | null) => {
  el?.focus();
  el?.select();
};

export function ScriptEditor(props: ScriptEditorProps) {
  const { id, focus, setError } = props;
  const t = useTranslations(NS_APP);
  const date = useDateText();
  const failure = useScriptFailure();
  const [copy, setCopy] = useState<WorkingCopy | null>(null);
  const [sections, setSections] = useState<Section[]>([]);
  // `conflict`: the save was refused because the file changed; nothing is being saved until the
  // user chooses.
  const [saveStatus, setSaveStatus] = useState<'saving' | 'saved' | 'failed' | 'conflict'>('saved');
  // The text of the last failed save, shown in the status line until the next save starts.
  const [saveFailedText, setSaveFailedText] = useState('');
  const [tab, setTab] = useState<'text' | 'readings'>(focus ? 'readings' : 'text');
  const [readingCount, setReadingCount] = useState<ReadingCount | null>(null);
  const [readingsShown, setReadingsShown] = useState<number | null>(null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [conflictOpen, setConflictOpen] = useState(false);
  const [applied, setApplied] = useState(0);
  const pendingApply = useRef<{ text: string; lang: AssistantLang | null } | null>(null);
  const areaBox = useRef<HTMLDivElement>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const callbacks = useRef(props);
  callbacks.current = props;
  const failureRef = useRef(failure);
  failureRef.current = failure;
  // The failure a save showed; the next stored save takes it away.
  const saveFailure = useRef(false);

  const [saver] = useState(
    () =>
      new ScriptSaver({
        update: (sid, title, body, base) => api.scriptUpdate(sid, title, body, base),
        create: (title, body) => api.scriptCreate(title, body),
        saved: () => {
          callbacks.current.onListChanged();
          if (saveFailure.current) callbacks.current.setError('');
          saveFailure.current = false;
        },
        status: (s) => setSaveStatus(s),
        conflict: () => {
          setConflictOpen(true);
          setSaveStatus('conflict');
        },
        error: (e) => {
          saveFailure.current = true;
          const text = failureRef.current(e);
          setSaveFailedText(text);
          setSaveStatus('failed');
          callbacks.current.setError(text);
        },
        copySuffix: t('documents.conflictCopy'),
      }),
  );
  const show = useCallback(() => setCopy(saver.copy ? { ...saver.copy } : null), [saver]);

  const load = useCallback(async () => {
    saver.load(scriptOf(await api.scriptGet(id)));
    setSaveStatus('saved');
    show();
  }, [id, saver, show]);

  useEffect(() => {
    load().catch((e: unknown) => setError(failureRef.current(e)));
    api.readingCounts().then(
      (c) => setReadingCount(readingCountFor(readingCountsOf(c), id)),
      () => undefined,
    );
  }, [id, load, setError]);

  // Closing the editor (back, new, another script, another section) saves or keeps a copy.
  useEffect(() => {
    saver.leaving = false;
    return () => {
      if (saveTimer.current !== null) clearTimeout(saveTimer.current);
      void saver.close();
    };
  }, [saver]);

  // Edits are not lost when the page is hidden or closed.
  usePageHide(useCallback(() => saver.save(), [saver]));

  // Changes made by another program show up while the working copy is clean.
  useRefocus(() => {
    if (saver.dirty || saver.conflict || !saver.copy) return;
    api.scriptGet(id).then(
      (v) => {
        const s = scriptOf(v);
        if (saver.dirty || saver.conflict || !saver.copy || s.version === saver.copy.version) return;
        saver.load(s);
        show();
      },
      () => undefined,
    );
  });

  const edit = (patch: { title?: string; body?: string }) => {
    saver.edit(patch);
    show();
    if (saveTimer.current !== null) clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => {
      saveTimer.current = null;
      if (!saver.dirty || saver.conflict) return;
      setSaveStatus('saving');
      void saver.save();
    }, SAVE_DELAY_MS);
  };

  // Sections follow the text 300 ms after its last change.
  const body = copy?.body;
  const tooLarge = useMemo(() => body !== undefined && overScriptLimit(body), [body]);
  useEffect(() => {
    // Text over the limit would only be refused after crossing the bridge.
    if (body === undefined || tooLarge) return;
    let live = true;
    const timer = setTimeout(() => {
      api.scriptSections(body).then(
        (s) => live && setSections(sectionsOf(s)),
        () => undefined,
      );
    }, SECTIONS_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [body, tooLarge]);

  // Counting a pasted megabyte text on every change would hold up typing; text over the limit
  // cannot be stored anyway and goes uncounted.
  const words = useMemo(() => (body === undefined || tooLarge ? null : wordCount(body)), [body, tooLarge]);

  const saveThen = async (then: () => void | Promise<void>) => {
    if (saveTimer.current !== null) clearTimeout(saveTimer.current);
    saveTimer.current = null;
    if (await saver.save()) await then();
  };

  const backSignal = useRef(props.backSignal);
  useEffect(() => {
    if (props.backSignal === backSignal.current) return;
    backSignal.current = props.backSignal;
    void saveThen(props.onBack);
  }, [props.backSignal]);

  const goToSection = (line: number) => {
    setTab('text');
    requestAnimationFrame(() => {
      const el = areaBox.current?.querySelector('textarea');
      if (!el) return;
      const at = lineStart(el.value, line);
      el.focus();
      el.setSelectionRange(at, at);
      el.scrollTop = sectionScrollTop(line, lineHeightOf(getComputedStyle(el).lineHeight), el.clientHeight);
    });
  };

  const setLang = async (lang: Lang) => {
    if (!(await saver.save()) || !saver.copy) return;
    try {
      const version = await api.scriptSetLang(id, lang, saver.copy.version);
      if (typeof version !== 'string') throw 'unexpected version';
      if (saver.copy) saver.copy = { ...saver.copy, version, recognitionLang: lang };
      show();
    } catch (e) {
      if (e === CHANGED_OUTSIDE) {
        saver.conflict = true;
        setConflictOpen(true);
        setSaveStatus('conflict');
      } else setError(failure(e));
    }
  };

  // The assistant's result lands once the text area is back: typed over the whole text, so the
  // text area's own undo can take it back, and saved like any other edit.
  const assistant = useAssistant(
    copy?.body ?? '',
    (text, lang) => {
      pendingApply.current = { text, lang };
      setTab('text');
      setApplied((n) => n + 1);
    },
    durationText,
  );
  const assistantActive = assistant.phase.kind !== 'idle';
  useEffect(() => {
    const pending = pendingApply.current;
    const el = areaBox.current?.querySelector('textarea');
    if (!pending || !el || assistantActive) return;
    pendingApply.current = null;
    // After the frame: typed over in the commit that mounted the text area, the insertion is
    // left out of the text area's undo history.
    requestAnimationFrame(() => {
      if (!el.isConnected) return;
      el.focus();
      el.select();
      const typed = pending.text !== '' && document.execCommand('insertText', false, pending.text);
      if (!typed || el.value !== pending.text) edit({ body: pending.text });
      if (pending.lang) void setLang(pending.lang);
    });
    // Runs once per applied result; `edit` and `setLang` are read fresh from this render.
  }, [applied, assistantActive]);

  const reloadFromFile = async () => {
    setConflictOpen(false);
    try {
      await load();
    } catch (e) {
      setError(failure(e));
    }
  };
  const keepMine = () => {
    setConflictOpen(false);
    setSaveStatus('saving');
    void saver.save(true);
  };

  const duplicate = () =>
    saveThen(async () => {
      try {
        const newId = await api.scriptDuplicate(id, t('library.copyPrefix'));
        props.onListChanged();
        if (typeof newId === 'number') props.onOpen(newId);
      } catch (e) {
        setError(failure(e));
      }
    });

  const remove = async () => {
    setDeleteOpen(false);
    try {
      await api.scriptDelete(id);
      // Nothing is left to save once the file is in the trash.
      saver.copy = null;
      props.onListChanged();
      props.onBack();
    } catch (e) {
      setError(failure(e));
    }
  };

  if (!copy) return null;
  const status = [
    saveStatus === 'failed'
      ? saveFailedText
      : saveStatus === 'conflict'
        ? t('documents.conflictTitle')
        : saveStatus === 'saving'
          ? t('library.saving')
          : t('library.saved'),
  ];
  if (words !== null) status.push(t('library.words', { count: words }));
  // The duration is the assistant's own reading of this text's pace.
  if (words !== null && words > 0 && assistant.pace)
    status.push(t('library.lasts', { duration: formatDuration(assistant.pace.currentSecs) }));
  const count = readingsShown ?? readingCount?.count ?? 0;

  const textPanel = (
    <div className="qx-editor-body">
      <div className="qx-editor-text" ref={areaBox}>
        <TextArea
          id="qx-script-body"
          aria-label={t('library.bodyLabel')}
          rows={16}
          readOnly={assistantActive}
          value={copy.body}
          onChange={(e) => edit({ body: e.target.value })}
        />
      </div>
      <aside className="qx-editor-aside">
        <Field label={t('library.langLabel')} help={t('library.langHint')}>
          {(c) => (
            <Select
              id={c.id}
              aria-describedby={c.describedBy}
              value={copy.recognitionLang ?? ''}
              onChange={(e) => void setLang(e.target.value === 'es' || e.target.value === 'en' ? e.target.value : null)}
            >
              <option value="">{t('recognition.inherit')}</option>
              <option value="es">{t('recognition.es')}</option>
              <option value="en">{t('recognition.en')}</option>
            </Select>
          )}
        </Field>
        <section className="qx-sections" aria-label={t('library.sections')}>
          <h3 className="vk-sgroup-title">{t('library.sections')}</h3>
          {sections.length === 0 ? (
            <p className="vk-muted">{t('library.noSections')}</p>
          ) : (
            <div className="qx-section-chips">
              {sections.map((s) => (
                <button
                  key={`${s.line}`}
                  type="button"
                  className="qx-section-chip"
                  {...tipProps(t('library.goTo', { title: s.title }), t('library.goTo', { title: s.title }))}
                  aria-label={t('library.goTo', { title: s.title })}
                  onClick={() => goToSection(s.line)}
                >
                  {s.title}
                </button>
              ))}
            </div>
          )}
          <p className="vk-field-help">{t('library.sectionsHint')}</p>
        </section>
        {readingCount && readingCount.count > 0 && (
          <section className="qx-last-reading">
            <p>{t('library.lastReading', { when: date(readingCount.lastAt) })}</p>
            <Button small onClick={() => setTab('readings')}>
              {t('library.allReadings', { count })}
            </Button>
          </section>
        )}
      </aside>
    </div>
  );

  return (
    <div className="qx-editor">
      <div className="qx-editor-toolbar">
        <Button
          variant="ghost"
          icon="arrow-left"
          title={t('library.backHelp')}
          onClick={() => void saveThen(props.onBack)}
        >
          {t('library.back')}
        </Button>
        <span className="qx-editor-spacer" />
        <Button
          icon="plus"
          id="qx-script-new"
          title={t('library.newHelp')}
          onClick={() => void saveThen(props.onCreate)}
        >
          {t('library.new')}
        </Button>
        <AssistantMenu assistant={assistant} text={copy.body} title={copy.title} />
        <Button icon="copy" onClick={() => void duplicate()}>
          {t('library.duplicate')}
        </Button>
        <Button variant="dangerQuiet" icon="trash-2" onClick={() => setDeleteOpen(true)}>
          {t('library.delete')}
        </Button>
        <Button
          variant="primary"
          icon="play"
          id="qx-script-read"
          title={t('library.readHelp')}
          onClick={() => void saveThen(() => props.onRead(id))}
        >
          {t('library.read')}
        </Button>
      </div>
      <TextInput
        id="qx-script-title"
        ref={props.fresh ? selectOnMount : undefined}
        className="qx-editor-title"
        aria-label={t('library.titleLabel')}
        maxLength={TITLE_MAX_CHARS}
        readOnly={assistantActive}
        value={copy.title}
        onChange={(e) => edit({ title: cutChars(e.target.value, TITLE_MAX_CHARS) })}
      />
      <p className="qx-editor-status" role="status" data-status={saveStatus}>
        {status.join(' · ')}
      </p>
      {conflictOpen && (
        <Alert
          tone="warning"
          title={t('documents.conflictTitle')}
          body={t('documents.conflict')}
          actions={
            <>
              <Button onClick={() => void reloadFromFile()}>{t('documents.conflictReload')}</Button>
              <Button variant="primary" onClick={keepMine}>
                {t('documents.conflictKeep')}
              </Button>
            </>
          }
        />
      )}
      {assistant.phase.kind === 'running' && <AssistantWorking phase={assistant.phase} onCancel={assistant.cancel} />}
      {assistant.error && <Alert tone="danger" body={t(`assistant.errors.${assistant.error}`)} />}
      {assistant.phase.kind === 'review' ? (
        <ProposalReview assistant={assistant} review={assistant.phase} />
      ) : (
        <Tabs
          label={t('library.tabs')}
          value={tab}
          onChange={setTab}
          tabs={[
            { value: 'text', label: t('library.tabText'), icon: 'file-text' },
            { value: 'readings', label: t('library.tabReadings'), count },
          ]}
          panel={tab === 'text' ? textPanel : <ReadingsTab scriptId={id} focus={focus} onCount={setReadingsShown} />}
        />
      )}
      <DeleteDialog
        title={deleteOpen ? copy.title : null}
        onCancel={() => setDeleteOpen(false)}
        onConfirm={() => void remove()}
      />
    </div>
  );
}
