// The main area's shared-template actions: the folder setting (re-read on focus and whenever the
// load dialog opens or closes), saving a data set with its identifier warning and the question
// before replacing a file already in the folder, and applying a loaded template to the stores.
// Without a folder, saving and loading lead the user to the setting.

import { useCallback, useEffect, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import type { DataSet, SqlConnection } from '../../../lib/model/records';
import { connectionStore } from '../../../lib/stores/connectionStore';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { prepareTemplate, writeTemplate, type PreparedTemplate } from '../api/templateFiles';
import { getTemplateFolder } from '../api/templateFolder';
import { identifierWarnings, mergeTemplate, type DataSetTemplate } from '../utils/templates';

// What saving says without a folder; the page offers the setting beside it.
export const NO_FOLDER_TEXT = 'Set a shared template folder in Settings first.';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useSharedTemplates(
  connections: SqlConnection[],
  clientId: string | null,
  say: (text: string | null) => void,
) {
  const [folder, setFolder] = useState<string | null>(getTemplateFolder);
  const [warning, setWarning] = useState<{ dataSet: DataSet; warnings: string[] } | null>(null);
  const [overwrite, setOverwrite] = useState<PreparedTemplate | null>(null);
  const [loadOpen, setLoadOpen] = useState(false);
  // Whether the page offers to open the folder setting, and whether the settings are open.
  const [folderAsked, setFolderAsked] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);

  const reread = useCallback(() => setFolder(getTemplateFolder()), []);
  useEffect(() => {
    window.addEventListener('focus', reread);
    return () => window.removeEventListener('focus', reread);
  }, [reread]);

  async function write(t: PreparedTemplate) {
    try {
      await writeTemplate(t);
      say(`Saved "${t.dataSet.name}" to ${t.path}`);
      logger.info('Saved dataset as shared template', { dataSet: t.dataSet.name });
    } catch (error) {
      logger.error('Failed to save template', error);
      say('Could not save template: ' + message(error));
    }
  }

  async function save(ds: DataSet) {
    setWarning(null);
    const current = getTemplateFolder();
    if (!current) return;
    try {
      const prepared = await prepareTemplate(current, ds, connections);
      if (prepared.exists) setOverwrite(prepared);
      else await write(prepared);
    } catch (error) {
      logger.error('Failed to save template', error);
      say('Could not save template: ' + message(error));
    }
  }

  function saveTemplate(ds: DataSet) {
    if (!getTemplateFolder()) {
      say(NO_FOLDER_TEXT);
      setFolderAsked(true);
      return;
    }
    const warnings = identifierWarnings(ds);
    if (warnings.length) setWarning({ dataSet: ds, warnings });
    else void save(ds);
  }

  function applyTemplate(template: DataSetTemplate) {
    const merged = mergeTemplate(
      template,
      dataSetStore.getState().allDataSets,
      connectionStore.getState().connections,
      clientId,
      new Date(),
    );
    dataSetStore.importDataSets(() => merged.dataSets);
    connectionStore.replaceConnections(merged.connections, merged.droppedCredentials);
    say('Template imported.');
  }

  return {
    folder,
    warning,
    overwrite,
    loadOpen,
    saveTemplate,
    confirmWarning: () => warning && void save(warning.dataSet),
    cancelWarning: () => setWarning(null),
    confirmOverwrite: () => {
      if (overwrite) void write(overwrite);
      setOverwrite(null);
    },
    cancelOverwrite: () => setOverwrite(null),
    openLoad: () => {
      reread();
      setLoadOpen(true);
    },
    closeLoad: () => {
      reread();
      setLoadOpen(false);
    },
    applyTemplate,
    folderAsked,
    forgetFolderAsked: () => setFolderAsked(false),
    settingsOpen,
    openFolderSetting: () => {
      setLoadOpen(false);
      setSettingsOpen(true);
    },
    closeSettings: () => {
      reread();
      setSettingsOpen(false);
      // Once a folder is set, the line that asked for it has done its work.
      if (folderAsked && getTemplateFolder()) {
        setFolderAsked(false);
        say(null);
      }
    },
  };
}
