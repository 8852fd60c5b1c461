// A date field in the system's date order (DD/MM/YYYY under day-first locales), which the web
// view's own date input cannot follow. The value crosses as "YYYY-MM-DD". What is typed stays as
// typed while the field has the focus, each complete day is passed on at once, and leaving the
// field writes the day held back in full (a text that is no day is then dropped).

import { TextField } from '@mui/material';
import { useMemo, useState } from 'react';
import { dateOrder, datePattern, formatDate, readDay, systemLocale } from '../lib/model/dateDisplay';

export interface DateFieldProps {
  label: string;
  value: string; // "YYYY-MM-DD"
  onChange: (value: string) => void;
  required?: boolean;
  testId?: string;
}

const two = (n: number) => String(n).padStart(2, '0');

export function DateField({ label, value, onChange, required, testId }: DateFieldProps) {
  const order = useMemo(() => dateOrder(systemLocale()), []);
  const pattern = datePattern(order);
  const held = readDay(value, { order: 'ymd', separator: '-' });
  const shown = held ? formatDate(new Date(held.y, held.m - 1, held.d), order) : '';
  const [typed, setTyped] = useState<string | null>(null);
  const wrong = typed !== null && typed.trim() !== '' && !readDay(typed, order);
  return (
    <TextField
      required={required}
      label={label}
      value={typed ?? shown}
      placeholder={pattern}
      onFocus={() => setTyped(shown)}
      onBlur={() => setTyped(null)}
      onChange={(e) => {
        setTyped(e.target.value);
        const day = readDay(e.target.value, order);
        if (day) onChange(`${String(day.y).padStart(4, '0')}-${two(day.m)}-${two(day.d)}`);
      }}
      error={wrong}
      helperText={wrong ? `Enter the date as ${pattern}` : undefined}
      autoComplete="off"
      slotProps={{ inputLabel: { shrink: true }, htmlInput: { 'data-testid': testId, inputMode: 'numeric', 'aria-description': `Date as ${pattern}` } }}
    />
  );
}
