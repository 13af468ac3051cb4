// Times as the lists, reports and threads show them: stored records in seconds since the epoch,
// remote records as ISO texts (a text that does not read as a time is shown as it came).
import { useCallback } from 'react';
import { useFormatter } from 'use-intl';

const STYLE = { dateStyle: 'medium', timeStyle: 'short' } as const;

export function useDateText(): (secs: number) => string {
  const format = useFormatter();
  return useCallback((secs: number) => format.dateTime(new Date(secs * 1000), STYLE), [format]);
}

export function useIsoDateText(): (text: string) => string {
  const format = useFormatter();
  return useCallback(
    (text: string) => {
      const ms = Date.parse(text);
      return Number.isFinite(ms) ? format.dateTime(new Date(ms), STYLE) : text;
    },
    [format],
  );
}
