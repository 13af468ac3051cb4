// Runs a callback on every focus of the window and again 1.5 s later: files may have been changed
// by other programs while the window was in the background.
import { useEffect, useRef } from 'react';
import { REFOCUS_DELAY_MS } from '../lib/scripts';

export function useRefocus(callback: () => void) {
  const cb = useRef(callback);
  cb.current = callback;
  useEffect(() => {
    let later: ReturnType<typeof setTimeout> | null = null;
    const onFocus = () => {
      cb.current();
      if (later !== null) clearTimeout(later);
      later = setTimeout(() => {
        later = null;
        cb.current();
      }, REFOCUS_DELAY_MS);
    };
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      if (later !== null) clearTimeout(later);
    };
  }, []);
}
