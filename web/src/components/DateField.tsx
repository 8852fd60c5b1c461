// A date field in the system's date order (DD/MM/YYYY under day-first locales), which the web
// view's own date input cannot follow. The value crosses as "YYYY-MM-DD". It reads days as people
// type them (1.4.25, 01/04/25, 2025-04-01) and passes each readable day on at once; leaving the
// field writes that day in full. A text it cannot read stays in the field as typed, marked, with
// the reason under it: the form that holds the field asks `useDateFieldChecks` before it saves.

import { TextField } from '@mui/material';
import { useEffect, useMemo, useRef, useState } from 'react';
import { dateOrder, datePattern, formatDate, readDay, readTypedDay, systemLocale } from '../lib/model/dateDisplay';

interface DateFieldProps {
  label: string;
  value: string; // "YYYY-MM-DD"
  onChange: (value: string) => void;
  // Told the reason whenever the text becomes one the field cannot read, and null once it can.
  onProblem?: (problem: string | null) => void;
  inputRef?: (input: HTMLInputElement | null) => void;
  required?: boolean;
  testId?: string;
}

const two = (n: number) => String(n).padStart(2, '0');
const isoOf = (day: { y: number; m: number; d: number }) =>
  `${String(day.y).padStart(4, '0')}-${two(day.m)}-${two(day.d)}`;

export function DateField({ label, value, onChange, onProblem, inputRef, required, testId }: DateFieldProps) {
  const order = useMemo(() => dateOrder(systemLocale()), []);
  const pattern = datePattern(order);
  const held = readDay(value, { order: 'ymd', separator: '-' });
  const shown = held ? formatDate(new Date(held.y, held.m - 1, held.d), order) : '';
  // The text as typed, while it differs from the day held; null shows the day held.
  const [typed, setTyped] = useState<string | null>(null);
  const passedOn = useRef(value);
  const problemOf = (text: string): string | null => {
    if (!text.trim()) return `Enter a date as ${pattern}`;
    return readTypedDay(text, order)
      ? null
      : `"${text.trim()}" is not a date: enter a day of the calendar as ${pattern}`;
  };
  const problem = typed === null ? null : problemOf(typed);

  // A day set from outside (a quick-create year, a reset form) replaces whatever was typed.
  useEffect(() => {
    if (value === passedOn.current) return;
    passedOn.current = value;
    setTyped(null);
    onProblem?.(null);
  }, [value]); // eslint-disable-line react-hooks/exhaustive-deps
  // A field that goes (a closed form) stops nothing.
  useEffect(() => () => onProblem?.(null), []); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <TextField
      required={required}
      label={label}
      value={typed ?? shown}
      placeholder={pattern}
      onBlur={() => {
        if (typed !== null && !problemOf(typed)) setTyped(null);
      }}
      onChange={(e) => {
        const text = e.target.value;
        setTyped(text);
        const day = readTypedDay(text, order);
        onProblem?.(day ? null : problemOf(text));
        if (day) {
          passedOn.current = isoOf(day);
          onChange(passedOn.current);
        }
      }}
      error={problem !== null}
      helperText={problem ?? undefined}
      autoComplete="off"
      inputRef={inputRef}
      slotProps={{
        inputLabel: { shrink: true },
        htmlInput: { 'data-testid': testId, inputMode: 'numeric', 'aria-description': `Date as ${pattern}` },
      }}
    />
  );
}

// The date fields of one form: each reports whether its text can be read, and `readable()` answers
// whether all can, moving the focus to the first that cannot.
export function useDateFieldChecks<K extends string>(keys: readonly K[]) {
  const [problems, setProblems] = useState<Partial<Record<K, string>>>({});
  const inputs = useRef<Partial<Record<K, HTMLInputElement | null>>>({});
  const bind = (key: K): Pick<DateFieldProps, 'onProblem' | 'inputRef'> => ({
    onProblem: (problem) =>
      setProblems((p) => {
        if ((p[key] ?? null) === problem) return p;
        const next = { ...p };
        if (problem) next[key] = problem;
        else delete next[key];
        return next;
      }),
    inputRef: (input) => {
      inputs.current[key] = input;
    },
  });
  const readable = (): boolean => {
    const first = keys.find((k) => problems[k]);
    if (first) inputs.current[first]?.focus();
    return first === undefined;
  };
  return { bind, readable, problems };
}
