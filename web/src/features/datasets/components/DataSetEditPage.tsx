// The data set page: the data set's name and period, editing its details, deleting it, and its
// sources panel with groups and ungrouped sources.

import DeleteOutlined from '@mui/icons-material/DeleteOutlined';
import EditOutlined from '@mui/icons-material/EditOutlined';
import FileDownloadOutlined from '@mui/icons-material/FileDownloadOutlined';
import { Button, Paper, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { Breadcrumbs } from '../../../components/Breadcrumbs';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { NotFoundPanel } from '../../../components/NotFoundPanel';
import { PageFrame } from '../../../components/PageFrame';
import { PageHeading } from '../../../components/PageHeading';
import { StoreErrorAlert } from '../../../components/StoreErrorAlert';
import { DateField } from '../../../components/DateField';
import { formatPeriod } from '../../../lib/model/dateDisplay';
import { ClientBadge } from '../../../components/ClientBadge';
import { ExportDialog } from '../../export/components/ExportDialog';
import { DeleteDataSetDialog } from './DeleteDataSetDialog';
import { SourcesPanel } from './SourcesPanel';
import { formOf, useDataSetEditPage } from '../hooks/useDataSetEditPage';
import type { DataSet } from '../../../lib/model/records';

export function DataSetEditPage() {
  const {
    asking,
    back,
    dataSet,
    dates,
    editing,
    exporting,
    form,
    nameInput,
    nameProblem,
    remove,
    save,
    setAsking,
    setEditing,
    setExporting,
    setForm,
    view,
  } = useDataSetEditPage();

  if (view.isLoading || !view.hasLoaded) return <CenteredSpinner fullScreen />;

  const frame = (children: React.ReactNode) => (
    <PageFrame pageTitle={dataSet?.name ?? 'Data set not found'} actions={<ClientBadge />}>
      <Breadcrumbs />
      {children}
    </PageFrame>
  );

  if (!dataSet)
    return frame(
      <NotFoundPanel
        title="DataSet Not Found"
        text="The requested DataSet could not be found."
        back="Back to Tabulo"
        onBack={back}
      />,
    );

  return frame(
    <>
      <PageHeading
        back={{ label: 'Back', onClick: back }}
        title={dataSet.name}
        subtitle={formatPeriod(dataSet.periodStart, dataSet.periodEnd)}
        actions={
          <DetailsActions
            dataSet={dataSet}
            editing={editing}
            onCancel={() => {
              setEditing(false);
              setForm(formOf(dataSet));
            }}
            save={save}
            onExport={() => setExporting(true)}
            onEdit={() => setEditing(true)}
            onDelete={() => setAsking(true)}
          />
        }
      />
      <Stack spacing={3}>
        <StoreErrorAlert error={view.error} saveFailure={view.saveFailure} />
        {editing && form && (
          <DetailsForm form={form} setForm={setForm} nameProblem={nameProblem} nameInput={nameInput} dates={dates} />
        )}
        <SourcesPanel dataSet={dataSet} />
      </Stack>
      {exporting && <ExportDialog dataSet={dataSet} onClose={() => setExporting(false)} />}
      <DeleteDataSetDialog dataSet={dataSet} open={asking} onCancel={() => setAsking(false)} onDelete={remove} />
    </>,
  );
}

type EditPage = ReturnType<typeof useDataSetEditPage>;

interface DetailsFormProps {
  form: NonNullable<EditPage['form']>;
  setForm: EditPage['setForm'];
  nameProblem: EditPage['nameProblem'];
  nameInput: EditPage['nameInput'];
  dates: EditPage['dates'];
}

// The data set's name, description and period, edited in place.
function DetailsForm({ form, setForm, nameProblem, nameInput, dates }: DetailsFormProps) {
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }} component="section" aria-labelledby="edit-details-title">
      <Typography variant="h4" component="h2" id="edit-details-title" sx={{ mb: 2.5 }}>
        Edit DataSet Details
      </Typography>
      <Stack spacing={2.5}>
        <TextField
          label="Name"
          value={form.name}
          onChange={(e) => setForm({ ...form, name: e.target.value })}
          error={nameProblem !== null}
          helperText={nameProblem ?? undefined}
          inputRef={nameInput}
          // "Edit Details" gives way to "Save Changes": the focus goes to the first field,
          // never to the button that took the clicked one's place.
          autoFocus
          slotProps={{ htmlInput: { 'data-testid': 'details-name' } }}
        />
        <TextField
          label="Description"
          multiline
          rows={3}
          value={form.description}
          onChange={(e) => setForm({ ...form, description: e.target.value })}
        />
        <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
          <DateField
            label="Period Start"
            value={form.periodStart}
            onChange={(periodStart) => setForm({ ...form, periodStart })}
            {...dates.bind('start')}
            testId="details-start"
          />
          <DateField
            label="Period End"
            value={form.periodEnd}
            onChange={(periodEnd) => setForm({ ...form, periodEnd })}
            {...dates.bind('end')}
            testId="details-end"
          />
        </Stack>
      </Stack>
    </Paper>
  );
}

interface DetailsActionsProps {
  dataSet: DataSet;
  editing: boolean;
  onCancel: () => void;
  save: (goBack: boolean) => void;
  onExport: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

// The heading's buttons: save or cancel while editing, else export, edit and delete.
function DetailsActions({ dataSet, editing, onCancel, save, onExport, onEdit, onDelete }: DetailsActionsProps) {
  const hasSources = dataSet.dataSources.length > 0;
  return editing ? (
    <>
      <Button variant="outlined" color="inherit" onClick={onCancel}>
        Cancel
      </Button>
      <Button variant="contained" onClick={() => save(false)} data-testid="save-details">
        Save Changes
      </Button>
      <Button variant="outlined" onClick={() => save(true)}>
        Save &amp; Go Back
      </Button>
    </>
  ) : (
    <>
      <Tooltip title={hasSources ? 'Export data set to CSV' : 'Add a data source before exporting'}>
        <span>
          <Button
            variant="outlined"
            startIcon={<FileDownloadOutlined />}
            disabled={!hasSources}
            onClick={onExport}
            data-testid="export-dataset"
          >
            Export
          </Button>
        </span>
      </Tooltip>
      <Button variant="outlined" startIcon={<EditOutlined />} onClick={onEdit} data-testid="edit-details">
        Edit Details
      </Button>
      <Button
        variant="outlined"
        color="error"
        startIcon={<DeleteOutlined />}
        onClick={onDelete}
        data-testid="delete-dataset"
      >
        Delete
      </Button>
    </>
  );
}
