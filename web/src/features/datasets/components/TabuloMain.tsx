// The main extract area: the user's data sets by financial year, with the year filter, the create
// panel and the cards that open, export or delete a data set. Reloads the list whenever the
// window regains focus, so changes made elsewhere appear.

import { Alert, AlertTitle, Box, Button, Stack } from '@mui/material';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { Breadcrumbs } from '../../../components/Breadcrumbs';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { PageFrame } from '../../../components/PageFrame';
import { StoreErrorAlert } from '../../../components/StoreErrorAlert';
import { ROUTES } from '../../../lib/router/routes';
import { ClientBadge } from '../../../components/ClientBadge';
import { LoadTemplateDialog } from '../../templates/components/LoadTemplateDialog';
import { ExportDialog } from '../../export/components/ExportDialog';
import { DataSetList } from './DataSetList';
import { useTabuloMain } from '../hooks/useTabuloMain';

export function TabuloMain() {
  const {
    allGroups,
    connections,
    create,
    exporting,
    filter,
    message,
    navigate,
    openDataSet,
    remove,
    report,
    reporting,
    select,
    selectedClient,
    setExporting,
    setFilter,
    setMessage,
    shownGroups,
    signOut,
    templates,
    view,
  } = useTabuloMain();
  return (
    <PageFrame
      pageTitle="Data sets"
      leading={<BackHomeButton />}
      actions={
        <>
          <ClientBadge />
          <Button variant="outlined" onClick={() => navigate(ROUTES.connections)} data-testid="open-connections">
            SQL Connections
          </Button>
          <Button variant="outlined" onClick={signOut} data-testid="sign-out">
            Sign Out
          </Button>
        </>
      }
    >
      <Breadcrumbs />
      <Stack spacing={2}>
        {message && (
          <Alert
            severity="info"
            onClose={() => setMessage(null)}
            slotProps={{ closeButton: { 'aria-label': 'Dismiss' } }}
            data-testid="main-message"
          >
            {message}
          </Alert>
        )}
        {templates.warning && (
          <Alert
            severity="warning"
            data-testid="template-warning"
            action={
              <Stack direction="row" spacing={1}>
                <Button color="inherit" variant="outlined" size="small" onClick={templates.confirmWarning}>
                  Save anyway
                </Button>
                <Button color="inherit" size="small" onClick={templates.cancelWarning}>
                  Cancel
                </Button>
              </Stack>
            }
          >
            <AlertTitle sx={{ fontWeight: 700 }}>This template may include patient identifiers</AlertTitle>
            <Box component="ul" sx={{ my: 0.5, pl: 2.5 }}>
              {templates.warning.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </Box>
            The template will be saved to a shared folder with these values intact. Save anyway?
          </Alert>
        )}
        <StoreErrorAlert error={view.error} saveFailure={view.saveFailure} />
        <Box>
          <DataSetList
            groups={shownGroups}
            allGroups={allGroups}
            selected={view.selectedDataSet}
            copyCandidates={view.dataSets}
            availableYears={view.getAvailableYears()}
            isLoading={view.isLoading || !view.hasLoaded}
            filter={filter}
            onFilterChange={setFilter}
            onSelect={select}
            onCreate={create}
            onDelete={remove}
            onEdit={(ds) => openDataSet(ds.id)}
            onReport={(ds) => void report(ds)}
            reporting={reporting}
            onExport={setExporting}
            onSaveTemplate={templates.folder ? templates.saveTemplate : undefined}
            onLoadTemplate={templates.folder ? templates.openLoad : undefined}
          />
        </Box>
      </Stack>
      <ConfirmDialog
        open={!!templates.overwrite}
        title="Replace the shared template?"
        message={
          templates.overwrite
            ? `The shared folder already holds ${templates.overwrite.path}, which may be a colleague's template. Replace it with "${templates.overwrite.dataSet.name}"?`
            : ''
        }
        confirmLabel="Replace"
        destructive
        onConfirm={templates.confirmOverwrite}
        onCancel={templates.cancelOverwrite}
      />
      {exporting && <ExportDialog dataSet={exporting} onClose={() => setExporting(null)} />}
      {templates.loadOpen && (
        <LoadTemplateDialog
          dataSets={view.allDataSets}
          connections={connections}
          clientId={selectedClient}
          onClose={templates.closeLoad}
          onApply={templates.applyTemplate}
        />
      )}
    </PageFrame>
  );
}
