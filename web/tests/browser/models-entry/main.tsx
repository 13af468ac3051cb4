// Mounts the models section on its own, with the page's catalogs and stylesheets, for the browser
// tests: the address gives the locale (?locale=es|en).
import '@fontsource-variable/inter';
import '@fontsource-variable/dm-sans';
import '../../../src/styles/tokens.css';
import '../../../src/styles/kit.css';
import '../../../src/styles/app.css';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { loadMessages } from '../../../src/catalogs';
import { PageIntl } from '../../../src/components/entry/Intl';
import { ModelsSection } from '../../../src/components/models/ModelsSection';
import type { MessageSet } from '../../../src/lib/catalog';

const locale = new URLSearchParams(window.location.search).get('locale') ?? 'es';

function Harness() {
  const [messages, setMessages] = useState<MessageSet | null>(null);
  useEffect(() => {
    void loadMessages(locale).then(setMessages);
  }, []);
  if (!messages) return null;
  return (
    <PageIntl locale={locale} messages={messages}>
      <main className="vk-content" style={{ padding: 24, maxWidth: 720 }}>
        <ModelsSection />
      </main>
    </PageIntl>
  );
}

document.documentElement.lang = locale;
createRoot(document.getElementById('root')!).render(<Harness />);
