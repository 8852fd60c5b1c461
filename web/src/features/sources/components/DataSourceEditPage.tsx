// The page on which one data source of a data set is created or edited: the type choice for a new
// source, the CSV, Excel or database editor, or the database wizard; saving writes the source
// into the data set held by the store. Back asks first when the editor holds unsaved changes.

import Check from '@mui/icons-material/Check';
import { Alert, AlertTitle, Button, CircularProgress, Stack } from '@mui/material';
import { type ReactNode } from 'react';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { NotFoundPanel } from '../../../components/NotFoundPanel';
import { PageFrame } from '../../../components/PageFrame';
import { PageHeading } from '../../../components/PageHeading';
import { newSource, sourceTypeName, unsupportedReason } from '../../../lib/model/storedSources';
import { ClientBadge } from '../../../components/ClientBadge';
import { CsvDataSourceEditor } from './CsvDataSourceEditor';
import { DatabaseDataSourceEditor } from './DatabaseDataSourceEditor';
import { DatabaseSourceWizard } from './DatabaseSourceWizard';
import { ExcelDataSourceEditor } from './ExcelDataSourceEditor';
import { SourceTypeChoice } from './SourceTypeChoice';
import { useDataSourceEditPage } from '../hooks/useDataSourceEditPage';

export function DataSourceEditPage() {
  const {
    askLeave,
    back,
    completeWizard,
    datasetId,
    editorKey,
    error,
    leave,
    loading,
    notice,
    onSave,
    requestSave,
    saveTrigger,
    saved,
    saving,
    selector,
    setAskLeave,
    setError,
    setNotice,
    setSelector,
    setSource,
    setUnsaved,
    setWizard,
    source,
    view,
    wizard,
  } = useDataSourceEditPage();

  const leaveQuestion = (
    <ConfirmDialog
      open={askLeave}
      title="Leave without saving?"
      message={
        wizard
          ? 'The tables you ticked have not been added as sources yet. Leave and discard your choice?'
          : 'This data source has changes that are not saved. Leave and discard them?'
      }
      confirmLabel="Discard changes"
      cancelLabel="Stay"
      destructive
      onConfirm={leave}
      onCancel={() => setAskLeave(false)}
    />
  );

  const frame = (children: ReactNode) => (
    <PageFrame
      pageTitle={
        source?.name ||
        (wizard ? 'New database sources' : source || selector ? 'New data source' : 'Data source not found')
      }
      actions={<ClientBadge />}
    >
      {children}
    </PageFrame>
  );

  if (loading || !view.hasLoaded) return <CenteredSpinner fullScreen />;
  if (wizard)
    return frame(
      <>
        <PageHeading
          back={{ label: 'Back', onClick: back }}
          title="Create Database Data Sources"
          subtitle="Multi-step wizard"
        />
        {error && (
          <Alert severity="error" sx={{ mb: 2 }} onClose={() => setError(null)}>
            {error.title}
          </Alert>
        )}
        {leaveQuestion}
        <DatabaseSourceWizard
          datasetId={datasetId ?? ''}
          onUnsavedChange={setUnsaved}
          onComplete={completeWizard}
          onCancel={() => {
            setWizard(false);
            setSelector(true);
          }}
        />
      </>,
    );
  if (!source && !selector)
    return frame(
      <NotFoundPanel
        title="Data Source Not Found"
        text="The requested data source could not be found."
        back="Back to DataSet"
        onBack={back}
      />,
    );

  const isNew = !source?.id;
  const typeText = source ? sourceTypeName(source) : '';
  const title =
    selector && !source
      ? 'Create Data Source'
      : isNew
        ? `Create ${typeText} Data Source`
        : source?.name || 'Edit Data Source';
  const editorProps = { onSave, saveTrigger, onUnsavedChange: setUnsaved };
  const unsupported = source && unsupportedReason(source);
  const saveButton = source && (
    <Button
      variant="contained"
      color={saved ? 'success' : 'primary'}
      disabled={saving || saved}
      startIcon={saving ? <CircularProgress size={16} color="inherit" aria-hidden /> : saved ? <Check /> : undefined}
      onClick={requestSave}
      data-testid="save-source"
    >
      {saving ? 'Saving...' : saved ? 'Saved!' : 'Save'}
    </Button>
  );

  return frame(
    <>
      <PageHeading
        back={{ label: 'Back', onClick: back }}
        title={title}
        subtitle={source ? `Type: ${typeText}` : undefined}
        actions={saveButton}
      />
      {leaveQuestion}
      <Stack spacing={3}>
        {error && (
          <Alert severity="error" onClose={() => setError(null)} data-testid="page-error">
            <AlertTitle>{error.title}</AlertTitle>
            {error.detail}
          </Alert>
        )}
        {notice && (
          <Alert severity="warning" onClose={() => setNotice(null)} data-testid="save-notice">
            {notice}
          </Alert>
        )}
        {selector && !source && (
          <SourceTypeChoice
            onChoose={(type) => {
              setSelector(false);
              if (type === 'database') setWizard(true);
              else setSource(newSource(type, new Date()));
            }}
          />
        )}
        {source?.type === 'csv' && <CsvDataSourceEditor key={editorKey} dataSource={source} {...editorProps} />}
        {source?.type === 'excel' && <ExcelDataSourceEditor key={editorKey} dataSource={source} {...editorProps} />}
        {source?.type === 'database' && (
          <DatabaseDataSourceEditor key={editorKey} dataSource={source} {...editorProps} />
        )}
        {unsupported && <Alert severity="warning">{unsupported}</Alert>}
      </Stack>
    </>,
  );
}
