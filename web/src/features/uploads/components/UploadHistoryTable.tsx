// "Upload History": past uploads of the chosen client and user, filtered by file name and status,
// sorted by date, ten a page, with details, resume, retry, abort and delete per entry.

import {
  Button,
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
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { UploadHistoryRow, capital } from './UploadHistoryRow';
import { STATUSES, useUploadHistory, type UploadHistoryTableProps } from '../hooks/useUploadHistory';

const SORTS = ['created_at', 'updated_at'] as const;
type StatusChoice = (typeof STATUSES)[number];
type SortChoice = (typeof SORTS)[number];

interface HistoryFiltersProps {
  name: string;
  status: StatusChoice;
  sortBy: SortChoice;
  shown: number;
  total: number;
  onName: (v: string) => void;
  onStatus: (v: StatusChoice) => void;
  onSortBy: (v: SortChoice) => void;
}

function HistoryFilters({ name, status, sortBy, shown, total, onName, onStatus, onSortBy }: HistoryFiltersProps) {
  return (
    <Paper variant="outlined" sx={{ p: 2 }}>
      <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
        <TextField
          size="small"
          label="Filename"
          placeholder="Search filename..."
          value={name}
          onChange={(e) => onName(e.target.value)}
          sx={{ flex: 2 }}
          slotProps={{ inputLabel: { shrink: true } }}
        />
        <TextField
          select
          size="small"
          label="Status"
          value={status}
          onChange={(e) => onStatus(oneOf(STATUSES, e.target.value) ?? status)}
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
          onChange={(e) => onSortBy(oneOf(SORTS, e.target.value) ?? sortBy)}
          sx={{ flex: 1 }}
        >
          <MenuItem value="created_at">Created Date</MenuItem>
          <MenuItem value="updated_at">Updated Date</MenuItem>
        </TextField>
      </Stack>
      <Typography variant="body2" color="text.secondary" sx={{ mt: 1.5 }}>
        Showing {shown} of {total} uploads
      </Typography>
    </Paper>
  );
}

function Pager({ page, pages, onPage }: { page: number; pages: number; onPage: (p: number) => void }) {
  return (
    <Stack direction="row" spacing={2} sx={{ justifyContent: 'center', alignItems: 'center' }}>
      <Button disabled={page === 0} onClick={() => onPage(page - 1)}>
        Previous
      </Button>
      <Typography variant="body2">
        Page {page + 1} of {pages}
      </Typography>
      <Button disabled={page + 1 >= pages} onClick={() => onPage(page + 1)}>
        Next
      </Button>
    </Stack>
  );
}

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
      <HistoryFilters
        name={name}
        status={status}
        sortBy={sortBy}
        shown={data.logs.length}
        total={data.total}
        onName={(v) => {
          setName(v);
          setPage(0);
        }}
        onStatus={(v) => {
          setStatus(v);
          setPage(0);
        }}
        onSortBy={setSortBy}
      />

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
              {rows.map(({ entry: e, info }) => (
                <UploadHistoryRow
                  key={e.upload_id}
                  entry={e}
                  canResume={info.can_resume}
                  open={expanded === e.upload_id}
                  busy={acting === e.upload_id}
                  onToggle={() => setExpanded(expanded === e.upload_id ? null : e.upload_id)}
                  onRun={(what) => void run(e, what)}
                  onAsk={(kind) => setAsking({ kind, entry: e })}
                />
              ))}
            </TableBody>
          </Table>
        </TableContainer>
      )}

      {pages > 1 && <Pager page={page} pages={pages} onPage={setPage} />}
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
