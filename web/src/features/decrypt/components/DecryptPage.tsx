// "CSV Decryption": pick exported CSV files, the data set they came from and the password used,
// read their headers, choose columns and decrypt them with the data set's current and former
// data keys; files that fail with a password are tried once more with the legacy password key.

import { Button, Stack, Typography } from '@mui/material';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { useDecryptPage } from '../hooks/useDecryptPage';
import { ColumnPicker } from './ColumnPicker';
import { CsvOptionsCard } from './CsvOptionsCard';
import { DecryptMessages } from './DecryptMessages';
import { DecryptProgressCard } from './DecryptProgressCard';
import { DecryptResultCard } from './DecryptResultCard';
import { DecryptSettingsCard } from './DecryptSettingsCard';
import { InputFilesCard } from './InputFilesCard';
import { OutputFolderCard } from './OutputFolderCard';

export function DecryptPage() {
  const page = useDecryptPage();
  const { analysis, start } = page;
  return (
    <PageFrame
      title="CSV Decryption"
      pageTitle="Decrypt files"
      titleIsHeading
      maxWidth="md"
      leading={<BackHomeButton />}
      actions={
        <Button variant="outlined" onClick={page.signOut}>
          Sign Out
        </Button>
      }
    >
      <Stack spacing={2.5}>
        <DecryptMessages {...page.messages} />
        <InputFilesCard {...page.inputFiles} />
        <OutputFolderCard {...page.outputFolder} />
        <DecryptSettingsCard {...page.settings} />
        <CsvOptionsCard {...page.csvOptions} />

        <Stack direction="row" spacing={2} sx={{ alignItems: 'center' }}>
          <Button
            variant="outlined"
            onClick={analysis.onAnalyze}
            disabled={analysis.disabled}
            data-testid="decrypt-analyze"
          >
            {analysis.reading ? 'Analyzing...' : 'Analyze Files'}
          </Button>
          {analysis.status && (
            <Typography variant="body2" color="text.secondary">
              {analysis.status}
            </Typography>
          )}
        </Stack>

        {page.columns && <ColumnPicker {...page.columns} />}

        <Button
          variant="contained"
          size="large"
          disabled={start.disabled}
          onClick={start.onStart}
          data-testid="decrypt-start"
        >
          {start.label}
        </Button>

        {page.progress && <DecryptProgressCard {...page.progress} />}

        {page.result && <DecryptResultCard {...page.result} />}
      </Stack>
    </PageFrame>
  );
}
