// The window frame around every gate: title bar with the window controls, and the tray reduced to
// opening and quitting while a gate is shown.
import { useEffect, type ReactNode } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import type { Prefs } from '../../lib/types';
import { useWindowFrame } from '../../state/useWindowFrame';
import { TitleBar, WindowControls } from '../kit';

// `wide` gives the screen the whole window (the slide decks) instead of the centred card.
export function GateFrame({ prefs, wide, children }: { prefs: Prefs; wide?: boolean; children: ReactNode }) {
  const tc = useTranslations(NS_COMMON);
  const ta = useTranslations(NS_APP);
  const win = useWindowFrame();
  const open = ta('tray.open');
  const quit = ta('tray.quit');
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
              close: prefs.keepInTray ? tc('frame.closeToTray') : tc('frame.close'),
            }}
            maximized={win.maximized}
            maximizeHover={win.maximizeHover}
            onMinimize={win.minimize}
            onToggleMaximize={win.toggleMaximize}
            onClose={win.close}
          />
        }
      />
      {wide ? (
        <div className="qx-gate-wide">{children}</div>
      ) : (
        <div className="qx-gate">
          <div className="qx-gate-card">{children}</div>
        </div>
      )}
    </div>
  );
}
