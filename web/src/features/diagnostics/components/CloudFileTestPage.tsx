// Test page for CSV files in a cloud-synchronised folder ("/tabulo/test-onedrive", a static page
// only): runs the file-access and delimiter checks, the validation with each delimiter and a
// preview on one of two fixed files, and shows every answer.

import { Alert, Box, FormControlLabel, Grid, Paper, Radio, RadioGroup, Stack, Typography } from '@mui/material';
import { useState } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { previewCsvData, validateCsvFile } from '../../preview/api/sourceCommands';
import { debugDelimiterDetection, debugFileAccess } from '../api/debugCommands';
import { logger } from '../../../lib/telemetry/logger';
import { DiagnosticSection, JsonBlock } from './DiagnosticSection';

const CLOUD_DOCUMENTS = '/home/analyst/Cloud Drive - Kestrow Vantel/Documents';

export const TEST_FILES = [
  { name: 'LedgerQ3.csv', path: `${CLOUD_DOCUMENTS}/LedgerQ3.csv` },
  { name: 'AEA_AE_20250521025634.csv', path: `${CLOUD_DOCUMENTS}/AEA_AE_20250521025634.csv` },
];

interface Validation {
  is_valid?: boolean;
  detected_delimiter?: string | null;
  estimated_rows?: number | null;
}

interface Results {
  access?: unknown;
  delimiter?: unknown;
  validation?: Validation;
  comma?: Validation;
  semicolon?: Validation;
  tab?: Validation;
  preview?: unknown;
}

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
  const [chosen, setChosen] = useState(TEST_FILES[0].name);
  const [testing, setTesting] = useState(false);
  const [results, setResults] = useState<Results | null>(null);
  const [error, setError] = useState<string | null>(null);
  const path = (TEST_FILES.find((f) => f.name === chosen) ?? TEST_FILES[0]).path;

  async function runTest() {
    setError(null);
    setResults(null);
    setTesting(true);
    const r: Results = {};
    try {
      logger.info('Testing file access for:', path);
      r.access = await debugFileAccess(path);
      logger.info('Debug result:', r.access);
      r.delimiter = await debugDelimiterDetection(path);
      logger.info('Delimiter debug:', r.delimiter);
      r.validation = await validateCsvFile(path);
      logger.info('Validation result:', r.validation);
      r.comma = await validateCsvFile(path, ',');
      logger.info('Comma test:', r.comma);
      r.semicolon = await validateCsvFile(path, ';');
      logger.info('Semicolon test:', r.semicolon);
      r.tab = await validateCsvFile(path, '\t');
      logger.info('Tab test:', r.tab);
      const detected = r.validation?.detected_delimiter;
      if (r.validation?.is_valid && detected) {
        r.preview = await previewCsvData(path, { delimiter: detected, hasHeaders: true, previewRows: 10 });
        logger.info('Preview result:', r.preview);
      }
      setResults(r);
    } catch (e) {
      logger.error('Error testing file:', e);
      setError(e instanceof Error ? e.message || 'Unknown error' : e ? String(e) : 'Unknown error');
    } finally {
      setTesting(false);
    }
  }

  const detected = results?.validation?.detected_delimiter ?? '';
  return (
    <PageFrame title="Kestrow Vantel" pageTitle="Cloud folder file test" maxWidth="md" leading={<BackHomeButton />}>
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
            <BusyButton variant="contained" busy={testing} busyLabel="Testing..." onClick={() => void runTest()} data-testid="test-csv-file">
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
