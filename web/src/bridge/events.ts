// Listener wrappers, one per event the main page uses; the payload goes to the handler as is.
import type { AccountStatus, ReaderSettings, UpdateStatus } from '../lib/types';
import { listenRaw, type Unlisten } from './native';

export interface EventPayloads {
  'account-status': AccountStatus;
  'update-status': UpdateStatus;
  'about-check': null;
  route: string;
  'model-progress': { id: string; downloaded: number; total: number };
  'follow-failed': string;
  'rehearsal-saved': number;
  'assistant-progress': { loading: boolean; done: number; total: number };
  'tray-protection': null;
  'tray-profile': number;
  'tray-host': boolean;
  'reader-reload': null;
  'speech-gate': { speaking: boolean };
  'speech-follow': { state: 'silent' | 'following' | 'improvising'; position: number; relocated: boolean };
  'reader-command': 'toggle' | 'restart';
  shortcut: string;
  'reader-settings': ReaderSettings;
  'audio-level': { dbfs: number | null; dropped: number; speaking: boolean };
  'audio-no-sound': boolean;
  'audio-failed': null;
  'flush-pending': null;
}

export type EventName = keyof EventPayloads;
export type AppEvent = { [K in EventName]: { name: K; payload: EventPayloads[K] } }[EventName];

export function on<K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void): Promise<Unlisten> {
  return listenRaw(name, (p) => handler(p as EventPayloads[K]));
}

// Keeps the registrations of one view; `dispose` removes them, including late ones.
export class ListenerScope {
  private readonly pending: Promise<Unlisten | null>[] = [];
  private disposed = false;

  add<K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void): void {
    const p = on(name, (payload) => {
      if (!this.disposed) handler(payload);
    }).catch(() => null);
    this.pending.push(p);
    if (this.disposed) void p.then((u) => u?.());
  }

  // Removes every listener; one whose registration is still under way goes as soon as it lands.
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const p of this.pending) void p.then((u) => u?.());
  }
}
