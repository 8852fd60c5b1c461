// Saving the data source page's source into the data set held by the store: "Saving..." first,
// then, once it has been painted, the editor's save (driven by a counter the editor watches); a
// new source is added to the data set (or the route's group) and the route moves to it. A failure
// is logged and shown; a saved source that leaves protected columns without a pattern says what the
// export will do with them.

import { useCallback, useRef, useState } from 'react';
import { afterPaint } from '../../../lib/paint';
import { protectedWithoutPattern } from '../../../lib/model/protection';
import { logger } from '../../../lib/telemetry/logger';
import { newSourceId } from '../../../lib/model/ids';
import type { DataSource } from '../../../lib/model/records';
import { isKnownSource } from '../../../lib/model/sourceKinds';
import { savedWithoutPatternText } from '../utils/sourceForms';
import { datasourceRoute } from '../../../lib/router/routes';
import { dataSetStore } from '../../../lib/stores/dataSetStore';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

interface SourceSaveDeps {
  datasetId: string | undefined;
  // The route's group, which a new source joins.
  groupId: string | undefined;
  source: DataSource | null;
  show: (source: DataSource) => void;
  navigate: (route: string) => void;
  setError: (error: { title: string; detail?: string }) => void;
  setNotice: (notice: string | null) => void;
}

export function useSourceSave({ datasetId, groupId, source, show, navigate, setError, setNotice }: SourceSaveDeps) {
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [saveTrigger, setSaveTrigger] = useState(0);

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

  return { saving, saved, saveTrigger, requestSave, onSave };
}
