// The data source page's state and work: the source of the route (or a new one), saving it into
// the data set held by the store (a failure logged), adding the wizard's sources, and leaving with
// or without asking. It answers one view model per part of the page: its titles, the question
// before leaving, the error and notice boxes, the save button, the choice of a new source's kind,
// the editor of the source's kind (or why there is none), and the wizard.
// Save shows "Saving..." at once: the editor's save, and the page it renders again, run only once
// that has been painted. The editor shown keeps its state (its preview) through its own save, a
// new source's first one too; another source, or a new one, gets a fresh editor.

import { useCallback, useEffect, useRef, useState } from 'react';
import { afterPaint } from '../../../lib/paint';
import { protectedWithoutPattern } from '../../../lib/model/protection';
import { logger } from '../../../lib/telemetry/logger';
import { newSourceId } from '../../../lib/model/ids';
import type { DataSource, DataSourceType } from '../../../lib/model/records';
import { SOURCE_KINDS, isKnownSource } from '../../../lib/model/sourceKinds';
import { newSource, unsupportedReason } from '../../../lib/model/storedSources';
import { savedWithoutPatternText } from '../utils/sourceForms';
import { sourcePageTitles } from '../utils/sourcePage';
import { datasetRoute, datasourceRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useDataSourceEditPage() {
  const { params, navigate } = useSpaRouter();
  const view = useDataSetStore();
  const { datasetId, datasourceId, group: groupId } = params;
  const [source, setSource] = useState<DataSource | null>(null);
  const [loading, setLoading] = useState(true);
  const [selector, setSelector] = useState(false);
  const [wizard, setWizard] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [saveTrigger, setSaveTrigger] = useState(0);
  const [error, setError] = useState<{ title: string; detail?: string } | null>(null);
  // What the export will do with what the saved source leaves open (protected columns without a
  // pattern); none when nothing is.
  const [notice, setNotice] = useState<string | null>(null);
  const [unsaved, setUnsaved] = useState(false);
  const [askLeave, setAskLeave] = useState(false);
  // The editor's identity: it changes when another source (or a new one) is shown, not when the
  // shown one is saved.
  const [editorKey, setEditorKey] = useState(0);
  const shown = useRef<DataSource | null>(null);
  const show = (next: DataSource | null) => {
    // What a save said belongs to the source it saved.
    if (next?.id !== shown.current?.id && shown.current?.id) setNotice(null);
    shown.current = next;
    setSource(next);
  };

  useEffect(() => {
    if (!view.hasLoaded) return;
    const dataSet = view.dataSets.find((d) => d.id === datasetId);
    const current = shown.current;
    if (datasourceId && datasourceId !== 'new') {
      const found = dataSet?.dataSources.find((s) => s.id === datasourceId) ?? null;
      if (!dataSet) logger.warn('Dataset not found:', datasetId);
      else if (!found) logger.warn('Data source not found in dataset:', datasourceId);
      // An open editor keeps its own copy; a store change does not reset it.
      if (!(current && current.id === found?.id)) {
        show(found);
        setEditorKey((k) => k + 1);
      }
    } else if (datasourceId === 'new') {
      const group = groupId ? dataSet?.dataSourceGroups?.find((g) => g.id === groupId) : undefined;
      // A source saved on this page has an id: "new" starts afresh.
      const fresh = group ? newSource(group.sourceType, new Date()) : null;
      if (!(current && !current.id)) {
        show(fresh);
        setEditorKey((k) => k + 1);
      }
      if (!group && !wizard) setSelector(true);
    } else logger.warn('Neither existing nor new datasource, params:', params);
    setLoading(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view.hasLoaded, view.dataSets, datasetId, datasourceId, groupId]);

  const leave = () => {
    setAskLeave(false);
    try {
      navigate(datasetRoute(datasetId ?? ''));
    } catch {
      window.location.hash = datasetRoute(datasetId ?? '');
    }
  };
  const back = () => (unsaved ? setAskLeave(true) : leave());

  // Save: "Saving..." first, then, once it has been painted, the editor's save.
  const requestSave = () => {
    // Only an editor saves; a source of a kind no editor shows has nothing to save.
    if (saving || !source || !isKnownSource(source)) return;
    setSaving(true);
    setSaved(false);
    afterPaint(() => setSaveTrigger((n) => n + 1));
  };

  async function save(edited: DataSource) {
    setSaving(true);
    setSaved(false);
    setNotice(null);
    const flashSaved = () => {
      setSaved(true);
      setTimeout(() => setSaved(false), 2000);
      const open = protectedWithoutPattern(edited.configuration.importConfiguration?.columns ?? []);
      if (open.length) setNotice(savedWithoutPatternText(open));
    };
    try {
      if (!datasetId || typeof datasetId !== 'string') throw new Error('Invalid dataset ID');
      const store = dataSetStore;
      if (edited.id) {
        const next = { ...edited, updatedAt: new Date() };
        const dataSet = store.getState().allDataSets.find((d) => d.id === datasetId);
        if (!dataSet) throw new Error('Dataset not found');
        if (
          !store.updateDataSet(datasetId, {
            dataSources: dataSet.dataSources.map((s) => (s.id === next.id ? next : s)),
          })
        )
          throw new Error('Failed to update data source in dataset');
        show(next);
        flashSaved();
      } else {
        const now = new Date();
        const created = { ...edited, id: newSourceId(now), createdAt: now, updatedAt: now };
        const ok = groupId
          ? store.addDataSourceToGroup(datasetId, created, groupId)
          : store.addDataSourceToSet(datasetId, created);
        if (!ok) throw new Error('Failed to add data source to dataset');
        show(created);
        flashSaved();
        navigate(datasourceRoute(datasetId, created.id));
      }
    } catch (e) {
      logger.error('Error saving data source:', e);
      setError({ title: 'Failed to save data source', detail: message(e) });
    } finally {
      setSaving(false);
    }
  }
  // The same function for the editor's whole life, so that the page's own state (saving, saved)
  // does not render the editor again.
  const latestSave = useRef(save);
  latestSave.current = save;
  const onSave = useCallback((edited: DataSource) => latestSave.current(edited), []);

  async function completeWizard(sources: DataSource[]) {
    if (!datasetId) return setError({ title: 'Invalid dataset ID' });
    const now = new Date();
    const list = sources.map((s) => ({ ...s, id: newSourceId(now), createdAt: now, updatedAt: now }));
    if (dataSetStore.addMultipleDataSourcesToSet(datasetId, list)) navigate(datasetRoute(datasetId));
    else setError({ title: 'Failed to create data sources' });
  }

  return {
    loading: loading || !view.hasLoaded,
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
        ? { key: editorKey, source, props: { onSave, saveTrigger, onUnsavedChange: setUnsaved } }
        : null,
    unsupported: source && unsupportedReason(source),
  };
}
