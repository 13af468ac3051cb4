// The interface-language provider with the page's message set and the system's time zone.
import type { ReactNode } from 'react';
import { IntlProvider, type AbstractIntlMessages } from 'use-intl';
import type { MessageSet } from '../../lib/catalog';

const TIME_ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;

export function PageIntl({
  locale,
  messages,
  children,
}: {
  locale: string;
  messages: MessageSet;
  children: ReactNode;
}) {
  return (
    <IntlProvider
      locale={locale}
      messages={messages satisfies AbstractIntlMessages}
      timeZone={TIME_ZONE}
      onError={(e) => console.error(e.message)}
      getMessageFallback={({ namespace, key }) => (namespace ? `${namespace}.${key}` : key)}
    >
      {children}
    </IntlProvider>
  );
}
