// The outcome of a connection form's button (saved, tested, failed), shown beside it.

import { Alert, AlertTitle } from '@mui/material';
import { useEffect, useRef } from 'react';

export type Status = { kind: 'error' | 'success'; message: string; details?: string } | null;

// An outcome shown beside its button, brought into view when it appears.
export function Outcome({ status, testId }: { status: Status; testId: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.scrollIntoView?.({ block: 'nearest' }), [status]);
  if (!status) return null;
  return (
    <Alert
      ref={box}
      severity={status.kind}
      sx={{ flexBasis: '100%', py: 0.25 }}
      data-testid={testId}
      role={status.kind === 'error' ? 'alert' : 'status'}
    >
      {status.details ? <AlertTitle sx={{ mb: 0.5 }}>{status.message}</AlertTitle> : status.message}
      {status.details}
    </Alert>
  );
}
