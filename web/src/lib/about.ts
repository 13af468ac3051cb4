// What the about window's status line shows: nothing until a check was asked in this window and a
// status is known; then the status, with "idle" as up to date and "disabled" as no update offered.
import type { UpdateStatus } from './types';

export interface AboutStatusLine {
  key: string;
  values?: Record<string, string>;
  // The ready text continues with the install-on-close sentence.
  onClose?: boolean;
  spinner: boolean;
}

export function aboutStatusLine(status: UpdateStatus | null, asked: boolean): AboutStatusLine | null {
  if (!status || !asked) return null;
  const version = status.offer?.version ?? '';
  switch (status.state) {
    case 'idle':
      return { key: 'update.upToDate', spinner: false };
    case 'disabled':
      return { key: 'update.none', spinner: false };
    case 'checking':
      return { key: 'update.checking', spinner: true };
    case 'downloading':
      return { key: 'update.downloading', values: { version }, spinner: true };
    case 'ready':
      return { key: 'update.ready', values: { version }, onClose: true, spinner: false };
    case 'failed':
      return { key: `update.errors.${status.reason ?? 'other'}`, spinner: false };
  }
}

// The check button is off while a check runs and when the updater is not configured.
export function aboutCheckDisabled(status: UpdateStatus | null): boolean {
  return status?.state === 'checking' || status?.state === 'downloading' || status?.state === 'disabled';
}

// The routes of the about window's links, in their order.
export const ABOUT_LINKS = [
  { key: 'about.terms', route: 'legal' },
  { key: 'about.privacy', route: 'legal' },
  { key: 'about.whatsNew', route: 'whatsnew' },
  { key: 'about.licenses', route: 'licenses' },
] as const;

// True when the page address asks for a check at once ("check=1").
export function aboutCheckRequested(search: string): boolean {
  return new URLSearchParams(search).get('check') === '1';
}
