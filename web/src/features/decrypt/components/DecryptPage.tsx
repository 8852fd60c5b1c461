// "CSV Decryption": pick exported CSV files, the data set they came from and the password used,
// read their headers, choose columns and decrypt them with the data set's current and former
// data keys; files that fail with a password are tried once more with the legacy password key.

import { Button, Stack, Typography } from '@mui/material';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { plural } from '../../../lib/text/plural';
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
  const { files, columns, busy, reading, decrypting, progress, result } = page;
  const selectedCount = columns.filter((c) => c.selected).length;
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
        <DecryptMessages
          error={page.error}
          success={page.success}
          onDismissError={page.dismissError}
          onDismissSuccess={page.dismissSuccess}
        />
        <InputFilesCard files={files} busy={busy} onBrowse={() => void page.chooseFiles()} onRemove={page.removeFile} />
        <OutputFolderCard folder={page.folder} busy={busy} onBrowse={() => void page.chooseFolder()} />
        <DecryptSettingsCard
          offered={page.offered}
          selectedClient={page.selectedClient}
          dataSetId={page.dataSetId}
          onDataSet={page.setDataSetId}
          password={page.password}
          onPassword={page.setPassword}
          busy={busy}
        />
        <CsvOptionsCard
          delimiter={page.delimiter}
          onDelimiter={page.setDelimiter}
          hasHeaders={page.hasHeaders}
          onHasHeaders={page.setHasHeaders}
          busy={busy}
        />

        <Stack direction="row" spacing={2} sx={{ alignItems: 'center' }}>
          <Button
            variant="outlined"
            onClick={() => void page.analyze()}
            disabled={busy || !files.length}
            data-testid="decrypt-analyze"
          >
            {reading ? 'Analyzing...' : 'Analyze Files'}
          </Button>
          {page.readStatus && (
            <Typography variant="body2" color="text.secondary">
              {page.readStatus}
            </Typography>
          )}
        </Stack>

        {columns.length > 0 && (
          <ColumnPicker columns={columns} fileCount={files.length} disabled={busy} onChange={page.setColumns} />
        )}

        <Button
          variant="contained"
          size="large"
          disabled={decrypting || !selectedCount || !page.dataSetId}
          onClick={() => void page.decrypt()}
          data-testid="decrypt-start"
        >
          {decrypting
            ? 'Decrypting...'
            : `Decrypt ${selectedCount} ${plural(selectedCount, 'Column', 'Columns')} in ${files.length} ${plural(files.length, 'File', 'Files')}`}
        </Button>

        {progress && <DecryptProgressCard progress={progress} result={result} />}

        {result && <DecryptResultCard result={result} folder={page.folder} columns={page.decryptedColumns} />}
      </Stack>
    </PageFrame>
  );
}
