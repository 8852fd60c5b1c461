// The main extract area: the user's data sets by financial year, with the year filter, the create
// panel and the cards that open, export or delete a data set. Reloads the list whenever the
// window regains focus, so changes made elsewhere appear.

import { Alert, Box, Button, Stack } from '@mui/material';
import { useEffect, useMemo, useState } from 'react';
import { Breadcrumbs } from '../../../components/Breadcrumbs';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { StoreErrorAlert } from '../../../components/StoreErrorAlert';
import { logger } from '../../../lib/logger';
import { getFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet } from '../../../lib/model/records';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { localSignOut } from '../../auth/api/session';
import { ClientBadge } from '../../auth/components/ClientBadge';
import { ExportDialog } from '../../export/components/ExportDialog';
import { openDataSetPage } from '../utils/openDataSetPage';
import type { CreateForm, YearFilter } from '../utils/listing';
import { DataSetList } from './DataSetList';

export function TabuloMain() {
  const { navigate } = useSpaRouter();
  const view = useDataSetStore();
  const { store } = view;
  const [filter, setFilter] = useState<YearFilter>(() => getFinancialYear(new Date()));
  const [message, setMessage] = useState<string | null>(null);
  const [exporting, setExporting] = useState<DataSet | null>(null);

  useEffect(() => {
    logger.debug('TabuloMain mounted');
    store.loadDataSets();
    const onFocus = () => store.loadDataSets();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [store]);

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
          <Alert severity="info" onClose={() => setMessage(null)} slotProps={{ closeButton: { 'aria-label': 'Dismiss' } }}>
            {message}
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
            onExport={setExporting}
          />
        </Box>
      </Stack>
      {exporting && <ExportDialog dataSet={exporting} onClose={() => setExporting(null)} />}
    </PageFrame>
  );
}
