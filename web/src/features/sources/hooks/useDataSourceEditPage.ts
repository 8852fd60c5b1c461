// The data source page's state and work: the source of the route (or a new one; see
// useShownSource), saving it into the data set held by the store (useSourceSave), adding the
// wizard's sources, and leaving with or without asking. It answers one view model per part of the
// page: its titles, the question before leaving, the error and notice boxes, the save button, the
// choice of a new source's kind, the editor of the source's kind (or why there is none), and the
// wizard.
// Save shows "Saving..." at once: the editor's save, and the page it renders again, run only once
// that has been painted. The editor shown keeps its state (its preview) through its own save, a
// new source's first one too; another source, or a new one, gets a fresh editor.

import { useState } from 'react';
import { newSourceId } from '../../../lib/model/ids';
import type { DataSource, DataSourceType } from '../../../lib/model/records';
import { SOURCE_KINDS, isKnownSource } from '../../../lib/model/sourceKinds';
import { newSource, unsupportedReason } from '../../../lib/model/storedSources';
import { sourcePageTitles } from '../utils/sourcePage';
import { datasetRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { useShownSource } from './useShownSource';
import { useSourceSave } from './useSourceSave';

export function useDataSourceEditPage() {
  const { params, navigate } = useSpaRouter();
  const view = useDataSetStore();
  const { datasetId, group: groupId } = params;
  const [selector, setSelector] = useState(false);
  const [wizard, setWizard] = useState(false);
  const [error, setError] = useState<{ title: string; detail?: string } | null>(null);
  // What the export will do with what the saved source leaves open (protected columns without a
  // pattern); none when nothing is.
  const [notice, setNotice] = useState<string | null>(null);
  const [unsaved, setUnsaved] = useState(false);
  const [askLeave, setAskLeave] = useState(false);
  const shown = useShownSource({
    view,
    params,
    wizard,
    onChooseKind: () => setSelector(true),
    onOtherSource: () => setNotice(null),
  });
  const { source, show } = shown;
  const { saving, saved, saveTrigger, requestSave, onSave } = useSourceSave({
    datasetId,
    groupId,
    source,
    show,
    navigate,
    setError,
    setNotice,
  });

  const leave = () => {
    setAskLeave(false);
    try {
      navigate(datasetRoute(datasetId ?? ''));
    } catch {
      window.location.hash = datasetRoute(datasetId ?? '');
    }
  };
  const back = () => (unsaved ? setAskLeave(true) : leave());

  async function completeWizard(sources: DataSource[]) {
    if (!datasetId) return setError({ title: 'Invalid dataset ID' });
    const now = new Date();
    const list = sources.map((s) => ({ ...s, id: newSourceId(now), createdAt: now, updatedAt: now }));
    if (dataSetStore.addMultipleDataSourcesToSet(datasetId, list)) navigate(datasetRoute(datasetId));
    else setError({ title: 'Failed to create data sources' });
  }

  return {
    loading: shown.loading,
    titles: sourcePageTitles(source, wizard, selector),
    back,
    leaveQuestion: { open: askLeave, wizard, onConfirm: leave, onCancel: () => setAskLeave(false) },
    error: error && { ...error, onClose: () => setError(null) },
    // What the export will do with what the saved source leaves open.
    notice: notice && { text: notice, onClose: () => setNotice(null) },
    wizard: wizard
      ? {
          datasetId: datasetId ?? '',
          onUnsavedChange: setUnsaved,
          onComplete: completeWizard,
          onCancel: () => {
            setWizard(false);
            setSelector(true);
          },
        }
      : null,
    notFound: !wizard && !source && !selector,
    save: source && { saving, saved, onClick: requestSave },
    // The choice of a new source's kind: a new source of it in its editor, or the wizard.
    typeChoice:
      selector && !source
        ? {
            onChoose: (type: DataSourceType) => {
              setSelector(false);
              if (SOURCE_KINDS[type].newIn === 'wizard') setWizard(true);
              else show(newSource(type, new Date()));
            },
          }
        : null,
    editor:
      source && isKnownSource(source)
        ? { key: shown.editorKey, source, props: { onSave, saveTrigger, onUnsavedChange: setUnsaved } }
        : null,
    unsupported: source && unsupportedReason(source),
  };
}
