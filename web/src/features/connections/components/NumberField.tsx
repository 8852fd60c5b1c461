// The connection form's whole-number field (port, time-out).

import { TextField } from '@mui/material';
import { useEffect, useState } from 'react';
import { readWholeNumber } from '../utils/connectionForm';

// A whole-number field that keeps what is typed (an emptied field stays empty while the value
// falls back), and follows value changes made elsewhere (a new database type's port).
export function NumberField(p: {
  label: string;
  value: number;
  fallback: number;
  min?: number;
  onChange: (n: number) => void;
  testId: string;
}) {
  const [text, setText] = useState(String(p.value));
  useEffect(() => {
    if (readWholeNumber(text, p.fallback) !== p.value) setText(String(p.value));
  }, [p.value]); // eslint-disable-line react-hooks/exhaustive-deps -- follows outside changes only
  return (
    <TextField
      label={p.label}
      type="number"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        p.onChange(readWholeNumber(e.target.value, p.fallback));
      }}
      slotProps={{ inputLabel: { shrink: true }, htmlInput: { min: p.min, 'data-testid': p.testId } }}
    />
  );
}
