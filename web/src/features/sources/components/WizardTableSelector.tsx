// The database wizard's second step: the tables and views of the chosen connection's database, to tick.

import { Alert, Box, Button, Checkbox, Chip, CircularProgress, Paper, Stack, Table, TableBody, TableCell, TableContainer, TableHead, TableRow, TextField, Tooltip, Typography } from '@mui/material';
import { useEffect, useState } from 'react';
import { loadDatabaseTables } from '../../connections/api/databaseCommands';
import { useStoppableRead } from '../../preview/hooks/useStoppableRead';
import { logger } from '../../../lib/telemetry/logger';
import type { SqlConnection } from '../../../lib/model/records';
import { toDatabaseConfig } from '../../../lib/model/databaseConfig';
import { formatCount } from '../../../lib/text/numbers';
import { tableEntries, toggleTable, type TableEntry } from '../utils/databaseSources';
import { messageOf } from '../../../lib/errors';

export function TableSelector({ connection, entries, setEntries }: { connection: SqlConnection; entries: TableEntry[]; setEntries: (f: (e: TableEntry[]) => TableEntry[]) => void }) {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  // A list still loading when the wizard closes is stopped.
  const reads = useStoppableRead();

  async function load() {
    setLoading(true);
    setError(null);
    const run = reads.start();
    try {
      const r = await loadDatabaseTables(toDatabaseConfig(connection), run.id);
      run.done();
      if (!r.success) setError(`Failed to load tables: ${r.error_details || 'Unknown error'}`);
      else {
        const tables = r.tables ?? [];
        setEntries((before) => tableEntries(tables, before));
        if (!tables.length) setError('No tables or views found in the database');
      }
    } catch (e) {
      logger.error('Failed to load tables:', e);
      setError(`Failed to load tables from database: ${messageOf(e)}`);
    } finally {
      setLoading(false);
    }
  }

  useEffect(() => {
    if (entries.length === 0) void load();
    // Loaded on the first showing only; Refresh loads again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const shown = entries.filter((e) => e.name.toLowerCase().includes(search.toLowerCase()));
  const selected = entries.filter((e) => e.selected).length;
  const allShown = shown.length > 0 && shown.every((e) => e.selected);
  const setAll = (v: boolean) => setEntries((list) => list.map((e) => ({ ...e, selected: v })));
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
      <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'flex-start', gap: 2, flexWrap: 'wrap', mb: 2 }}>
        <Box>
          <Typography variant="h5" component="h2">
            Select Tables &amp; Views
          </Typography>
          <Typography color="text.secondary">Connected to {connection.name} - Select the tables and views you want to export</Typography>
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
          <CircularProgress size={24} />
          <Typography>Loading tables from {connection.name}...</Typography>
        </Stack>
      ) : (
        <>
          <Stack direction="row" spacing={1} sx={{ mb: 2 }}>
            <TextField size="small" placeholder="Search tables..." value={search} onChange={(e) => setSearch(e.target.value)} sx={{ flexGrow: 1 }} slotProps={{ htmlInput: { 'aria-label': 'Search tables' } }} />
            <Button onClick={() => setAll(true)}>Select All</Button>
            <Button onClick={() => setAll(false)}>Deselect All</Button>
          </Stack>
          <TableContainer sx={{ border: 1, borderColor: 'divider', borderRadius: 2, maxHeight: 420 }}>
            <Table size="small" stickyHeader>
              <TableHead>
                <TableRow>
                  <TableCell padding="checkbox" sx={{ bgcolor: '#f8fafc' }}>
                    <Checkbox size="small" checked={allShown} onChange={() => setAll(!allShown)} slotProps={{ input: { 'aria-label': 'Select all shown tables' } }} />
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
              <TableBody>
                {shown.map((e) => (
                  <TableRow key={`${e.schema ?? ''}.${e.name}`} hover selected={e.selected} onClick={() => setEntries((list) => toggleTable(list, e.name, !e.selected))} sx={{ cursor: 'pointer' }} data-testid="table-row">
                    <TableCell padding="checkbox">
                      <Checkbox size="small" checked={e.selected} slotProps={{ input: { 'aria-label': `Select ${e.name}` } }} />
                    </TableCell>
                    <TableCell>{e.schema ? `${e.schema}.${e.name}` : e.name}</TableCell>
                    <TableCell>
                      <Chip size="small" variant="outlined" color={/view/i.test(e.tableType ?? '') ? 'secondary' : 'default'} label={e.tableType ?? 'table'} />
                    </TableCell>
                    <TableCell align="right">{typeof e.rowCount === 'number' ? `~${formatCount(e.rowCount)}` : '-'}</TableCell>
                  </TableRow>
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
