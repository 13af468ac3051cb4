// The microphone choice of a profile, shared by the reading and calibration pages: the system
// default first, then the sound server's sources by name.
import { useTranslations } from 'use-intl';
import { NS_APP } from '../../lib/catalog';
import type { InputDevice } from '../../lib/reading';
import { Field, Select } from '../kit';

export interface MicrophoneSelectProps {
  label: string;
  // The id of a visible title that already names the choice: the select takes its name from it and
  // shows no label of its own.
  labelledBy?: string;
  devices: InputDevice[];
  value: string | null;
  disabled?: boolean;
  // The entry of the system default; `voice.defaultDevice` unless given.
  defaultLabel?: string;
  onChange: (deviceId: string | null) => void;
}

export function MicrophoneSelect({
  label,
  labelledBy,
  devices,
  value,
  disabled,
  defaultLabel,
  onChange,
}: MicrophoneSelectProps) {
  const t = useTranslations(NS_APP);
  const select = (id?: string, describedBy?: string) => (
    <Select
      id={id}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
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
  );
  if (labelledBy) return select();
  return <Field label={label}>{(c) => select(c.id, c.describedBy)}</Field>;
}
