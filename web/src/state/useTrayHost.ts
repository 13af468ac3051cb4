// Whether a tray is on screen (a status-notifier host on the session). Without one, closing the
// main window quits, so nothing may promise that the program stays in the tray.
import { useEffect, useState } from 'react';
import { api } from '../bridge/commands';
import { ListenerScope } from '../bridge/events';

export function useTrayHost(): boolean {
  const [host, setHost] = useState(true);
  useEffect(() => {
    let live = true;
    const scope = new ListenerScope();
    scope.add('tray-host', (on) => setHost(on !== false));
    api.trayHost().then(
      (on) => live && setHost(on !== false),
      () => undefined,
    );
    return () => {
      live = false;
      scope.dispose();
    };
  }, []);
  return host;
}
