// "CSV to SQL Server Import" (the static page /tabulo/csv-import): pick a folder, scan it for CSV
// files, adjust each file's delimiter, enter the SQL Server connection (with its SSL mode and
// certificate trust) and table options, test the connection and run the import, with its progress
// and result. The native import does the work.

import { Alert, AlertTitle, Button, Checkbox, FormControlLabel, Stack, TextField, Typography } from '@mui/material';
import { useEffect, useRef } from 'react';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { StatusMessageBoxes } from '../../../components/StatusMessages';
import { counted } from '../../../lib/text/plural';
import { FileEntry } from './CsvFileEntry';
import { Section } from './ImportSection';
import { ImportProgressCard, ImportResultsCard } from './ImportOutcome';
import { ImportConnectionFields } from './ImportConnectionFields';
import { useCsvImportPage } from '../hooks/useCsvImportPage';

export function CsvImportPage() {
  const { desktop, folderStep, filesStep, connectionStep, optionsStep, startStep, progress, result, messages } =
    useCsvImportPage();
  // A new list with a problem opens at its first file with a problem.
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.querySelector('[data-problem="true"]')?.scrollIntoView({ block: 'center' });
  }, [filesStep.found]);
  if (!desktop)
    return (
      <PageFrame pageTitle="CSV import">
        <Alert severity="warning">
          <AlertTitle>Desktop App Required</AlertTitle>
          CSV import functionality is only available in the desktop application. Please use the desktop program for
          file-system and database features.
        </Alert>
      </PageFrame>
    );

  return (
    <PageFrame pageTitle="CSV import" maxWidth="md" leading={<BackHomeButton />}>
      <Stack spacing={2.5} data-testid="csv-import-page">
        <Section title="CSV to SQL Server Import" level={1}>
          <Typography color="text.secondary">
            Import CSV files from a folder into SQL Server tables. Tables will be created automatically based on CSV
            structure.
          </Typography>
        </Section>

        <Section title="1. Select CSV Folder">
          <Stack spacing={2} sx={{ alignItems: 'flex-start' }}>
            <Button variant="contained" onClick={folderStep.onSelect}>
              Select Folder
            </Button>
            {folderStep.folder && (
              <Typography variant="body2" data-testid="csv-folder">
                Selected: {folderStep.folder}
              </Typography>
            )}
            <TextField
              type="number"
              label="Preview Rows:"
              size="small"
              defaultValue="100"
              onChange={(e) => folderStep.onPreviewRows(e.target.value)}
              helperText="Number of rows to analyze for column types (default: 100)"
              slotProps={{ htmlInput: { min: 1, max: 10000 } }}
            />
            <Button
              variant="outlined"
              disabled={!folderStep.canScan}
              onClick={folderStep.onScan}
              data-testid="scan-folder"
            >
              {folderStep.scanning ? 'Scanning...' : 'Scan for CSV Files'}
            </Button>
          </Stack>
        </Section>

        {/* Shown before a scan too, so that the steps read 1 to 5 throughout. */}
        <Section title="2. CSV Files Found">
          {filesStep.entries.length === 0 && (
            <Typography variant="body2" color="text.secondary" data-testid="no-csv-files">
              No CSV files listed yet. Select a folder and scan it.
            </Typography>
          )}
          {filesStep.entries.length > 0 && (
            <Button
              onClick={filesStep.onToggleList}
              sx={{ textTransform: 'none', mb: 1 }}
              aria-expanded={filesStep.open}
            >
              {filesStep.open ? '▼' : '▶'} CSV Files Found ({counted(filesStep.entries.length, 'file')})
            </Button>
          )}
          {filesStep.entries.length > 0 && filesStep.open && (
            <Stack spacing={1.5} ref={list}>
              {filesStep.entries.map((entry) => (
                <FileEntry key={entry.file.file_path} {...entry} />
              ))}
            </Stack>
          )}
        </Section>

        <ImportConnectionFields {...connectionStep} />

        <Section title="4. Import Options">
          <Typography variant="subtitle2">Table Creation</Typography>
          <Stack>
            {(
              [
                ['create_tables', 'Create tables automatically'],
                ['overwrite_existing', 'Overwrite existing tables'],
              ] as const
            ).map(([key, label]) => (
              <FormControlLabel
                key={key}
                control={
                  <Checkbox
                    checked={optionsStep.options[key]}
                    onChange={(e) => optionsStep.onFlag(key, e.target.checked)}
                  />
                }
                label={label}
              />
            ))}
            <TextField
              label="Table Prefix (optional)"
              placeholder="e.g., import_"
              value={optionsStep.options.table_prefix}
              onChange={(e) => optionsStep.onTablePrefix(e.target.value)}
              sx={{ mt: 1 }}
            />
          </Stack>
        </Section>

        <Section title="5. Start Import">
          <Button
            variant="contained"
            fullWidth
            size="large"
            disabled={startStep.disabled}
            onClick={startStep.onStart}
            data-testid="start-import"
          >
            {startStep.label}
          </Button>
        </Section>

        {progress && <ImportProgressCard progress={progress} />}

        {result && <ImportResultsCard result={result} />}

        <StatusMessageBoxes messages={messages} />
      </Stack>
    </PageFrame>
  );
}
