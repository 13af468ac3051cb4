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
      lastFocus = {
        el: e.target,
        trigger: e.target.closest('.vk-popover-anchor')?.querySelector<HTMLElement>('button') ?? null,
      };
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

// The controls Tab stops at inside a root, in document order: enabled, shown, not inert, not in a
// closed <details> (its summary aside), one radio button per group.
const TABBABLE =
  'a[href], button, input:not([type="hidden"]), select, textarea, summary, iframe, [tabindex], [contenteditable="true"]';

export function tabStops(root: ParentNode): HTMLElement[] {
  const radios = new Map<string, HTMLInputElement[]>();
  const stops = [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled || el.closest('[inert]') || !shown(el)) return false;
    if (getComputedStyle(el).visibility === 'hidden') return false;
    const details = el.parentElement?.closest('details');
    if (details && !details.open && !(el.tagName === 'SUMMARY' && el.parentElement === details)) return false;
    if (el instanceof HTMLInputElement && el.type === 'radio' && el.name) {
      const group = radios.get(el.name) ?? [];
      group.push(el);
      radios.set(el.name, group);
    }
    return true;
  });
  return stops.filter((el) => {
    if (!(el instanceof HTMLInputElement) || el.type !== 'radio' || !el.name) return true;
    const group = radios.get(el.name)!;
    return el === (group.find((r) => r.checked) ?? group[0]);
  });
}

// Tab from the last control of the screen (or of the open dialog) goes straight to its first, and
// Shift+Tab from the first to the last: left to itself the web view hands the focus to the window
// around the page, where nothing can take it, and the user sees it vanish for one press.
export function installTabWrap(doc: Document = document): () => void {
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
    const dialogs = [...doc.querySelectorAll<HTMLDialogElement>('dialog[open]')];
    const root: ParentNode = dialogs.at(-1) ?? doc;
    const stops = tabStops(root);
    if (stops.length === 0) return;
    const active = doc.activeElement;
    const first = stops[0]!;
    const last = stops[stops.length - 1]!;
    const target = e.shiftKey ? (active === first ? last : null) : active === last ? first : null;
    if (!target) return;
    e.preventDefault();
    target.focus();
  };
  doc.addEventListener('keydown', onKeyDown);
  return () => doc.removeEventListener('keydown', onKeyDown);
}
