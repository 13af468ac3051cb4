// The window frame around every gate: title bar with the window controls, and the tray reduced to
// opening and quitting while a gate is shown.
import { useEffect, useRef, type ReactNode } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import type { Prefs } from '../../lib/types';
import { useTrayHost } from '../../state/useTrayHost';
import { useWindowFrame } from '../../state/useWindowFrame';
import { TitleBar, useFocusRescue, WindowControls } from '../kit';

export function GateFrame({ prefs, children }: { prefs: Prefs; children: ReactNode }) {
  const tc = useTranslations(NS_COMMON);
  const ta = useTranslations(NS_APP);
  const win = useWindowFrame();
  const trayHost = useTrayHost();
  const open = ta('tray.open');
  const quit = ta('tray.quit');
  // Each step replaces the card's content: its heading takes the focus the old step had.
  const card = useRef<HTMLDivElement>(null);
  useFocusRescue(card);
  useEffect(() => {
    api.trayGate({ open, quit }).catch(() => undefined);
  }, [open, quit]);
  return (
    <div className="vk-window qx-gate-window">
      <TitleBar
        onDragStart={win.startDragging}
        controls={
          <WindowControls
            labels={{
              minimize: tc('frame.minimize'),
              maximize: tc('frame.maximize'),
              restore: tc('frame.restore'),
              close: prefs.keepInTray && trayHost ? tc('frame.closeToTray') : tc('frame.close'),
            }}
            maximized={win.maximized}
            maximizeHover={win.maximizeHover}
            onMinimize={win.minimize}
            onToggleMaximize={win.toggleMaximize}
            onClose={win.close}
          />
        }
      />
      <div className="qx-gate">
        <div className="qx-gate-card" ref={card}>
          {children}
        </div>
      </div>
    </div>
  );
}
