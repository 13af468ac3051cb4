// Runs `flush` when the page is hidden or goes away (window closed, program quitting), so edits that
// wait for a timer are stored first. Pass a stable callback: a new one re-subscribes.
// Quitting and closing the window ask first ("flush-pending"): every flush runs and, once their
// saves are done, page_flushed lets the program end; it waits for that answer only briefly.
import { useEffect } from 'react';
import { api } from '../bridge/commands';
import { on } from '../bridge/events';

const flushes = new Set<() => unknown>();
let answering = false;

export function answerFlushRequests(): void {
  if (answering) return;
  answering = true;
  on('flush-pending', () => {
    const running = [...flushes].map((flush) => Promise.resolve().then(flush));
    void Promise.allSettled(running).then(() => api.pageFlushed().catch(() => undefined));
  }).catch(() => {
    answering = false;
  });
}

// Adds a flush that "flush-pending" runs; returns its removal.
export function registerFlush(flush: () => unknown): () => void {
  flushes.add(flush);
  answerFlushRequests();
  return () => void flushes.delete(flush);
}

export function usePageHide(flush: () => unknown) {
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') void flush();
    };
    const onHide = () => void flush();
    const unregister = registerFlush(flush);
    window.addEventListener('pagehide', onHide);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      unregister();
      window.removeEventListener('pagehide', onHide);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [flush]);
}
