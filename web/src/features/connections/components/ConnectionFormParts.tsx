// The connection form's parts: its sections, the outcome shown beside a button, the test badge and
// a whole-number field.

import { Alert, AlertTitle, Box, Paper, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { readWholeNumber, type ConnectionTestResult } from '../utils/connectionForm';

export type Status = { kind: 'error' | 'success'; message: string; details?: string } | null;

// An outcome shown beside its button, brought into view when it appears.
export function Outcome({ status, testId }: { status: Status; testId: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.scrollIntoView?.({ block: 'nearest' }), [status]);
  if (!status) return null;
  return (
    <Alert ref={box} severity={status.kind} sx={{ flexBasis: '100%', py: 0.25 }} data-testid={testId} role={status.kind === 'error' ? 'alert' : 'status'}>
      {status.details ? <AlertTitle sx={{ mb: 0.5 }}>{status.message}</AlertTitle> : status.message}
      {status.details}
    </Alert>
  );
}

export function Section({ title, children, footer }: { title: string; children: ReactNode; footer?: ReactNode }) {
  return (
    <Paper variant="outlined" component="section" aria-label={title}>
      <Box sx={{ p: { xs: 2, md: 3 } }}>
        <Typography variant="h4" component="h2" sx={{ mb: 2 }}>
          {title}
        </Typography>
        {children}
      </Box>
      {footer && <Box sx={{ px: { xs: 2, md: 3 }, py: 2, borderTop: 1, borderColor: 'divider', bgcolor: '#f8fafc' }}>{footer}</Box>}
    </Paper>
  );
}

export function TestBadge({ result }: { result: ConnectionTestResult }) {
  const ok = result.success;
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }} data-testid="test-badge">
      <Box
        sx={{ display: 'inline-flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.5, borderRadius: 999, fontSize: 14, fontWeight: 600, bgcolor: ok ? '#ecfdf5' : '#fef2f2', color: ok ? 'success.main' : 'error.main' }}
      >
        <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: ok ? 'success.main' : 'error.main' }} />
        {ok ? `Connected (${result.connection_time_ms}ms)` : 'Connection Failed'}
      </Box>
      {result.error_details && (
        <Tooltip title={result.error_details}>
          <Box component="span" tabIndex={0} aria-label={result.error_details} sx={{ width: 24, height: 24, borderRadius: '50%', border: 1, borderColor: 'divider', display: 'grid', placeItems: 'center', fontWeight: 700, cursor: 'help' }}>
            ?
          </Box>
        </Tooltip>
      )}
    </Stack>
  );
}

// A whole-number field that keeps what is typed (an emptied field stays empty while the value
// falls back), and follows value changes made elsewhere (a new database type's port).
export function NumberField(p: { label: string; value: number; fallback: number; min?: number; onChange: (n: number) => void; testId: string }) {
  const [text, setText] = useState(String(p.value));
  useEffect(() => {
    if (readWholeNumber(text, p.fallback) !== p.value) setText(String(p.value));
  }, [p.value]); // follows outside changes only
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
