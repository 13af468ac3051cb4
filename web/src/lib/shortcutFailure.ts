// Reduction of a failure text of `shortcuts_apply` to the message that explains it. Pure.
export const SHORTCUT_ACTIONS = ['start', 'pause', 'stop', 'faster', 'slower', 'back', 'forward', 'nextSection', 'previousSection'] as const;
export type ShortcutActionName = (typeof SHORTCUT_ACTIONS)[number];

export type ShortcutFailure =
  | { key: 'shared'; action: ShortcutActionName; other: ShortcutActionName }
  | { key: 'taken'; action: ShortcutActionName }
  | { key: 'unknown' };

const isAction = (s: string): s is ShortcutActionName => (SHORTCUT_ACTIONS as readonly string[]).includes(s);

// "start and stop share a shortcut"; "{action}: {reason}" where a reason of the system (a key held
// by another program, no X11 session) means the registration was refused.
export function shortcutFailure(text: string): ShortcutFailure {
  const shared = /^(\w+) and (\w+) share a shortcut$/.exec(text);
  if (shared && isAction(shared[1]!) && isAction(shared[2]!)) return { key: 'shared', action: shared[1], other: shared[2] };
  const colon = text.indexOf(': ');
  const action = colon > 0 ? text.slice(0, colon) : '';
  if (isAction(action)) return { key: 'taken', action };
  return { key: 'unknown' };
}
