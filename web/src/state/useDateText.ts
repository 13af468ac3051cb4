// Times of stored records (seconds since the epoch) as the lists and reports show them.
import { useCallback } from 'react';
import { useFormatter } from 'use-intl';

export function useDateText(): (secs: number) => string {
  const format = useFormatter();
  return useCallback(
    (secs: number) => format.dateTime(new Date(secs * 1000), { dateStyle: 'medium', timeStyle: 'short' }),
    [format],
  );
}
