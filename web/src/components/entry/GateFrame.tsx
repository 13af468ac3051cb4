// The window frame around every gate: title bar with the window controls, and the tray reduced to
// opening and quitting while a gate is shown.
import { useEffect, useRef, type ReactNode } from 'react';
import { useTranslations } from 'use-intl';
import { api } from '../../bridge/commands';
import { NS_APP, NS_COMMON } from '../../lib/catalog';
import type { Prefs } from '../../lib/types';
import { useTrayHost } from '../../state/useTrayHost';
import { useWindowFrame } from '../../state/useWindowFrame';
import { TitleBar, useFocusRescue, windowControlLabels, WindowControls } from '../kit';

// `wide` gives the screen the whole window (the slide decks) instead of the centred card.
export function GateFrame({ prefs, wide, children }: { prefs: Prefs; wide?: boolean; children: ReactNode }) {
  const tc = useTranslations(NS_COMMON);
  const ta = useTranslations(NS_APP);
  const win = useWindowFrame();
  const trayHost = useTrayHost();
  const open = ta('tray.open');
  const quit = ta('tray.quit');
  // Each step replaces the card's content: its heading takes the focus the old step had.
  const card = useRef<HTMLDivElement>(null);
  useFocusRescue(card, wide);
  useEffect(() => {
    api.trayGate({ open, quit }).catch(() => undefined);
  }, [open, quit]);
  return (
    <div className="vk-window qx-gate-window">
      <TitleBar
        onDragStart={win.startDragging}
        controls={
          <WindowControls
            labels={windowControlLabels(tc, prefs.keepInTray && trayHost)}
            maximized={win.maximized}
            maximizeHover={win.maximizeHover}
            onMinimize={win.minimize}
            onToggleMaximize={win.toggleMaximize}
            onClose={win.close}
          />
        }
      />
      {wide ? (
        <div className="qx-gate-wide" ref={card}>
          {children}
        </div>
      ) : (
        <div className="qx-gate">
          <div className="qx-gate-card" ref={card}>
            {children}
          </div>
        </div>
      )}
    </div>
  );
}
