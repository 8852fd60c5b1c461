// The main extract area: the user's data sets by financial year, with the year filter, the create
// panel and the cards that open, export or delete a data set. Reloads the list whenever the
// window regains focus, so changes made elsewhere appear.

import { Alert, AlertTitle, Box, Button, Stack } from '@mui/material';
import { useEffect, useMemo, useState } from 'react';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { Breadcrumbs } from '../../../components/Breadcrumbs';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { PageFrame } from '../../../components/PageFrame';
import { StoreErrorAlert } from '../../../components/StoreErrorAlert';
import { logger } from '../../../lib/telemetry/logger';
import { getFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet } from '../../../lib/model/records';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { localSignOut } from '../../../lib/session/session';
import { ClientBadge } from '../../../components/ClientBadge';
import { useAuth } from '../../../lib/session/AuthProvider';
import { saveDataSetReport } from '../../report/api/saveReport';
import { LoadTemplateDialog } from '../../templates/components/LoadTemplateDialog';
import { useSharedTemplates } from '../../templates/hooks/useSharedTemplates';
import { ExportDialog } from '../../export/components/ExportDialog';
import { openDataSetPage } from '../utils/openDataSetPage';
import { openingYear, type CreateForm, type YearFilter } from '../utils/listing';
import { DataSetList } from './DataSetList';

export function TabuloMain() {
  const { navigate } = useSpaRouter();
  const view = useDataSetStore();
  const { store } = view;
  // Chosen once the stored data sets are read: the year of the newest one (or all years).
  const [chosenFilter, setFilter] = useState<YearFilter | null>(null);
  const filter: YearFilter = chosenFilter ?? 'all';
  const [message, setMessage] = useState<string | null>(null);
  const { connections } = useConnectionStore();
  const { user, selectedClient } = useAuth();
  const templates = useSharedTemplates(connections, selectedClient, setMessage);

  async function report(ds: DataSet) {
    try {
      const generatedBy = user?.signInDetails?.loginId || user?.username || null;
      const path = await saveDataSetReport(ds, { connections, generatedBy });
      if (path) setMessage(`Saved the report for "${ds.name}" to ${path}`);
    } catch (error) {
      logger.error('Failed to create data set report', error);
      setMessage('Could not create the report: ' + (error instanceof Error ? error.message : String(error)));
    }
  }
  const [exporting, setExporting] = useState<DataSet | null>(null);

  useEffect(() => {
    logger.debug('TabuloMain mounted');
    store.loadDataSets();
    const onFocus = () => store.loadDataSets();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [store]);

  useEffect(() => {
    if (chosenFilter === null && view.hasLoaded && !view.isLoading) setFilter(openingYear(view.dataSets, view.getAvailableYears()));
  }, [chosenFilter, view]);

  const allGroups = useMemo(() => view.getDataSetsByFinancialYear(), [view]);
  const shownGroups = filter === 'all' ? allGroups : allGroups.filter((g) => g.financialYear === filter);

  async function signOut() {
    try {
      await localSignOut();
      navigate(ROUTES.login);
    } catch (error) {
      logger.error('Error signing out:', error);
    }
  }

  function create(form: CreateForm): DataSet | null {
    const created = store.createDataSet({
      name: form.name,
      description: form.description,
      periodStart: form.periodStart,
      periodEnd: form.periodEnd,
      sourceDataSetId: form.sourceDataSetId,
    });
    if (created) store.selectDataSet(created);
    setFilter(getFinancialYear(form.periodStart));
    return created;
  }

  return (
    <PageFrame
      title="Tabulo"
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
          <Alert severity="info" onClose={() => setMessage(null)} slotProps={{ closeButton: { 'aria-label': 'Dismiss' } }} data-testid="main-message">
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
            onSelect={(ds) => store.selectDataSet(ds)}
            onCreate={create}
            onDelete={(ds) => store.deleteDataSet(ds.id)}
            onEdit={(ds) => openDataSetPage(navigate, ds.id)}
            onReport={(ds) => void report(ds)}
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
