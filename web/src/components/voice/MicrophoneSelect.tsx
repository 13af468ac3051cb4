// The microphone choice of a profile, shared by the reading and calibration pages: the system
// default first, then the sound server's sources by name.
import { useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import type { InputDevice } from '../../lib/reading';
import { Field, Select } from '../kit';

export interface MicrophoneSelectProps {
  label: string;
  devices: InputDevice[];
  value: string | null;
  disabled?: boolean;
  // The entry of the system default; `voice.defaultDevice` unless given.
  defaultLabel?: string;
  onChange: (deviceId: string | null) => void;
}

export function MicrophoneSelect({ label, devices, value, disabled, defaultLabel, onChange }: MicrophoneSelectProps) {
  const t = useTranslations(NS_APP);
  return (
    <Field label={label}>
      {(c) => (
        <Select
          id={c.id}
          aria-describedby={c.describedBy}
          value={value ?? ''}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
        >
          <option value="">{defaultLabel ?? t('voice.defaultDevice')}</option>
          {devices.map((d) => (
            <option key={d.id} value={d.id}>
              {d.name}
            </option>
          ))}
        </Select>
      )}
    </Field>
  );
}
