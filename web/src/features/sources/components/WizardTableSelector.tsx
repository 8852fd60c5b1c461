// The database wizard's second step: the tables and views of the chosen connection's database, to tick.

import {
  Alert,
  Box,
  Button,
  Checkbox,
  Chip,
  CircularProgress,
  Paper,
  Stack,
  Table,
  TableBody,
  TableCell,
  TableContainer,
  TableHead,
  TableRow,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import type { SqlConnection } from '../../../lib/model/records';
import { formatCount } from '../../../lib/text/numbers';
import { toggleTable, type TableEntry } from '../utils/databaseSources';
import { useTableList } from '../hooks/useTableList';

export function TableSelector({
  connection,
  entries,
  setEntries,
}: {
  connection: SqlConnection;
  entries: TableEntry[];
  setEntries: (f: (e: TableEntry[]) => TableEntry[]) => void;
}) {
  const { allShown, error, load, loading, search, selected, setAll, setSearch, shown } = useTableList(
    connection,
    entries,
    setEntries,
  );
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
      <Stack
        direction="row"
        sx={{ justifyContent: 'space-between', alignItems: 'flex-start', gap: 2, flexWrap: 'wrap', mb: 2 }}
      >
        <Box>
          <Typography variant="h5" component="h2">
            Select Tables &amp; Views
          </Typography>
          <Typography color="text.secondary">
            Connected to {connection.name} - Select the tables and views you want to export
          </Typography>
        </Box>
        <Button variant="outlined" onClick={() => void load()} disabled={loading}>
          Refresh
        </Button>
      </Stack>
      {error && (
        <Alert severity="error" sx={{ mb: 2 }}>
          {error}
        </Alert>
      )}
      {loading ? (
        <Stack direction="row" spacing={2} sx={{ alignItems: 'center', py: 4, justifyContent: 'center' }}>
          <CircularProgress size={24} aria-hidden />
          <Typography>Loading tables from {connection.name}...</Typography>
        </Stack>
      ) : (
        <>
          <Stack direction="row" spacing={1} sx={{ mb: 2 }}>
            <TextField
              size="small"
              placeholder="Search tables..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              sx={{ flexGrow: 1 }}
              slotProps={{ htmlInput: { 'aria-label': 'Search tables' } }}
            />
            <Button onClick={() => setAll(true)}>Select All</Button>
            <Button onClick={() => setAll(false)}>Deselect All</Button>
          </Stack>
          <TableContainer sx={{ border: 1, borderColor: 'divider', borderRadius: 2, maxHeight: 420 }}>
            <Table size="small" stickyHeader>
              <TableListHead allShown={allShown} onAll={() => setAll(!allShown)} />
              <TableBody>
                {shown.map((e) => (
                  <TableListRow
                    key={`${e.schema ?? ''}.${e.name}`}
                    entry={e}
                    onToggle={() => setEntries((list) => toggleTable(list, e.name, !e.selected))}
                  />
                ))}
                {shown.length === 0 && (
                  <TableRow>
                    <TableCell colSpan={4} sx={{ textAlign: 'center', color: 'text.secondary', py: 3 }}>
                      {search ? 'No tables match your search' : 'No tables found'}
                    </TableCell>
                  </TableRow>
                )}
              </TableBody>
            </Table>
          </TableContainer>
          <Stack direction="row" sx={{ justifyContent: 'space-between', mt: 1 }}>
            <Typography variant="body2" color="text.secondary">
              {entries.length} table(s) found
            </Typography>
            <Typography variant="body2" color="text.secondary">
              {selected} selected
            </Typography>
          </Stack>
        </>
      )}
    </Paper>
  );
}

// The list's heading row; its box ticks or clears every table shown.
function TableListHead({ allShown, onAll }: { allShown: boolean; onAll: () => void }) {
  return (
    <TableHead>
      <TableRow>
        <TableCell padding="checkbox" sx={{ bgcolor: '#f8fafc' }}>
          <Checkbox
            size="small"
            checked={allShown}
            onChange={onAll}
            slotProps={{ input: { 'aria-label': 'Select all shown tables' } }}
          />
        </TableCell>
        <TableCell sx={{ fontWeight: 700, bgcolor: '#f8fafc' }}>Name</TableCell>
        <TableCell sx={{ fontWeight: 700, bgcolor: '#f8fafc' }}>Type</TableCell>
        <TableCell sx={{ fontWeight: 700, bgcolor: '#f8fafc' }} align="right">
          <Tooltip title="Approximate, from the database's own statistics">
            <span>Rows (approx.)</span>
          </Tooltip>
        </TableCell>
      </TableRow>
    </TableHead>
  );
}

// A table or view of the database: a click ticks or clears it. Its row count is the database's own
// estimate, when it keeps one.
function TableListRow({ entry: e, onToggle }: { entry: TableEntry; onToggle: () => void }) {
  return (
    <TableRow hover selected={e.selected} onClick={onToggle} sx={{ cursor: 'pointer' }} data-testid="table-row">
      <TableCell padding="checkbox">
        <Checkbox size="small" checked={e.selected} slotProps={{ input: { 'aria-label': `Select ${e.name}` } }} />
      </TableCell>
      <TableCell>{e.schema ? `${e.schema}.${e.name}` : e.name}</TableCell>
      <TableCell>
        <Chip
          size="small"
          variant="outlined"
          color={/view/i.test(e.tableType ?? '') ? 'secondary' : 'default'}
          label={e.tableType ?? 'table'}
        />
      </TableCell>
      <TableCell align="right">
        {typeof e.rowCount === 'number' ? (
          `~${formatCount(e.rowCount)}`
        ) : (
          <Tooltip title="The database keeps no row statistics for it yet (it has not been analysed); the preview and the export count its rows">
            <Typography component="span" variant="body2" color="text.secondary" tabIndex={0}>
              not known yet
            </Typography>
          </Tooltip>
        )}
      </TableCell>
    </TableRow>
  );
}
