// The main extract area's state and work: the data sets (loaded again whenever the window regains
// focus) by financial year, the year filter, creating, selecting, opening and deleting a data set,
// its report, the shared templates, and signing out; failures are logged. It answers one view
// model per part of the page: the header's buttons, the message, the template warning, the store's
// error, the list, the question before a template is replaced, and the two dialogs.

import { useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import type { DataSet } from '../../../lib/model/records';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { localSignOut } from '../../../lib/session/session';
import { useAuth } from '../../../lib/session/AuthProvider';
import { NO_FOLDER_TEXT, useSharedTemplates } from '../../templates/hooks/useSharedTemplates';
import { useDataSetListing } from './useDataSetListing';
import { useDataSetReport } from './useDataSetReport';
import { useOpenDataSetPage } from './useOpenDataSetPage';

export function useTabuloMain() {
  const { navigate } = useSpaRouter();
  const view = useDataSetStore();
  const openDataSet = useOpenDataSetPage();
  const [message, setMessage] = useState<string | null>(null);
  const { connections } = useConnectionStore();
  const { user, selectedClient } = useAuth();
  const templates = useSharedTemplates(connections, selectedClient, setMessage);
  const generatedBy = user?.signInDetails?.loginId || user?.username || null;
  const { reporting, report } = useDataSetReport(connections, generatedBy, setMessage);
  const [exporting, setExporting] = useState<DataSet | null>(null);
  const listing = useDataSetListing(view);

  const select = (ds: DataSet) => dataSetStore.selectDataSet(ds);
  const remove = (ds: DataSet) => dataSetStore.deleteDataSet(ds.id);

  async function signOut() {
    try {
      await localSignOut();
      navigate(ROUTES.login);
    } catch (error) {
      logger.error('Error signing out:', error);
    }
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
      groups: listing.shownGroups,
      allGroups: listing.allGroups,
      selected: view.selectedDataSet,
      copyCandidates: view.dataSets,
      availableYears: view.getAvailableYears(),
      isLoading: view.isLoading || !view.hasLoaded,
      filter: listing.filter,
      onFilterChange: listing.setFilter,
      onSelect: select,
      onCreate: listing.create,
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
