import '@fontsource-variable/inter';
import '@fontsource-variable/dm-sans';
import './styles/tokens.css';
import './styles/kit.css';
import './styles/app.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { api } from './bridge/commands';
import { Entry } from './components/entry/Entry';
import { AppContext, installTabWrap, installTooltips } from './components/kit';
import { resolveTheme } from './lib/locale';
import { startEntryReads } from './state/entryReads';
import { answerFlushRequests } from './state/usePageHide';
import { allowStorageWrites } from './state/storage';
import { systemPrefersDark, windowKind } from './state/useEntry';

const root = document.getElementById('root');
if (!root) throw new Error('Root element not found');

// The system's scheme until an entry has read the theme wanted, so the first render is drawn in it.
document.documentElement.dataset['theme'] = resolveTheme('system', systemPrefersDark());

const kind = windowKind(window.location.search);
allowStorageWrites(kind === 'main');
if (kind === 'main') {
  startEntryReads();
  // A quit waits for this page's answer even when nothing is pending.
  answerFlushRequests();
}

// Reports carry only a fixed code; the secondary windows are refused and that is fine.
window.addEventListener('error', () => void api.errorReport('ui_error').catch(() => undefined));
window.addEventListener('unhandledrejection', () => void api.errorReport('ui_rejection').catch(() => undefined));

installTabWrap();
installTooltips();

createRoot(root).render(
  <StrictMode>
    <AppContext app={{ mark: 'quilex' }}>
      <Entry kind={kind} />
    </AppContext>
  </StrictMode>,
);
