// Adding members to a group: picking the files, reading their columns and mapping them onto the
// group's columns, and saving the members. The dialog shows what this answers.

import { useState } from 'react';
import { isDesktopShell } from '../../../lib/desktopShell';
import { messageOf } from '../../../lib/errors';
import type { DataSet, DataSourceGroup } from '../../../lib/model/records';
import { readsFiles } from '../../../lib/model/sourceKinds';
import { datasetRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { buildSourcesFromFiles, pickSourceFiles } from '../../groups/api/memberColumns';
import { pickerKindFor } from '../../groups/utils/files';
import { bulkMessage } from '../utils/bulkMessages';

export function useAddMembers(dataSet: DataSet, group: DataSourceGroup, onClose: () => void) {
  const { navigate } = useSpaRouter();
  const [picked, setPicked] = useState<string[]>([]);
  const [busy, setBusy] = useState<'adding' | 'importing' | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const grouped = new Set((dataSet.dataSourceGroups ?? []).flatMap((g) => g.memberSourceIds));
  const eligible = dataSet.dataSources.filter((s) => !grouped.has(s.id) && s.type === group.sourceType);
  const fileGroup = readsFiles(group.sourceType);
  const newSourcePage = () => {
    onClose();
    navigate(`${datasetRoute(dataSet.id)}/datasource/new?group=${group.id}`);
  };

  function add() {
    setBusy('adding');
    dataSetStore.addMembersToGroup(dataSet.id, group.id, picked);
    setBusy(null);
    onClose();
  }

  async function addFiles() {
    if (!isDesktopShell()) return newSourcePage();
    let paths: string[] | null;
    try {
      paths = await pickSourceFiles(true, pickerKindFor(group.sourceType));
    } catch (e) {
      setMessage('Could not open the file picker: ' + messageOf(e));
      return;
    }
    if (!paths) return;
    setBusy('importing');
    try {
      const result = await buildSourcesFromFiles(
        paths,
        group,
        dataSet.dataSources.map((s) => s.name),
      );
      if (result.sources.length > 0) {
        const seed =
          group.canonicalSchema.length === 0 && result.seededSchema
            ? { canonicalSchema: result.seededSchema, referenceSourceId: result.seedSourceId }
            : undefined;
        dataSetStore.addMultipleDataSourcesToGroup(dataSet.id, result.sources, group.id, result.mappings, seed);
      }
      const text = bulkMessage(
        'add',
        paths.length,
        result.sources.length - result.failures.length,
        result.failures.length,
      );
      if (text) setMessage(text);
      else onClose();
    } finally {
      setBusy(null);
    }
  }

  return { add, addFiles, busy, eligible, fileGroup, message, newSourcePage, picked, setPicked };
}
