// The shortcuts section: one row per reading action, a capture that turns key presses into an
// accelerator, the local clash warning and the failure that `shortcuts_apply` reported.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useLocale, useTranslations } from 'use-intl';
import { displayAccelerator } from '../../lib/accelerators';
import { NS_APP } from '../../lib/catalog';
import { DEFAULT_SHORTCUTS } from '../../lib/defaults';
import {
  captureKey,
  shortcutClash,
  shortcutFailure,
  SHORTCUT_ACTIONS,
  type ShortcutAction,
  type ShortcutProblem,
} from '../../lib/settings';
import type { Locale, Profile, Shortcuts } from '../../lib/types';
import { Alert, Button, Kbd, SettingsCard, SettingsRow } from '../kit';
import { SectionHead } from './GeneralSections';

// The message of a shortcut problem, for the editor and the frame's notice alike. `noneActive`: the
// stored shortcuts were refused by the system, which leaves none of them registered, and it is said.
export function useShortcutProblemText(): (problem: ShortcutProblem, noneActive?: boolean) => string {
  const t = useTranslations(NS_APP);
  const locale = useLocale();
  const actionName = (a: ShortcutAction) => t(`settings.actions.${a}`);
  const refusal = (refused: ShortcutAction[]) =>
    refused.length > 1
      ? t('settings.shortcutErrors.takenSeveral', {
          actions: new Intl.ListFormat(locale, { type: 'conjunction' }).format(refused.map(actionName)),
        })
      : t('settings.shortcutErrors.taken', { action: actionName(refused[0]!) });
  return ({ failure, refused }, noneActive = false) => {
    if (refused.length > 0)
      return noneActive ? `${refusal(refused)} ${t('settings.shortcutErrors.noneActive')}` : refusal(refused);
    const f = shortcutFailure(failure);
    return f.kind === 'shared'
      ? t('settings.shortcutErrors.shared', { action: actionName(f.action), other: actionName(f.other) })
      : f.kind === 'reason'
        ? t(`settings.shortcutErrors.${f.key}`, { action: actionName(f.action) })
        : t('settings.shortcutErrors.unknown');
  };
}

// `problem` is why the last change was not kept, else why the stored shortcuts are not registered.
export function ShortcutsSection({
  locale,
  active,
  problem,
  noneActive,
  onSubmit,
}: {
  locale: Locale;
  active: Profile;
  problem: ShortcutProblem | null;
  noneActive: boolean;
  onSubmit: (next: Shortcuts) => void;
}) {
  const t = useTranslations(NS_APP);
  const shortcuts = active.data.shortcuts;
  const [capturing, setCapturing] = useState<ShortcutAction | null>(null);
  const [clash, setClash] = useState<ShortcutAction | null>(null);
  // The capture's last key could not be part of a shortcut: said until the next key or the end.
  const [notAKey, setNotAKey] = useState<ShortcutAction | null>(null);
  const pressRef = useRef<HTMLButtonElement>(null);
  // A capture ended from the keyboard hands the focus back to its row's button; the capture
  // button it had goes away with it.
  const sectionRef = useRef<HTMLElement>(null);
  const [refocus, setRefocus] = useState<ShortcutAction | null>(null);
  useEffect(() => {
    if (capturing) pressRef.current?.focus();
  }, [capturing]);
  useEffect(() => {
    if (refocus === null) return;
    sectionRef.current?.querySelector<HTMLElement>(`[data-refocus="${refocus}"]`)?.focus();
    setRefocus(null);
  }, [refocus]);

  const stop = () => {
    setCapturing(null);
    setClash(null);
    setNotAKey(null);
  };
  const onKeyDown = (action: ShortcutAction) => (e: KeyboardEvent<HTMLButtonElement>) => {
    // Every key press belongs to the capture.
    e.preventDefault();
    e.stopPropagation();
    const r = captureKey({
      key: e.key,
      code: e.code,
      ctrl: e.ctrlKey,
      alt: e.altKey,
      shift: e.shiftKey,
      meta: e.metaKey,
    });
    if (r.kind === 'ignore') return;
    if (r.kind === 'notAKey') return setNotAKey(action);
    setNotAKey(null);
    if (r.kind === 'end') {
      stop();
      return setRefocus(action);
    }
    const other = shortcutClash(shortcuts, action, r.accelerator);
    if (other) return setClash(other);
    stop();
    setRefocus(action);
    onSubmit({ ...shortcuts, [action]: r.accelerator });
  };

  const actionName = (a: ShortcutAction) => t(`settings.actions.${a}`);
  const problemText = useShortcutProblemText();
  const failureMessage = problem ? problemText(problem, noneActive) : null;

  return (
    <section ref={sectionRef} className="qx-settings-section" data-section="shortcuts">
      <SectionHead title={t('settings.tabs.shortcuts')}>
        <Button
          small
          icon="rotate-ccw"
          onClick={() => {
            stop();
            onSubmit({ ...DEFAULT_SHORTCUTS });
          }}
        >
          {t('settings.reset')}
        </Button>
      </SectionHead>
      <p className="vk-muted">{t('settings.shortcutsHint', { name: active.name })}</p>
      {failureMessage && <Alert tone="danger" body={failureMessage} />}
      {!failureMessage && clash && (
        <Alert tone="warning" body={t('settings.conflict', { action: actionName(clash) })} />
      )}
      <SettingsCard>
        {SHORTCUT_ACTIONS.map((a) => (
          <SettingsRow
            key={a}
            title={actionName(a)}
            // Beside the capture itself, where the user looks while pressing keys.
            help={
              notAKey === a ? (
                <span role="alert">{t('settings.shortcutErrors.unknownKey', { action: actionName(a) })}</span>
              ) : undefined
            }
          >
            {capturing === a ? (
              <button type="button" ref={pressRef} className="vk-btn qx-capture" onKeyDown={onKeyDown(a)} onBlur={stop}>
                {t('settings.press')}
              </button>
            ) : (
              <>
                <Kbd text={displayAccelerator(shortcuts[a], locale)} />
                <Button
                  small
                  data-refocus={a}
                  aria-label={`${t('settings.change')}: ${actionName(a)}`}
                  onClick={() => {
                    setClash(null);
                    setCapturing(a);
                  }}
                >
                  {t('settings.change')}
                </Button>
              </>
            )}
          </SettingsRow>
        ))}
      </SettingsCard>
    </section>
  );
}
