// The import page's steps but the connection: the folder and its scan, the files found, the table
// options and the start. Each shows the view model its step has in the page's hook.

import { Button, Checkbox, FormControlLabel, Stack, TextField, Typography } from '@mui/material';
import type { Ref } from 'react';
import { counted } from '../../../lib/text/plural';
import type { useCsvImportPage } from '../hooks/useCsvImportPage';
import { FileEntry } from './CsvFileEntry';
import { Section } from './ImportSection';

type Steps = ReturnType<typeof useCsvImportPage>;

export function FolderStep({ step }: { step: Steps['folderStep'] }) {
  return (
    <Section title="1. Select CSV Folder">
      <Stack spacing={2} sx={{ alignItems: 'flex-start' }}>
        <Button variant="contained" onClick={step.onSelect}>
          Select Folder
        </Button>
        {step.folder && (
          <Typography variant="body2" data-testid="csv-folder">
            Selected: {step.folder}
          </Typography>
        )}
        <TextField
          type="number"
          label="Preview Rows:"
          size="small"
          defaultValue="100"
          onChange={(e) => step.onPreviewRows(e.target.value)}
          helperText="Number of rows to analyze for column types (default: 100)"
          slotProps={{ htmlInput: { min: 1, max: 10000 } }}
        />
        <Button variant="outlined" disabled={!step.canScan} onClick={step.onScan} data-testid="scan-folder">
          {step.scanning ? 'Scanning...' : 'Scan for CSV Files'}
        </Button>
      </Stack>
    </Section>
  );
}

// Shown before a scan too, so that the steps read 1 to 5 throughout. `list` holds the files' list
// while it is open.
export function FilesStep({ step, list }: { step: Steps['filesStep']; list: Ref<HTMLDivElement> }) {
  return (
    <Section title="2. CSV Files Found">
      {step.entries.length === 0 && (
        <Typography variant="body2" color="text.secondary" data-testid="no-csv-files">
          No CSV files listed yet. Select a folder and scan it.
        </Typography>
      )}
      {step.entries.length > 0 && (
        <Button onClick={step.onToggleList} sx={{ textTransform: 'none', mb: 1 }} aria-expanded={step.open}>
          {step.open ? '▼' : '▶'} CSV Files Found ({counted(step.entries.length, 'file')})
        </Button>
      )}
      {step.entries.length > 0 && step.open && (
        <Stack spacing={1.5} ref={list}>
          {step.entries.map((entry) => (
            <FileEntry key={entry.file.file_path} {...entry} />
          ))}
        </Stack>
      )}
    </Section>
  );
}

const TABLE_FLAGS = [
  ['create_tables', 'Create tables automatically'],
  ['overwrite_existing', 'Overwrite existing tables'],
] as const;

export function OptionsStep({ step }: { step: Steps['optionsStep'] }) {
  return (
    <Section title="4. Import Options">
      <Typography variant="subtitle2">Table Creation</Typography>
      <Stack>
        {TABLE_FLAGS.map(([key, label]) => (
          <FormControlLabel
            key={key}
            control={<Checkbox checked={step.options[key]} onChange={(e) => step.onFlag(key, e.target.checked)} />}
            label={label}
          />
        ))}
        <TextField
          label="Table Prefix (optional)"
          placeholder="e.g., import_"
          value={step.options.table_prefix}
          onChange={(e) => step.onTablePrefix(e.target.value)}
          sx={{ mt: 1 }}
        />
      </Stack>
    </Section>
  );
}

export function StartStep({ step }: { step: Steps['startStep'] }) {
  return (
    <Section title="5. Start Import">
      <Button
        variant="contained"
        fullWidth
        size="large"
        disabled={step.disabled}
        onClick={step.onStart}
        data-testid="start-import"
      >
        {step.label}
      </Button>
    </Section>
  );
}
