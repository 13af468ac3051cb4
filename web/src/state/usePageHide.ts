// Runs `flush` when the page is hidden or goes away (window closed, program quitting), so edits that
// wait for a timer are stored first. Pass a stable callback: a new one re-subscribes.
import { useEffect } from 'react';

export function usePageHide(flush: () => void) {
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [flush]);
}
