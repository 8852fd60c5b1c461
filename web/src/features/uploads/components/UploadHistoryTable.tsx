// "Upload History": past uploads of the chosen client and user, filtered by file name and status,
// sorted by date, ten a page, with details, resume, retry, abort and delete per entry.

import {
  Box,
  Button,
  Chip,
  IconButton,
  LinearProgress,
  MenuItem,
  Paper,
  Stack,
  Table,
  TableBody,
  TableCell,
  TableContainer,
  TableHead,
  TableRow,
  TextField,
  Typography,
} from '@mui/material';
import { oneOf } from '../../../lib/model/oneOf';
import { Fragment } from 'react';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { formatTimeText } from '../../../lib/model/dateDisplay';
import { formatBytes } from '../utils/uploadText';
import { STATUSES, useUploadHistory, type UploadHistoryTableProps } from '../hooks/useUploadHistory';

const SORTS = ['created_at', 'updated_at'] as const;
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

const STATUS_COLOUR: Record<string, 'success' | 'error' | 'info' | 'warning' | 'default'> = {
  completed: 'success',
  failed: 'error',
  uploading: 'info',
  paused: 'warning',
  expired: 'warning',
};

export function UploadHistoryTable({ userId, onResume, onRetry }: UploadHistoryTableProps) {
  const {
    acting,
    asking,
    confirm,
    data,
    rows,
    expanded,
    name,
    page,
    pages,
    run,
    setAsking,
    setExpanded,
    setName,
    setPage,
    setSortBy,
    setStatus,
    sortBy,
    status,
  } = useUploadHistory({ userId, onResume, onRetry });
  return (
    <Stack spacing={2} data-testid="upload-history">
      <Paper variant="outlined" sx={{ p: 2 }}>
        <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
          <TextField
            size="small"
            label="Filename"
            placeholder="Search filename..."
            value={name}
            onChange={(e) => {
              setName(e.target.value);
              setPage(0);
            }}
            sx={{ flex: 2 }}
            slotProps={{ inputLabel: { shrink: true } }}
          />
          <TextField
            select
            size="small"
            label="Status"
            value={status}
            onChange={(e) => {
              setStatus(oneOf(STATUSES, e.target.value) ?? status);
              setPage(0);
            }}
            sx={{ flex: 1 }}
          >
            {STATUSES.map((s) => (
              <MenuItem key={s} value={s}>
                {capital(s)}
              </MenuItem>
            ))}
          </TextField>
          <TextField
            select
            size="small"
            label="Sort By"
            value={sortBy}
            onChange={(e) => setSortBy(oneOf(SORTS, e.target.value) ?? sortBy)}
            sx={{ flex: 1 }}
          >
            <MenuItem value="created_at">Created Date</MenuItem>
            <MenuItem value="updated_at">Updated Date</MenuItem>
          </TextField>
        </Stack>
        <Typography variant="body2" color="text.secondary" sx={{ mt: 1.5 }}>
          Showing {data.logs.length} of {data.total} uploads
        </Typography>
      </Paper>

      {data.logs.length === 0 ? (
        <Paper variant="outlined" sx={{ p: 4, textAlign: 'center' }}>
          <Typography color="text.secondary">No uploads found</Typography>
        </Paper>
      ) : (
        <TableContainer component={Paper} variant="outlined">
          <Table size="small">
            <TableHead>
              <TableRow>
                {['Filename', 'Size', 'Client', 'Created', 'Status', 'Progress', 'Actions'].map((h) => (
                  <TableCell key={h}>{h}</TableCell>
                ))}
              </TableRow>
            </TableHead>
            <TableBody>
              {rows.map(({ entry: e, info }) => {
                const done = e.completed_parts ?? 0;
                const open = expanded === e.upload_id;
                const busy = acting === e.upload_id;
                return (
                  <Fragment key={e.upload_id}>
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
                          <IconButton
                            size="small"
                            aria-label={open ? 'Hide details' : 'Show details'}
                            onClick={() => setExpanded(open ? null : e.upload_id)}
                          >
                            {open ? '−' : '+'}
                          </IconButton>
                          {info.can_resume && e.status !== 'completed' && (
                            <Button size="small" disabled={busy} onClick={() => void run(e, 'resume')}>
                              {busy ? 'Resuming...' : 'Resume'}
                            </Button>
                          )}
                          {e.failed_parts > 0 && (
                            <Button size="small" disabled={busy} onClick={() => void run(e, 'retry')}>
                              {busy ? 'Retrying...' : 'Retry'}
                            </Button>
                          )}
                          {['uploading', 'paused', 'pending'].includes(e.status) && (
                            <Button size="small" color="warning" onClick={() => setAsking({ kind: 'abort', entry: e })}>
                              Abort
                            </Button>
                          )}
                          <Button size="small" color="error" onClick={() => setAsking({ kind: 'delete', entry: e })}>
                            Delete
                          </Button>
                        </Stack>
                      </TableCell>
                    </TableRow>
                    {open && (
                      <TableRow>
                        <TableCell colSpan={7} sx={{ bgcolor: 'action.hover' }}>
                          <Box
                            sx={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', columnGap: 2, rowGap: 0.5 }}
                          >
                            <Typography variant="body2" color="text.secondary">
                              Upload ID
                            </Typography>
                            <Typography variant="body2" sx={{ fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
                              {e.upload_id}
                            </Typography>
                            <Typography variant="body2" color="text.secondary">
                              Parts
                            </Typography>
                            <Typography variant="body2">{e.total_parts} total</Typography>
                            <Typography variant="body2" color="text.secondary">
                              Completed Parts
                            </Typography>
                            <Typography variant="body2">{e.completed_parts} ✓</Typography>
                            <Typography variant="body2" color="text.secondary">
                              Failed Parts
                            </Typography>
                            <Typography variant="body2">{e.failed_parts} ✗</Typography>
                            {e.checksum_verified && (
                              <>
                                <Typography variant="body2" color="text.secondary">
                                  Checksum
                                </Typography>
                                <Typography variant="body2">✓ {(e.file_checksum ?? '').slice(0, 16)}</Typography>
                              </>
                            )}
                            {e.completed_at && (
                              <>
                                <Typography variant="body2" color="text.secondary">
                                  Completed
                                </Typography>
                                <Typography variant="body2">{formatTimeText(e.completed_at)}</Typography>
                              </>
                            )}
                            {e.last_error && (
                              <>
                                <Typography variant="body2" color="text.secondary">
                                  Last Error
                                </Typography>
                                <Typography variant="body2" color="error">
                                  {e.last_error}
                                </Typography>
                              </>
                            )}
                          </Box>
                          {e.parts?.length > 0 && (
                            <Table size="small" sx={{ mt: 1.5 }}>
                              <TableHead>
                                <TableRow>
                                  {['Part #', 'Size', 'Status', 'Retries', 'ETag'].map((h) => (
                                    <TableCell key={h}>{h}</TableCell>
                                  ))}
                                </TableRow>
                              </TableHead>
                              <TableBody>
                                {e.parts.map((p) => (
                                  <TableRow key={p.part_number}>
                                    <TableCell>{p.part_number}</TableCell>
                                    <TableCell>{formatBytes(p.size, true)}</TableCell>
                                    <TableCell>
                                      <Chip
                                        size="small"
                                        label={p.status}
                                        color={
                                          p.status === 'completed'
                                            ? 'success'
                                            : p.status === 'failed' || p.status === 'permanently_failed'
                                              ? 'error'
                                              : 'default'
                                        }
                                        variant={p.status === 'permanently_failed' ? 'filled' : 'outlined'}
                                      />
                                    </TableCell>
                                    <TableCell>{p.retry_count}</TableCell>
                                    <TableCell sx={{ fontFamily: 'monospace' }}>
                                      {p.etag ? p.etag.slice(0, 16) : '—'}
                                    </TableCell>
                                  </TableRow>
                                ))}
                              </TableBody>
                            </Table>
                          )}
                        </TableCell>
                      </TableRow>
                    )}
                  </Fragment>
                );
              })}
            </TableBody>
          </Table>
        </TableContainer>
      )}

      {pages > 1 && (
        <Stack direction="row" spacing={2} sx={{ justifyContent: 'center', alignItems: 'center' }}>
          <Button disabled={page === 0} onClick={() => setPage(page - 1)}>
            Previous
          </Button>
          <Typography variant="body2">
            Page {page + 1} of {pages}
          </Typography>
          <Button disabled={page + 1 >= pages} onClick={() => setPage(page + 1)}>
            Next
          </Button>
        </Stack>
      )}
      <ConfirmDialog
        open={!!asking}
        title={asking?.kind === 'abort' ? 'Abort upload' : 'Delete upload history'}
        message={
          asking
            ? asking.kind === 'abort'
              ? `Are you sure you want to abort upload "${asking.entry.filename}"?`
              : `Are you sure you want to delete the history for "${asking.entry.filename}"?`
            : ''
        }
        confirmLabel={asking?.kind === 'abort' ? 'Abort' : 'Delete'}
        destructive
        onCancel={() => setAsking(null)}
        onConfirm={confirm}
      />
    </Stack>
  );
}
