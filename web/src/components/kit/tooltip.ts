// The page's own tooltips, for elements carrying `data-tip`. The webview's native ones (from `title`)
// are drawn by the toolkit where the pointer was: cut at the window's edge, left standing over the
// control that replaced the one they describe, and over an open menu. These keep inside the window,
// go as soon as the control they describe changes its text, is disabled or goes away, and never
// show while a menu or panel is open.
export const TIP_ATTR = 'data-tip';
const SHOW_DELAY_MS = 500;
const GAP = 6;
const EDGE = 4;
// A menu or a panel opened from the title bar or a page (kit popovers).
const OPEN_PANEL = '.vk-popover';

interface Tips {
  uninstall: () => void;
}

export function installTooltips(doc: Document = document): Tips {
  const win = doc.defaultView ?? window;
  let anchor: HTMLElement | null = null;
  let text = '';
  let timer: ReturnType<typeof setTimeout> | null = null;
  let tip: HTMLDivElement | null = null;

  const tipText = (el: HTMLElement) => el.getAttribute(TIP_ATTR) ?? '';
  const unusable = (el: HTMLElement) =>
    !el.isConnected || el.matches(':disabled, [aria-disabled="true"]') || tipText(el) === '';

  const hide = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    observer.disconnect();
    if (tip) tip.hidden = true;
    anchor?.removeAttribute('aria-describedby');
    anchor = null;
  };

  const place = (el: HTMLElement, box: HTMLDivElement) => {
    const r = el.getBoundingClientRect();
    const w = box.offsetWidth;
    const h = box.offsetHeight;
    const vw = doc.documentElement.clientWidth;
    const vh = doc.documentElement.clientHeight;
    const left = Math.min(Math.max(EDGE, r.left + r.width / 2 - w / 2), Math.max(EDGE, vw - w - EDGE));
    let top = r.bottom + GAP;
    if (top + h > vh - EDGE) top = Math.max(EDGE, r.top - GAP - h);
    box.style.left = `${Math.round(left)}px`;
    box.style.top = `${Math.round(top)}px`;
  };

  const show = () => {
    timer = null;
    const el = anchor;
    if (!el || unusable(el) || doc.querySelector(OPEN_PANEL)) return hide();
    if (!tip) {
      tip = doc.createElement('div');
      tip.className = 'vk-tooltip';
      tip.id = 'vk-tooltip';
      tip.setAttribute('role', 'tooltip');
      doc.body.appendChild(tip);
    }
    text = tipText(el);
    tip.textContent = text;
    tip.hidden = false;
    place(el, tip);
    el.setAttribute('aria-describedby', tip.id);
  };

  // While a tip waits or shows, any change that makes it stale takes it away: its control changed
  // its text, was disabled or removed, or a menu opened.
  const observer = new MutationObserver(() => {
    const el = anchor;
    if (!el) return;
    const shown = tip !== null && !tip.hidden;
    if (unusable(el) || (shown && tipText(el) !== text) || doc.querySelector(OPEN_PANEL)) hide();
  });

  const over = (e: Event) => {
    const target = e.target instanceof Element ? e.target.closest<HTMLElement>(`[${TIP_ATTR}]`) : null;
    if (target === anchor) return;
    hide();
    if (!target) return;
    anchor = target;
    observer.observe(doc.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: [TIP_ATTR, 'disabled', 'aria-disabled', 'class'],
    });
    timer = setTimeout(show, SHOW_DELAY_MS);
  };
  const out = (e: Event) => {
    const to = (e as PointerEvent).relatedTarget;
    if (anchor && !(to instanceof Node && anchor.contains(to))) hide();
  };

  doc.addEventListener('pointerover', over, true);
  doc.addEventListener('pointerout', out, true);
  // A press, a key or a scroll means the user has moved on.
  for (const name of ['pointerdown', 'keydown', 'wheel']) doc.addEventListener(name, hide, true);
  win.addEventListener('scroll', hide, true);
  win.addEventListener('blur', hide);
  return {
    uninstall: () => {
      hide();
      doc.removeEventListener('pointerover', over, true);
      doc.removeEventListener('pointerout', out, true);
      for (const name of ['pointerdown', 'keydown', 'wheel']) doc.removeEventListener(name, hide, true);
      win.removeEventListener('scroll', hide, true);
      win.removeEventListener('blur', hide);
      tip?.remove();
    },
  };
}

// The attributes of an element with a tooltip: the text for the page's tip, said as the element's
// description too when it is not already its name.
export function tipProps(text: string | undefined, name?: string): Record<string, string> {
  if (!text) return {};
  return text === name ? { [TIP_ATTR]: text } : { [TIP_ATTR]: text, 'aria-description': text };
}
