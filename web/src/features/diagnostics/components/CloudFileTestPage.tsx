// Test page for CSV files in a cloud-synchronised folder ("/tabulo/test-onedrive", a static page
// only): runs the file-access and delimiter checks, the validation with each delimiter and a
// preview on one of two fixed files, and shows every answer.

import { Alert, Box, FormControlLabel, Grid, Paper, Radio, RadioGroup, Stack, Typography } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { DiagnosticSection, JsonBlock } from './DiagnosticSection';
import { TEST_FILES, useCloudFileTest, type Validation } from '../hooks/useCloudFileTest';

function ComparisonBox({ label, result }: { label: string; result?: Validation }) {
  const rows = result?.estimated_rows;
  return (
    <Paper variant="outlined" sx={{ p: 2, height: '100%' }}>
      <Typography variant="h6" component="h3" sx={{ mb: 0.5 }}>
        {label}
      </Typography>
      <Typography variant="body2">Valid: {result?.is_valid ? '✅' : '❌'}</Typography>
      {rows !== undefined && rows !== null && <Typography variant="body2">Rows: {String(rows)}</Typography>}
    </Paper>
  );
}

export function CloudFileTestPage() {
  const { chosen, error, path, results, runTest, setChosen, testing } = useCloudFileTest();

  const detected = results?.validation?.detected_delimiter ?? '';
  return (
    <PageFrame pageTitle="Cloud folder file test" maxWidth="md" leading={<BackHomeButton />}>
      <Stack spacing={2.5}>
        <Typography variant="h2" component="h1">
          Cloud folder CSV test
        </Typography>
        <Paper variant="outlined" sx={{ p: 3 }}>
          <Typography id="test-file-label" variant="h6" component="h2" sx={{ mb: 1 }}>
            Select CSV File to Test:
          </Typography>
          <RadioGroup aria-labelledby="test-file-label" value={chosen} onChange={(e) => setChosen(e.target.value)}>
            {TEST_FILES.map((f) => (
              <FormControlLabel key={f.name} value={f.name} control={<Radio size="small" />} label={f.name} />
            ))}
          </RadioGroup>
          <Stack spacing={1.5} sx={{ mt: 2, alignItems: 'flex-start' }}>
            <BusyButton
              variant="contained"
              busy={testing}
              busyLabel="Testing..."
              onClick={() => void runTest()}
              data-testid="test-csv-file"
            >
              Test Selected CSV File
            </BusyButton>
            <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
              Testing file: <code>{path}</code>
            </Typography>
          </Stack>
        </Paper>
        {error && (
          <Alert severity="error" data-testid="csv-test-error">
            <strong>Error:</strong> {error}
          </Alert>
        )}
        {results && (
          <>
            <DiagnosticSection title="Debug Information">
              <JsonBlock value={results.access} />
            </DiagnosticSection>
            <DiagnosticSection title="Delimiter Detection Debug">
              <Box component="pre" sx={{ m: 0, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
                {String(results.delimiter)}
              </Box>
            </DiagnosticSection>
            <DiagnosticSection title="Auto-Detected Validation Result">
              <Typography variant="body2" sx={{ fontWeight: 600 }}>{`Delimiter: '${detected}'`}</Typography>
              <JsonBlock value={results.validation} />
            </DiagnosticSection>
            <DiagnosticSection title="Delimiter Comparison Tests">
              <Grid container spacing={2}>
                <Grid size={{ xs: 12, sm: 4 }}>
                  <ComparisonBox label="Comma (,)" result={results.comma} />
                </Grid>
                <Grid size={{ xs: 12, sm: 4 }}>
                  <ComparisonBox label="Semicolon (;)" result={results.semicolon} />
                </Grid>
                <Grid size={{ xs: 12, sm: 4 }}>
                  <ComparisonBox label="Tab (\t)" result={results.tab} />
                </Grid>
              </Grid>
            </DiagnosticSection>
            {results.preview !== undefined && (
              <DiagnosticSection title="Preview Data">
                <JsonBlock value={results.preview} />
              </DiagnosticSection>
            )}
          </>
        )}
      </Stack>
    </PageFrame>
  );
}
