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
import { exactRowTotal, withRowTotal, type RowTotal } from '../../preview/utils/rowTotals';
import type { TableEntry } from '../utils/databaseSources';
import { useTablePreviews } from '../hooks/useTablePreviews';
import { databaseFailureInWords } from '../../../lib/model/databaseFailure';

type TablePreview = ReturnType<typeof useTablePreviews>['previews'][string];
type ChangeSource = (change: (s: DatabaseSource) => DatabaseSource) => void;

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
          const expanded = open === table;
          const change: ChangeSource = (f) => update(table, f);
          return (
            <Paper
              key={table}
              variant="outlined"
              sx={{ borderColor: expanded ? 'primary.main' : 'divider' }}
              data-testid="configure-card"
            >
              <CardHeading
                source={s}
                entry={entries.find((e) => e.name === table)}
                onToggle={() => setOpen(expanded ? null : table)}
                change={change}
              />
              <Collapse in={expanded} unmountOnExit>
                <CardSettings
                  source={s}
                  preview={previews[table]}
                  total={totals.totals[table]}
                  loading={loading === table}
                  onPreview={() => void preview(s)}
                  change={change}
                />
              </Collapse>
            </Paper>
          );
        })}
      </Stack>
    </Paper>
  );
}

// A card's always-shown line: the source's name, the table's kind and place (a click opens or
// closes the card), and whether the source is active.
function CardHeading({
  source,
  entry,
  onToggle,
  change,
}: {
  source: DatabaseSource;
  entry: TableEntry | undefined;
  onToggle: () => void;
  change: ChangeSource;
}) {
  const table = source.configuration.tableName!;
  const ic = source.configuration.importConfiguration;
  return (
    <Stack direction="row" sx={{ alignItems: 'center', px: 2, py: 1.5, gap: 2 }}>
      <Box
        sx={{ flexGrow: 1, cursor: 'pointer', minWidth: 0 }}
        role="button"
        tabIndex={0}
        onClick={onToggle}
        onKeyDown={(e) => e.key === 'Enter' && onToggle()}
      >
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap' }}>
          <Typography sx={{ fontWeight: 700 }}>{source.name}</Typography>
          {entry?.tableType && <Chip size="small" variant="outlined" label={entry.tableType} />}
          {ic && (
            <Chip size="small" color="primary" variant="outlined" label={`${ic.importedColumns} cols configured`} />
          )}
        </Stack>
        <Typography variant="body2" color="text.secondary">
          {entry?.schema ? `${entry.schema}.${table}` : table}
        </Typography>
      </Box>
      <FormControlLabel
        control={
          <Checkbox checked={source.isActive} onChange={(e) => change((x) => ({ ...x, isActive: e.target.checked }))} />
        }
        label="Active"
      />
    </Stack>
  );
}

// An open card: the source's name, its preview (or why it failed) and the settings of its columns.
function CardSettings({
  source,
  preview,
  total,
  loading,
  onPreview,
  change,
}: {
  source: DatabaseSource;
  preview: TablePreview | undefined;
  total: RowTotal | undefined;
  loading: boolean;
  onPreview: () => void;
  change: ChangeSource;
}) {
  const rows = preview?.data?.rows ?? [];
  const extraction: ExtractionResult | null =
    preview?.success && preview.data?.columns?.length
      ? {
          columns: preview.data.columns.map((c) => ({ ...c, type: c.type || 'string', isPrimaryKey: false })),
          previewData: rows,
          ...withRowTotal(total ?? exactRowTotal(rows.length, false), rows.length),
        }
      : null;
  const ic = source.configuration.importConfiguration;
  return (
    <Stack spacing={2} sx={{ px: 2, pb: 2 }}>
      <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
        <TextField
          size="small"
          label="Data Source Name"
          value={source.name}
          onChange={(e) => change((x) => ({ ...x, name: e.target.value }))}
          fullWidth
          slotProps={{ htmlInput: { 'data-testid': 'pending-name' } }}
        />
        <BusyButton
          variant="outlined"
          busy={loading}
          busyLabel="Loading Preview..."
          onClick={onPreview}
          sx={{ flexShrink: 0 }}
          data-testid="wizard-preview"
        >
          {preview ? 'Refresh Preview' : 'Preview Data'}
        </BusyButton>
      </Stack>
      {preview && !preview.success && (
        <Alert severity="error">
          Failed to preview: {databaseFailureInWords(preview.error_details || 'Unknown error')}
        </Alert>
      )}
      <ColumnConfigurationPanel
        extractionResult={extraction}
        initialConfiguration={ic}
        onConfigurationChange={(c) =>
          change((x) => ({
            ...x,
            configuration: c.columns.length ? { ...x.configuration, importConfiguration: c } : x.configuration,
          }))
        }
      />
    </Stack>
  );
}
