// Mounts the readings tab on its own, with the page's catalogs and stylesheets, for the browser
// tests: the address gives the props (?props=JSON), and the report dialog opens from a button.
import '@fontsource-variable/inter';
import '@fontsource-variable/dm-sans';
import '../../../src/styles/tokens.css';
import '../../../src/styles/kit.css';
import '../../../src/styles/app.css';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { loadMessages } from '../../../src/catalogs';
import { PageIntl } from '../../../src/components/entry/Intl';
import { CoachReportDialog } from '../../../src/components/readings/CoachReport';
import { ReadingsTab, type ReadingsFocus } from '../../../src/components/readings/ReadingsTab';
import type { MessageSet } from '../../../src/lib/catalog';

declare global {
  interface Window {
    __readingsCounts: number[];
  }
}

interface Props {
  locale: string;
  scriptId: number;
  focus: ReadingsFocus | null;
  dialogId: number;
}
const config = JSON.parse(new URLSearchParams(window.location.search).get('props') ?? '{}') as Props;

function Harness() {
  const [messages, setMessages] = useState<MessageSet | null>(null);
  const [dialog, setDialog] = useState<number | null>(null);
  useEffect(() => {
    void loadMessages(config.locale).then(setMessages);
  }, [config.locale]);
  if (!messages) return null;
  return (
    <PageIntl locale={config.locale} messages={messages}>
      <main className="vk-content" style={{ padding: 24 }}>
        <ReadingsTab scriptId={config.scriptId} focus={config.focus} onCount={(n) => window.__readingsCounts.push(n)} />
        <button type="button" data-test="open-dialog" onClick={() => setDialog(config.dialogId)}>
          dialog
        </button>
        <CoachReportDialog id={dialog} onClose={() => setDialog(null)} />
      </main>
    </PageIntl>
  );
}

window.__readingsCounts = [];
document.documentElement.lang = config.locale;
createRoot(document.getElementById('root')!).render(<Harness />);
