// Keeps the keyboard focus on the screen: when the focused element goes away (a step of a gate
// replaced, a menu closed by its choice), the browser drops the focus to the page body. The new
// screen's heading, or else its first field, takes it instead.
import { useCallback, useEffect, useRef, type RefObject } from 'react';

const FIELD = 'input:not([type="hidden"]):not(:disabled), select:not(:disabled), textarea:not(:disabled)';

function lost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
}

const shown = (el: HTMLElement) => el.getClientRects().length > 0;

export function focusScreenStart(root: HTMLElement): void {
  const first = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)].find(shown);
  const target = first('h1') ?? first(FIELD);
  if (!target) return;
  if (target.tagName === 'H1' && !target.hasAttribute('tabindex')) target.tabIndex = -1;
  target.focus({ preventScroll: true });
}

// A ref callback for the next step of a flow that replaces the control the user just used: the
// element (a field or a button) or else its first field takes the focus when the focus went away
// with that control, and only then.
export function takeLostFocus(el: HTMLElement | null): void {
  if (!el || !lost()) return;
  const target = el.matches(`${FIELD}, button`) ? el : el.querySelector<HTMLElement>(FIELD);
  if (!target) return;
  target.focus();
  target.scrollIntoView({ block: 'nearest' }); // WebKit leaves a half-shown field where it is
}

// The element the keyboard was last on, and the trigger of the menu it was in: a dialog opened by a
// menu entry finds the entry gone by the time it opens, and goes back to the menu's button instead.
let lastFocus: { el: Element; trigger: HTMLElement | null } | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener(
    'focusin',
    (e) => {
      if (!(e.target instanceof Element) || e.target.closest('dialog[open]')) return;
      lastFocus = { el: e.target, trigger: e.target.closest('.vk-popover-anchor')?.querySelector<HTMLElement>('button') ?? null };
    },
    true,
  );
}

// Gives the focus back to what opened a modal dialog: record it while `open`, call the returned
// function from the dialog's close event. That runs after the frame's rescue (which listens on the
// document), so the opener wins over the screen's heading.
export function useOpenerFocus(open: boolean): () => void {
  const opener = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (!open || !lastFocus) return;
    const { el, trigger } = lastFocus;
    opener.current = el.isConnected && el !== document.body ? (el as HTMLElement) : trigger;
  }, [open]);
  return useCallback(() => {
    const o = opener.current;
    opener.current = null;
    if (o && o.isConnected && shown(o) && !document.querySelector('dialog[open]')) o.focus({ preventScroll: true });
  }, []);
}

// `screen` names what the root shows, when switching it puts the root on another element.
export function useFocusRescue(root: RefObject<HTMLElement | null>, screen?: unknown): void {
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    // Only a focus that went away with its element is moved: a click on an empty spot also leaves
    // the body focused, and the user meant that.
    let last: Element | null = null;
    const onFocusIn = (e: FocusEvent) => {
      last = e.target instanceof Element ? e.target : null;
    };
    const observer = new MutationObserver(() => {
      // An open dialog keeps the focus to itself.
      if (lost() && (last === null || !last.isConnected) && !document.querySelector('dialog[open]')) {
        focusScreenStart(el);
      }
    });
    // A kit dialog stays in the page when it closes: its contents go while it is still open, so
    // the observer lets them go, and the browser then hands the focus back to the element that
    // opened it, often a menu entry that is gone too. "close" does not bubble; capture sees it.
    const onClose = () => {
      if (lost() && !document.querySelector('dialog[open]')) focusScreenStart(el);
    };
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('close', onClose, true);
    observer.observe(el, { childList: true, subtree: true });
    if (lost()) focusScreenStart(el);
    return () => {
      observer.disconnect();
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('close', onClose, true);
    };
  }, [root, screen]);
}
