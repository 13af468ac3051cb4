// The theme choice (the system's, light or dark), in the settings and on the account gate. Its
// labels come from the common catalog; the application catalog's copies of them read the same.
import { useTranslations } from 'use-intl';
import { NS_COMMON } from '../../lib/catalog';
import type { ThemePref } from '../../lib/types';
import { Segmented } from '../kit';

export function ThemePicker({ value, onChange }: { value: ThemePref; onChange: (theme: ThemePref) => void }) {
  const tc = useTranslations(NS_COMMON);
  return (
    <Segmented<ThemePref>
      label={tc('settings.theme')}
      value={value}
      options={[
        { value: 'system', label: tc('settings.themeSystem') },
        { value: 'light', label: tc('settings.light') },
        { value: 'dark', label: tc('settings.dark') },
      ]}
      onChange={onChange}
    />
  );
}
