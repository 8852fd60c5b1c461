// The main area's shared-template actions: the folder setting (re-read on focus and whenever the
// load dialog opens or closes), saving a data set with its identifier warning and the question
// before replacing a file already in the folder (a hook of its own), and applying a loaded
// template to the stores.
// Without a folder, saving and loading lead the user to the setting.

import { useCallback, useEffect, useState } from 'react';
import type { DataSet, SqlConnection } from '../../../lib/model/records';
import { connectionStore } from '../../../lib/stores/connectionStore';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { getTemplateFolder } from '../api/templateFolder';
import { mergeTemplate, type DataSetTemplate } from '../utils/templates';
import { useTemplateSave } from './useTemplateSave';

// What saving says without a folder; the page offers the setting beside it.
export const NO_FOLDER_TEXT = 'Set a shared template folder in Settings first.';

export function useSharedTemplates(
  connections: SqlConnection[],
  clientId: string | null,
  say: (text: string | null) => void,
) {
  const [folder, setFolder] = useState<string | null>(getTemplateFolder);
  const saving = useTemplateSave(connections, say);
  const [loadOpen, setLoadOpen] = useState(false);
  // Whether the page offers to open the folder setting, and whether the settings are open.
  const [folderAsked, setFolderAsked] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);

  const reread = useCallback(() => setFolder(getTemplateFolder()), []);
  useEffect(() => {
    window.addEventListener('focus', reread);
    return () => window.removeEventListener('focus', reread);
  }, [reread]);

  function saveTemplate(ds: DataSet) {
    if (!getTemplateFolder()) {
      say(NO_FOLDER_TEXT);
      setFolderAsked(true);
      return;
    }
    saving.saveWithWarnings(ds);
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
    warning: saving.warning,
    overwrite: saving.overwrite,
    loadOpen,
    saveTemplate,
    confirmWarning: saving.confirmWarning,
    cancelWarning: saving.cancelWarning,
    confirmOverwrite: saving.confirmOverwrite,
    cancelOverwrite: saving.cancelOverwrite,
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
