// The page's own values in the webview's local storage. Reading failures count as nothing stored,
// writing failures are ignored, and only the main window writes.
import { parseTextList } from '../lib/stored';

let writable = false;

export function allowStorageWrites(allowed: boolean): void {
  writable = allowed;
}

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  if (!writable) return;
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage full or refused: the value is only a convenience.
  }
}

export function removeKey(key: string): void {
  if (!writable) return;
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Same as a failed write.
  }
}

export function readTextList(key: string): string[] {
  return parseTextList(readKey(key));
}
