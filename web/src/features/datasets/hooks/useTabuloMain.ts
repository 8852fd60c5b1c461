// The main extract area's state and work: the data sets (loaded again whenever the window regains
// focus) by financial year, the year filter, creating, selecting, opening and deleting a data set,
// its report, the shared templates, and signing out; failures are logged. It answers one view
// model per part of the page: the header's buttons, the message, the template warning, the store's
// error, the list, the question before a template is replaced, and the two dialogs.

import { useEffect, useMemo, useState } from 'react';
import { nextPaint } from '../../../lib/paint';
import { logger } from '../../../lib/telemetry/logger';
import { getFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet } from '../../../lib/model/records';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { localSignOut } from '../../../lib/session/session';
import { useAuth } from '../../../lib/session/AuthProvider';
import { saveDataSetReport } from '../../report/api/saveReport';
import { NO_FOLDER_TEXT, useSharedTemplates } from '../../templates/hooks/useSharedTemplates';
import { openingYear, type CreateForm, type YearFilter } from '../utils/listing';
import { useOpenDataSetPage } from './useOpenDataSetPage';

export function useTabuloMain() {
  const { navigate } = useSpaRouter();
  const view = useDataSetStore();
  const openDataSet = useOpenDataSetPage();
  // Chosen once the stored data sets are read: the year of the newest one (or all years).
  const [chosenFilter, setFilter] = useState<YearFilter | null>(null);
  const filter: YearFilter = chosenFilter ?? 'all';
  const [message, setMessage] = useState<string | null>(null);
  const { connections } = useConnectionStore();
  const { user, selectedClient } = useAuth();
  const templates = useSharedTemplates(connections, selectedClient, setMessage);

  // The data set whose report is being made: its button says so and every Report button waits
  // until the report is saved (or given up).
  const [reporting, setReporting] = useState<string | null>(null);
  async function report(ds: DataSet) {
    if (reporting) return;
    setReporting(ds.id);
    setMessage(`Making the report for "${ds.name}"…`);
    try {
      // Making the PDF holds the page for a while: the button and the line say so first.
      await nextPaint();
      const generatedBy = user?.signInDetails?.loginId || user?.username || null;
      const path = await saveDataSetReport(ds, { connections, generatedBy });
      setMessage(path ? `Saved the report for "${ds.name}" to ${path}` : null);
    } catch (error) {
      logger.error('Failed to create data set report', error);
      setMessage('Could not create the report: ' + (error instanceof Error ? error.message : String(error)));
    } finally {
      setReporting(null);
    }
  }
  const [exporting, setExporting] = useState<DataSet | null>(null);

  useEffect(() => {
    logger.debug('TabuloMain mounted');
    dataSetStore.loadDataSets();
    const onFocus = () => dataSetStore.loadDataSets();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  const select = (ds: DataSet) => dataSetStore.selectDataSet(ds);
  const remove = (ds: DataSet) => dataSetStore.deleteDataSet(ds.id);

  useEffect(() => {
    if (chosenFilter === null && view.hasLoaded && !view.isLoading)
      setFilter(openingYear(view.dataSets, view.getAvailableYears()));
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
    const created = dataSetStore.createDataSet({
      name: form.name,
      description: form.description,
      periodStart: form.periodStart,
      periodEnd: form.periodEnd,
      sourceDataSetId: form.sourceDataSetId,
    });
    if (created) dataSetStore.selectDataSet(created);
    setFilter(getFinancialYear(form.periodStart));
    return created;
  }

  return {
    header: { onConnections: () => navigate(ROUTES.connections), onSignOut: signOut },
    message: message && {
      text: message,
      onClose: () => {
        setMessage(null);
        templates.forgetFolderAsked();
      },
      // Saving without a shared folder leads to the setting.
      onOpenSettings: templates.folderAsked && message === NO_FOLDER_TEXT ? templates.openFolderSetting : undefined,
    },
    templateWarning: templates.warning && {
      warnings: templates.warning.warnings,
      onConfirm: templates.confirmWarning,
      onCancel: templates.cancelWarning,
    },
    storeError: { error: view.error, saveFailure: view.saveFailure },
    list: {
      groups: shownGroups,
      allGroups,
      selected: view.selectedDataSet,
      copyCandidates: view.dataSets,
      availableYears: view.getAvailableYears(),
      isLoading: view.isLoading || !view.hasLoaded,
      filter,
      onFilterChange: setFilter,
      onSelect: select,
      onCreate: create,
      onDelete: remove,
      onEdit: (ds: DataSet) => openDataSet(ds.id),
      onReport: (ds: DataSet) => void report(ds),
      reporting,
      onExport: setExporting,
      onSaveTemplate: templates.saveTemplate,
      onLoadTemplate: templates.openLoad,
    },
    // The question before a shared template of the same name is replaced.
    overwrite: {
      open: !!templates.overwrite,
      message: templates.overwrite
        ? `The shared folder already holds ${templates.overwrite.path}, which may be a colleague's template. Replace it with "${templates.overwrite.dataSet.name}"?`
        : '',
      onConfirm: templates.confirmOverwrite,
      onCancel: templates.cancelOverwrite,
    },
    // The settings, opened on the shared template folder.
    settings: { open: templates.settingsOpen, onClose: templates.closeSettings, startTab: 'templates' as const },
    exportDialog: exporting && { dataSet: exporting, onClose: () => setExporting(null) },
    loadDialog: templates.loadOpen
      ? {
          dataSets: view.allDataSets,
          connections,
          clientId: selectedClient,
          onClose: templates.closeLoad,
          onApply: templates.applyTemplate,
          onOpenSettings: templates.openFolderSetting,
        }
      : null,
  };
}
