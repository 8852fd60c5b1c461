// A six-digit verification code field: only digits are kept, at most six, and the system's
// one-time-code completion may fill it.

import { FormField } from '../../../components/FormField';

const digitsOnly = (text: string) => text.replace(/\D/g, '').slice(0, 6);

export function CodeField({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange: (code: string) => void;
}) {
  return (
    <FormField
      label={label}
      name="code"
      value={value}
      placeholder="000000"
      autoComplete="one-time-code"
      autoFocus
      onChange={(e) => onChange(digitsOnly(e.target.value))}
      inputProps={{
        inputMode: 'numeric',
        pattern: '[0-9]*',
        maxLength: 6,
        'data-testid': 'mfa-code',
        style: {
          fontSize: '1.375rem',
          letterSpacing: '0.5em',
          textAlign: 'center',
          fontVariantNumeric: 'tabular-nums',
        },
      }}
    />
  );
}
