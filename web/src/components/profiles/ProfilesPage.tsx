// The profiles page: list, create, rename, duplicate, delete, use, and the recognition language of
// each profile. After every action the frame reloads the list.
import { useEffect, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP } from '../../lib/catalog';
import { reasonText } from '../../lib/failures';
import { TITLE_MAX_CHARS } from '../../lib/scripts';
import type { Profile, ProfileData } from '../../lib/types';
import { Alert, Badge, Button, IconButton, List, ListRow, Page, Select, TextInput } from '../kit';
import './profiles.css';

export interface ProfilesPageProps {
  profiles: Profile[];
  active: Profile | null;
  onUse: (id: number) => void;
  // Stores a pending edit of the active profile first, so actions see its latest data.
  flush: () => Promise<void>;
  reload: () => Promise<void>;
}

export function ProfilesPage({ profiles, active, onUse, flush, reload }: ProfilesPageProps) {
  const t = useTranslations(NS_APP);
  const [renaming, setRenaming] = useState<{ id: number; name: string } | null>(null);
  const [confirming, setConfirming] = useState<number | null>(null);
  const [error, setError] = useState('');
  // The control that hands the keyboard back after a rename field or a delete question closes:
  // the row's own button, not the page heading.
  const [refocus, setRefocus] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (refocus === null) return;
    listRef.current?.querySelector<HTMLElement>(`[data-refocus="${refocus}"]`)?.focus();
    setRefocus(null);
  }, [refocus, profiles]);

  // A profile just added may land below the fold: its row is brought into view and its rename
  // button takes the keyboard, once the reloaded list holds it.
  const [added, setAdded] = useState<number | null>(null);
  useEffect(() => {
    if (added === null) return;
    const button = listRef.current?.querySelector<HTMLElement>(`[data-refocus="rename-${added}"]`);
    if (!button) return;
    button.closest('li')?.scrollIntoView({ block: 'nearest' });
    button.focus({ preventScroll: true });
    setAdded(null);
  }, [added, profiles]);

  const run = async (action: () => Promise<unknown>) => {
    setError('');
    let answer: unknown = null;
    try {
      await flush();
      answer = await action();
    } catch (e) {
      setError(t('reading.error', { reason: reasonText(e) }));
    }
    await reload().catch((e: unknown) => setError(t('reading.error', { reason: reasonText(e) })));
    return answer;
  };
  const runAdding = async (action: () => Promise<unknown>) => {
    const id = await run(action);
    if (typeof id === 'number') setAdded(id);
  };

  const latest = (id: number) => profiles.find((p) => p.id === id);
  const setLang = (p: Profile, lang: string) =>
    run(() => {
      const data: ProfileData = {
        ...(latest(p.id) ?? p).data,
        recognitionLang: lang === 'es' || lang === 'en' ? lang : null,
      };
      return api.profileUpdate(p.id, data);
    });

  return (
    <Page
      title={t('profiles.title')}
      className="qx-profiles"
      action={
        <Button
          variant={renaming ? 'secondary' : 'primary'}
          icon="plus"
          disabled={!active}
          onClick={() =>
            active && void runAdding(() => api.profileCreate(t('profiles.newName'), (latest(active.id) ?? active).data))
          }
        >
          {t('profiles.new')}
        </Button>
      }
    >
      <p className="vk-muted">{t('profiles.intro')}</p>
      {error && <Alert tone="danger" body={error} />}
      <div ref={listRef}>
        <List label={t('profiles.title')}>
          {profiles.map((p) => {
            const isActive = active?.id === p.id;
            if (renaming?.id === p.id) {
              const cancel = () => {
                setRenaming(null);
                setRefocus(`rename-${p.id}`);
              };
              // The store judges the name: its refusal shows once the field has closed.
              const save = () => {
                const name = renaming.name;
                setRenaming(null);
                setRefocus(`rename-${p.id}`);
                void run(() => api.profileRename(p.id, name));
              };
              return (
                <li key={p.id} className="vk-list-row qx-profile-rename">
                  <form
                    className="qx-profile-rename-form"
                    onSubmit={(e) => {
                      e.preventDefault();
                      save();
                    }}
                    onKeyDown={(e) => {
                      if (e.key !== 'Escape') return;
                      e.preventDefault();
                      e.stopPropagation();
                      cancel();
                    }}
                  >
                    <TextInput
                      aria-label={t('profiles.nameLabel')}
                      value={renaming.name}
                      maxLength={TITLE_MAX_CHARS}
                      autoFocus
                      onChange={(e) => setRenaming({ id: p.id, name: e.target.value })}
                    />
                    <Button type="submit" variant="primary" small>
                      {t('profiles.save')}
                    </Button>
                    <Button small onClick={cancel}>
                      {t('profiles.cancel')}
                    </Button>
                  </form>
                </li>
              );
            }
            return (
              <ListRow
                key={p.id}
                icon="user"
                title={
                  <>
                    {p.name} {isActive && <Badge tone="success" text={t('profiles.active')} />}
                  </>
                }
                meta={
                  confirming === p.id ? (
                    <Alert
                      tone="warning"
                      body={t('profiles.confirmDelete', { name: p.name })}
                      actions={
                        <>
                          <Button
                            small
                            variant="danger"
                            onClick={() => {
                              setConfirming(null);
                              void run(() => api.profileDelete(p.id));
                            }}
                          >
                            {t('profiles.confirmYes')}
                          </Button>
                          <Button
                            small
                            autoFocus
                            onClick={() => {
                              setConfirming(null);
                              setRefocus(`delete-${p.id}`);
                            }}
                          >
                            {t('profiles.cancel')}
                          </Button>
                        </>
                      }
                    />
                  ) : undefined
                }
                actions={
                  <>
                    {!isActive && (
                      <Button small onClick={() => onUse(p.id)}>
                        {t('profiles.use')}
                      </Button>
                    )}
                    {/* Shown as well as said: the entries alone ("Same as the app") do not say what they choose. */}
                    <label className="qx-profile-lang">
                      <span>{t('library.langLabel')}</span>
                      <Select
                        small
                        aria-label={t('profiles.langLabel', { name: p.name })}
                        value={p.data.recognitionLang ?? ''}
                        onChange={(e) => void setLang(p, e.target.value)}
                      >
                        <option value="">{t('recognition.inheritApp')}</option>
                        <option value="es">{t('recognition.es')}</option>
                        <option value="en">{t('recognition.en')}</option>
                      </Select>
                    </label>
                    <IconButton
                      icon="pencil"
                      label={`${t('profiles.rename')}: ${p.name}`}
                      data-refocus={`rename-${p.id}`}
                      onClick={() => setRenaming({ id: p.id, name: p.name })}
                    />
                    <IconButton
                      icon="copy"
                      label={`${t('profiles.duplicate')}: ${p.name}`}
                      onClick={() => void runAdding(() => api.profileDuplicate(p.id, t('profiles.copyPrefix')))}
                    />
                    {confirming !== p.id && (
                      <IconButton
                        icon="trash-2"
                        label={`${t('profiles.delete')}: ${p.name}`}
                        data-refocus={`delete-${p.id}`}
                        disabled={profiles.length <= 1}
                        onClick={() => setConfirming(p.id)}
                      />
                    )}
                  </>
                }
              />
            );
          })}
        </List>
      </div>
    </Page>
  );
}
