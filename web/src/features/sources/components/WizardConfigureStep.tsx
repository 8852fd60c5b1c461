// The database wizard's last step: each ticked table's preview, row total, name and column settings.

import {
  Alert,
  Box,
  Checkbox,
  Chip,
  Collapse,
  FormControlLabel,
  Paper,
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import type { DatabaseSource, SqlConnection } from '../../../lib/model/records';
import { ColumnConfigurationPanel } from '../../preview/components/ColumnConfigurationPanel';
import type { ExtractionResult } from '../../preview/components/extraction';
import { exactRowTotal, withRowTotal } from '../../preview/utils/rowTotals';
import type { TableEntry } from '../utils/databaseSources';
import { useTablePreviews } from '../hooks/useTablePreviews';
import { databaseFailureInWords } from '../../../lib/model/databaseFailure';

export function ConfigureStep({
  connection,
  entries,
  pending,
  setPending,
}: {
  connection: SqlConnection;
  entries: TableEntry[];
  pending: DatabaseSource[];
  setPending: (f: (p: DatabaseSource[]) => DatabaseSource[]) => void;
}) {
  const { loading, open, preview, previews, setOpen, totals, update } = useTablePreviews(
    connection,
    entries,
    setPending,
  );
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
      <Typography variant="h5" component="h2">
        Configure Data Sources
      </Typography>
      <Typography color="text.secondary" sx={{ mb: 2 }}>
        {pending.length} table(s) selected from {connection.name}. Expand each card to preview data and configure
        columns.
      </Typography>
      <Stack spacing={1.5}>
        {pending.map((s) => {
          const table = s.configuration.tableName!;
          const entry = entries.find((e) => e.name === table);
          const expanded = open === table;
          const p = previews[table];
          const rows = p?.data?.rows ?? [];
          const extraction: ExtractionResult | null =
            p?.success && p.data?.columns?.length
              ? {
                  columns: p.data.columns.map((c) => ({ ...c, type: c.type || 'string', isPrimaryKey: false })),
                  previewData: rows,
                  ...withRowTotal(totals.totals[table] ?? exactRowTotal(rows.length, false), rows.length),
                }
              : null;
          const ic = s.configuration.importConfiguration;
          return (
            <Paper
              key={table}
              variant="outlined"
              sx={{ borderColor: expanded ? 'primary.main' : 'divider' }}
              data-testid="configure-card"
            >
              <Stack direction="row" sx={{ alignItems: 'center', px: 2, py: 1.5, gap: 2 }}>
                <Box
                  sx={{ flexGrow: 1, cursor: 'pointer', minWidth: 0 }}
                  role="button"
                  tabIndex={0}
                  onClick={() => setOpen(expanded ? null : table)}
                  onKeyDown={(e) => e.key === 'Enter' && setOpen(expanded ? null : table)}
                >
                  <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap' }}>
                    <Typography sx={{ fontWeight: 700 }}>{s.name}</Typography>
                    {entry?.tableType && <Chip size="small" variant="outlined" label={entry.tableType} />}
                    {ic && (
                      <Chip
                        size="small"
                        color="primary"
                        variant="outlined"
                        label={`${ic.importedColumns} cols configured`}
                      />
                    )}
                  </Stack>
                  <Typography variant="body2" color="text.secondary">
                    {entry?.schema ? `${entry.schema}.${table}` : table}
                  </Typography>
                </Box>
                <FormControlLabel
                  control={
                    <Checkbox
                      checked={s.isActive}
                      onChange={(e) => update(table, (x) => ({ ...x, isActive: e.target.checked }))}
                    />
                  }
                  label="Active"
                />
              </Stack>
              <Collapse in={expanded} unmountOnExit>
                <Stack spacing={2} sx={{ px: 2, pb: 2 }}>
                  <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
                    <TextField
                      size="small"
                      label="Data Source Name"
                      value={s.name}
                      onChange={(e) => update(table, (x) => ({ ...x, name: e.target.value }))}
                      fullWidth
                      slotProps={{ htmlInput: { 'data-testid': 'pending-name' } }}
                    />
                    <BusyButton
                      variant="outlined"
                      busy={loading === table}
                      busyLabel="Loading Preview..."
                      onClick={() => void preview(s)}
                      sx={{ flexShrink: 0 }}
                      data-testid="wizard-preview"
                    >
                      {p ? 'Refresh Preview' : 'Preview Data'}
                    </BusyButton>
                  </Stack>
                  {p && !p.success && (
                    <Alert severity="error">
                      Failed to preview: {databaseFailureInWords(p.error_details || 'Unknown error')}
                    </Alert>
                  )}
                  <ColumnConfigurationPanel
                    extractionResult={extraction}
                    initialConfiguration={ic}
                    onConfigurationChange={(c) =>
                      update(table, (x) => ({
                        ...x,
                        configuration: c.columns.length
                          ? { ...x.configuration, importConfiguration: c }
                          : x.configuration,
                      }))
                    }
                  />
                </Stack>
              </Collapse>
            </Paper>
          );
        })}
      </Stack>
    </Paper>
  );
}
