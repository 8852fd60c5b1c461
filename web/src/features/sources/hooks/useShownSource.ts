// The source the data source page shows, as the route names it: the one of the data set (an open
// editor keeps its own copy through a store change), a new one of the route's group, or none yet
// (a new source's kind is then to be chosen). The editor's identity changes when another source,
// or a new one, is shown, not when the shown one is saved.

import { useEffect, useRef, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import type { DataSource } from '../../../lib/model/records';
import { newSource } from '../../../lib/model/storedSources';
import type { RouteParams } from '../../../lib/router/routes';
import type { useDataSetStore } from '../../../lib/stores/useDataSetStore';

interface ShownSourceDeps {
  view: ReturnType<typeof useDataSetStore>;
  params: RouteParams;
  // The wizard is open: a new source without a group chooses no kind.
  wizard: boolean;
  // A new source without a group: its kind is to be chosen.
  onChooseKind: () => void;
  // Another source is shown than the one before.
  onOtherSource: () => void;
}

export function useShownSource({ view, params, wizard, onChooseKind, onOtherSource }: ShownSourceDeps) {
  const { datasetId, datasourceId, group: groupId } = params;
  const [source, setSource] = useState<DataSource | null>(null);
  const [loading, setLoading] = useState(true);
  // The editor's identity: it changes when another source (or a new one) is shown, not when the
  // shown one is saved.
  const [editorKey, setEditorKey] = useState(0);
  const shown = useRef<DataSource | null>(null);
  const show = (next: DataSource | null) => {
    // What a save said belongs to the source it saved.
    if (next?.id !== shown.current?.id && shown.current?.id) onOtherSource();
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
      if (!group && !wizard) onChooseKind();
    } else logger.warn('Neither existing nor new datasource, params:', params);
    setLoading(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view.hasLoaded, view.dataSets, datasetId, datasourceId, groupId]);

  return { source, show, editorKey, loading: loading || !view.hasLoaded };
}
