// Window controls of a frameless window: maximised state, the snap-layouts hover and closing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../bridge/commands';
import { nativeWindow } from '../bridge/native';

export const SNAP_HOVER_MS = 500;

export function useWindowFrame() {
  const [maximized, setMaximized] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    const read = () =>
      nativeWindow.isMaximized().then(
        (m) => live && setMaximized(Boolean(m)),
        () => undefined,
      );
    void read();
    const remove = nativeWindow.onResized(() => void read()).catch(() => null);
    return () => {
      live = false;
      void remove.then((u) => u?.());
    };
  }, []);

  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const enter = useCallback(() => {
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      api.windowSnapLayouts().catch(() => undefined);
    }, SNAP_HOVER_MS);
  }, [cancel]);
  useEffect(() => cancel, [cancel]);

  const ignore = () => undefined;
  return {
    maximized,
    maximizeHover: { enter, cancel },
    minimize: () => void nativeWindow.minimize().catch(ignore),
    show: () => void nativeWindow.show().catch(ignore),
    toggleMaximize: () => void nativeWindow.toggleMaximize().catch(ignore),
    close: () => void nativeWindow.close().catch(ignore),
    startDragging: () => void nativeWindow.startDragging().catch(ignore),
  };
}
