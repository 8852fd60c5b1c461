// The page on which one data source of a data set is created or edited: the type choice for a new
// source, the CSV, Excel or database editor, or the database wizard; saving writes the source
// into the data set held by the store. Back asks first when the editor holds unsaved changes.

import Check from '@mui/icons-material/Check';
import { Alert, AlertTitle, Button, CircularProgress, Stack } from '@mui/material';
import { Fragment, type ReactNode } from 'react';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { NotFoundPanel } from '../../../components/NotFoundPanel';
import { PageFrame } from '../../../components/PageFrame';
import { PageHeading } from '../../../components/PageHeading';
import type { DataSourceType, SourceOfType } from '../../../lib/model/records';
import { ClientBadge } from '../../../components/ClientBadge';
import { CsvDataSourceEditor } from './CsvDataSourceEditor';
import { DatabaseDataSourceEditor } from './DatabaseDataSourceEditor';
import { DatabaseSourceWizard } from './DatabaseSourceWizard';
import { ExcelDataSourceEditor } from './ExcelDataSourceEditor';
import { SourceTypeChoice } from './SourceTypeChoice';
import { useDataSourceEditPage } from '../hooks/useDataSourceEditPage';
import type { SourceEditorProps } from './sourceEditorProps';

type EditorProps = Omit<SourceEditorProps, 'dataSource'>;

// The editor of each kind.
const EDITORS: { [K in DataSourceType]: (source: SourceOfType[K], props: EditorProps) => ReactNode } = {
  csv: (source, props) => <CsvDataSourceEditor dataSource={source} {...props} />,
  excel: (source, props) => <ExcelDataSourceEditor dataSource={source} {...props} />,
  database: (source, props) => <DatabaseDataSourceEditor dataSource={source} {...props} />,
};

const editorOf = <K extends DataSourceType>(type: K, source: SourceOfType[K], props: EditorProps) =>
  EDITORS[type](source, props);

export function DataSourceEditPage() {
  const page = useDataSourceEditPage();
  const { titles, leaveQuestion, error, notice } = page;

  const question = (
    <ConfirmDialog
      open={leaveQuestion.open}
      title="Leave without saving?"
      message={
        leaveQuestion.wizard
          ? 'The tables you ticked have not been added as sources yet. Leave and discard your choice?'
          : 'This data source has changes that are not saved. Leave and discard them?'
      }
      confirmLabel="Discard changes"
      cancelLabel="Stay"
      destructive
      onConfirm={leaveQuestion.onConfirm}
      onCancel={leaveQuestion.onCancel}
    />
  );

  const frame = (children: ReactNode) => (
    <PageFrame pageTitle={titles.pageTitle} actions={<ClientBadge />}>
      {children}
    </PageFrame>
  );
  const heading = (actions?: ReactNode) => (
    <PageHeading
      back={{ label: 'Back', onClick: page.back }}
      title={titles.title}
      subtitle={titles.subtitle}
      actions={actions}
    />
  );

  if (page.loading) return <CenteredSpinner fullScreen />;
  if (page.wizard)
    return frame(
      <>
        {heading()}
        {error && (
          <Alert severity="error" sx={{ mb: 2 }} onClose={error.onClose}>
            {error.title}
          </Alert>
        )}
        {question}
        <DatabaseSourceWizard {...page.wizard} />
      </>,
    );
  if (page.notFound)
    return frame(
      <NotFoundPanel
        title="Data Source Not Found"
        text="The requested data source could not be found."
        back="Back to DataSet"
        onBack={page.back}
      />,
    );

  const { save, editor } = page;
  const saveButton = save && (
    <Button
      variant="contained"
      color={save.saved ? 'success' : 'primary'}
      disabled={save.saving || save.saved}
      startIcon={
        save.saving ? <CircularProgress size={16} color="inherit" aria-hidden /> : save.saved ? <Check /> : undefined
      }
      onClick={save.onClick}
      data-testid="save-source"
    >
      {save.saving ? 'Saving...' : save.saved ? 'Saved!' : 'Save'}
    </Button>
  );

  return frame(
    <>
      {heading(saveButton)}
      {question}
      <Stack spacing={3}>
        {error && (
          <Alert severity="error" onClose={error.onClose} data-testid="page-error">
            <AlertTitle>{error.title}</AlertTitle>
            {error.detail}
          </Alert>
        )}
        {notice && (
          <Alert severity="warning" onClose={notice.onClose} data-testid="save-notice">
            {notice.text}
          </Alert>
        )}
        {page.typeChoice && <SourceTypeChoice {...page.typeChoice} />}
        {editor && <Fragment key={editor.key}>{editorOf(editor.source.type, editor.source, editor.props)}</Fragment>}
        {page.unsupported && <Alert severity="warning">{page.unsupported}</Alert>}
      </Stack>
    </>,
  );
}
