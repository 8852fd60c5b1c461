// "CSV to SQL Server Import" (the static page /tabulo/csv-import): pick a folder, scan it for CSV
// files, adjust each file's delimiter, enter the SQL Server connection (with its SSL mode and
// certificate trust) and table options, test the connection and run the import, with its progress
// and result. The native import does the work.

import { Alert, AlertTitle, Stack, Typography } from '@mui/material';
import { useEffect, useRef } from 'react';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { StatusMessageBoxes } from '../../../components/StatusMessages';
import { Section } from './ImportSection';
import { ImportProgressCard, ImportResultsCard } from './ImportOutcome';
import { ImportConnectionFields } from './ImportConnectionFields';
import { FilesStep, FolderStep, OptionsStep, StartStep } from './ImportSteps';
import { useCsvImportPage } from '../hooks/useCsvImportPage';

export function CsvImportPage() {
  const { desktop, folderStep, filesStep, connectionStep, optionsStep, startStep, progress, result, messages } =
    useCsvImportPage();
  // A new list with a problem opens at its first file with a problem. The page's effects run after
  // its children's, so this comes after the status box has scrolled to the scan's summary.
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
        <FolderStep step={folderStep} />
        <FilesStep step={filesStep} list={list} />
        <ImportConnectionFields {...connectionStep} />
        <OptionsStep step={optionsStep} />
        <StartStep step={startStep} />

        {progress && <ImportProgressCard progress={progress} />}

        {result && <ImportResultsCard result={result} />}

        <StatusMessageBoxes messages={messages} />
      </Stack>
    </PageFrame>
  );
}
