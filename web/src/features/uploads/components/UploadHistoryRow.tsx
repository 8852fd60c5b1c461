// One entry of the upload history: its line with progress and actions, and below it when open
// its details and parts.

import {
  Box,
  Button,
  Chip,
  IconButton,
  LinearProgress,
  Stack,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableRow,
  Typography,
} from '@mui/material';
import { formatTimeText } from '../../../lib/model/dateDisplay';
import { formatBytes } from '../utils/uploadText';
import type { ReactNode } from 'react';
import type { UploadLogEntry } from '../utils/uploadHistory';

export const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

const STATUS_COLOUR: Record<string, 'success' | 'error' | 'info' | 'warning' | 'default'> = {
  completed: 'success',
  failed: 'error',
  uploading: 'info',
  paused: 'warning',
  expired: 'warning',
};

interface UploadHistoryRowProps {
  entry: UploadLogEntry;
  canResume: boolean;
  open: boolean;
  busy: boolean;
  onToggle: () => void;
  onRun: (what: 'resume' | 'retry') => void;
  onAsk: (kind: 'abort' | 'delete') => void;
}

export function UploadHistoryRow({ entry: e, canResume, open, busy, onToggle, onRun, onAsk }: UploadHistoryRowProps) {
  const done = e.completed_parts ?? 0;
  return (
    <>
      <TableRow hover data-testid="history-row">
        <TableCell sx={{ maxWidth: 260 }}>
          <Typography variant="body2" sx={{ overflowWrap: 'anywhere', fontWeight: 600 }}>
            {e.filename}
          </Typography>
          <Typography variant="caption" color="text.secondary" sx={{ fontFamily: 'monospace' }}>
            {e.upload_id.slice(0, 8)}
          </Typography>
        </TableCell>
        <TableCell>{formatBytes(e.file_size, true)}</TableCell>
        <TableCell>{e.client_id}</TableCell>
        <TableCell>{formatTimeText(e.created_at)}</TableCell>
        <TableCell>
          <Chip size="small" label={capital(e.status)} color={STATUS_COLOUR[e.status] ?? 'default'} />
        </TableCell>
        <TableCell sx={{ minWidth: 110 }}>
          <LinearProgress
            aria-label="Parts uploaded"
            variant="determinate"
            value={e.total_parts ? (done / e.total_parts) * 100 : 0}
            sx={{ height: 6, borderRadius: 3 }}
          />
          <Typography variant="caption">
            {done}/{e.total_parts}
          </Typography>
        </TableCell>
        <TableCell>
          <Stack direction="row" spacing={0.5} sx={{ flexWrap: 'wrap', rowGap: 0.5 }}>
            <IconButton size="small" aria-label={open ? 'Hide details' : 'Show details'} onClick={onToggle}>
              {open ? '−' : '+'}
            </IconButton>
            {canResume && e.status !== 'completed' && (
              <Button size="small" disabled={busy} onClick={() => onRun('resume')}>
                {busy ? 'Resuming...' : 'Resume'}
              </Button>
            )}
            {e.failed_parts > 0 && (
              <Button size="small" disabled={busy} onClick={() => onRun('retry')}>
                {busy ? 'Retrying...' : 'Retry'}
              </Button>
            )}
            {['uploading', 'paused', 'pending'].includes(e.status) && (
              <Button size="small" color="warning" onClick={() => onAsk('abort')}>
                Abort
              </Button>
            )}
            <Button size="small" color="error" onClick={() => onAsk('delete')}>
              Delete
            </Button>
          </Stack>
        </TableCell>
      </TableRow>
      {open && <UploadDetails entry={e} />}
    </>
  );
}

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <Typography variant="body2" color="text.secondary">
        {label}
      </Typography>
      {children}
    </>
  );
}

function UploadDetails({ entry: e }: { entry: UploadLogEntry }) {
  return (
    <TableRow>
      <TableCell colSpan={7} sx={{ bgcolor: 'action.hover' }}>
        <Box sx={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', columnGap: 2, rowGap: 0.5 }}>
          <Fact label="Upload ID">
            <Typography variant="body2" sx={{ fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
              {e.upload_id}
            </Typography>
          </Fact>
          <Fact label="Parts">
            <Typography variant="body2">{e.total_parts} total</Typography>
          </Fact>
          <Fact label="Completed Parts">
            <Typography variant="body2">{e.completed_parts} ✓</Typography>
          </Fact>
          <Fact label="Failed Parts">
            <Typography variant="body2">{e.failed_parts} ✗</Typography>
          </Fact>
          {e.checksum_verified && (
            <Fact label="Checksum">
              <Typography variant="body2">✓ {(e.file_checksum ?? '').slice(0, 16)}</Typography>
            </Fact>
          )}
          {e.completed_at && (
            <Fact label="Completed">
              <Typography variant="body2">{formatTimeText(e.completed_at)}</Typography>
            </Fact>
          )}
          {e.last_error && (
            <Fact label="Last Error">
              <Typography variant="body2" color="error">
                {e.last_error}
              </Typography>
            </Fact>
          )}
        </Box>
        {e.parts?.length > 0 && <PartsTable parts={e.parts} />}
      </TableCell>
    </TableRow>
  );
}

const partColour = (status: string) =>
  status === 'completed' ? 'success' : status === 'failed' || status === 'permanently_failed' ? 'error' : 'default';

function PartsTable({ parts }: { parts: UploadLogEntry['parts'] }) {
  return (
    <Table size="small" sx={{ mt: 1.5 }}>
      <TableHead>
        <TableRow>
          {['Part #', 'Size', 'Status', 'Retries', 'ETag'].map((h) => (
            <TableCell key={h}>{h}</TableCell>
          ))}
        </TableRow>
      </TableHead>
      <TableBody>
        {parts.map((p) => (
          <TableRow key={p.part_number}>
            <TableCell>{p.part_number}</TableCell>
            <TableCell>{formatBytes(p.size, true)}</TableCell>
            <TableCell>
              <Chip
                size="small"
                label={p.status}
                color={partColour(p.status)}
                variant={p.status === 'permanently_failed' ? 'filled' : 'outlined'}
              />
            </TableCell>
            <TableCell>{p.retry_count}</TableCell>
            <TableCell sx={{ fontFamily: 'monospace' }}>{p.etag ? p.etag.slice(0, 16) : '—'}</TableCell>
          </TableRow>
        ))}
      </TableBody>
    </Table>
  );
}
