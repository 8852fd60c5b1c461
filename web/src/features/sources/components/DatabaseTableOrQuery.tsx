// What a database source reads: a table (typed, or chosen from the connection's table list) or a
// custom SQL query.

import {
  Alert,
  AlertTitle,
  Box,
  Checkbox,
  FormControlLabel,
  MenuItem,
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import { SourceSection } from './SourceSection';
import { QUERY_FAILURE_ID } from '../utils/sourceForms';

export interface TableOrQueryProps {
  useCustomQuery: boolean;
  onUseCustomQuery: (use: boolean) => void;
  query: string;
  onQuery: (query: string) => void;
  // Why the query could not be run (the check's or the server's words, with the line and a caret
  // under the place), shown under it.
  queryFailure: string | null;
  tableName: string;
  // A table name typed in.
  onTableName: (name: string) => void;
  // A table chosen from the list, with its schema.
  onTableChosen: (name: string, schema: string | null) => void;
  tables: { name: string; schema?: string | null }[];
  loadingTables: boolean;
  canLoadTables: boolean;
  onLoadTables: () => void;
}

export function TableOrQuery({
  useCustomQuery,
  onUseCustomQuery,
  query,
  onQuery,
  queryFailure,
  tableName,
  onTableName,
  onTableChosen,
  tables,
  loadingTables,
  canLoadTables,
  onLoadTables,
}: TableOrQueryProps) {
  return (
    <SourceSection title="Data Source Configuration">
      <Stack spacing={2}>
        <FormControlLabel
          control={<Checkbox checked={useCustomQuery} onChange={(e) => onUseCustomQuery(e.target.checked)} />}
          label="Use custom SQL query"
        />
        {useCustomQuery ? (
          <TextField
            label="SQL Query *"
            multiline
            rows={6}
            placeholder="SELECT * FROM your_table WHERE condition = 'value'"
            value={query}
            onChange={(e) => onQuery(e.target.value)}
            fullWidth
            slotProps={{
              htmlInput: {
                style: { fontFamily: 'monospace' },
                'aria-describedby': queryFailure ? QUERY_FAILURE_ID : undefined,
              },
            }}
          />
        ) : (
          <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
            {tables.length ? (
              <TextField
                select
                label="Table Name *"
                value={tableName}
                onChange={(e) =>
                  onTableChosen(e.target.value, tables.find((t) => t.name === e.target.value)?.schema ?? null)
                }
                fullWidth
                slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
              >
                <MenuItem value="">Select a table...</MenuItem>
                {tables.map((t) => (
                  <MenuItem key={`${t.schema ?? ''}.${t.name}`} value={t.name}>
                    {t.name}
                  </MenuItem>
                ))}
              </TextField>
            ) : (
              <TextField
                label="Table Name *"
                placeholder="table_name"
                value={tableName}
                onChange={(e) => onTableName(e.target.value)}
                fullWidth
              />
            )}
            <BusyButton
              variant="outlined"
              busy={loadingTables}
              busyLabel="Loading..."
              disabled={!canLoadTables}
              onClick={onLoadTables}
              sx={{ flexShrink: 0, height: 40, mt: 0.5 }}
            >
              Load Tables
            </BusyButton>
          </Stack>
        )}
        {useCustomQuery && queryFailure && (
          <Alert severity="error" id={QUERY_FAILURE_ID} data-testid="query-failure" sx={{ scrollMarginTop: 96 }}>
            <AlertTitle>The query was not run</AlertTitle>
            <Box
              component="pre"
              sx={{ m: 0, fontFamily: 'monospace', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}
            >
              {queryFailure}
            </Box>
          </Alert>
        )}
        {tables.length > 0 && (
          <Typography variant="body2" color="text.secondary">
            Found {tables.length} table(s) in the database
          </Typography>
        )}
      </Stack>
    </SourceSection>
  );
}
