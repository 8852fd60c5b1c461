// Making a group: its name and members, from ungrouped sources or picked files whose columns are
// read, and saving it. The dialog shows what this answers.

import { useState } from 'react';
import { isDesktopShell } from '../../../lib/desktopShell';
import { messageOf } from '../../../lib/errors';
import type { DataSet, DataSource } from '../../../lib/model/records';
import { groupRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { buildSourcesFromFiles, pickSourceFiles } from '../../groups/api/memberColumns';
import { latestSource } from '../utils/listing';
import { bulkMessage } from '../utils/bulkMessages';
import { typeOfPath } from '../../../lib/model/sourceKinds';

export function useNewGroup(dataSet: DataSet, ungrouped: DataSource[], onClose: () => void) {
  const { navigate } = useSpaRouter();
  const desktop = isDesktopShell();
  const [name, setName] = useState('');
  const [picked, setPicked] = useState<string[]>([]);
  // The reference the user picked; without one it is the most recent of the selected sources.
  const [reference, setReference] = useState<string | null>(null);
  const [busy, setBusy] = useState<'creating' | 'importing' | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const selected = picked.map((id) => ungrouped.find((s) => s.id === id)!).filter(Boolean);
  const lockedType = selected[0]?.type ?? null;
  const chosenReference = reference && picked.includes(reference) ? reference : (latestSource(selected)?.id ?? null);

  function toggle(id: string) {
    setPicked(picked.includes(id) ? picked.filter((x) => x !== id) : [...picked, id]);
  }

  function create() {
    setBusy('creating');
    const group = dataSetStore.createGroup(dataSet.id, {
      name: name.trim(),
      sourceType: lockedType!,
      memberSourceIds: picked,
      referenceSourceId: chosenReference ?? undefined,
    });
    setBusy(null);
    onClose();
    if (group) navigate(groupRoute(dataSet.id, group.id));
  }

  async function createFromFiles() {
    if (!name.trim()) {
      setMessage('Enter a group name first.');
      return;
    }
    const pick = await pickFilesOfOneType();
    if (pick === null) return;
    if ('problem' in pick) {
      setMessage(pick.problem);
      return;
    }
    const { paths, type } = pick;
    setMessage(null);
    setBusy('importing');
    try {
      const result = await buildSourcesFromFiles(
        paths,
        { sourceType: type, canonicalSchema: [] },
        dataSet.dataSources.map((s) => s.name),
      );
      let group = null;
      if (result.sources.length > 0 && result.seededSchema)
        group = dataSetStore.createGroupFromNewSources(
          dataSet.id,
          {
            name: name.trim(),
            sourceType: type,
            memberSourceIds: result.sources.map((s) => s.id),
            memberMappings: result.mappings,
            canonicalSchema: result.seededSchema,
            referenceSourceId: result.seedSourceId,
          },
          result.sources,
        );
      const text = bulkMessage(
        'create',
        paths.length,
        result.sources.length - result.failures.length,
        result.failures.length,
      );
      if (text) setMessage(text);
      else onClose();
      if (group && result.failures.length === 0) navigate(groupRoute(dataSet.id, group.id));
    } finally {
      setBusy(null);
    }
  }

  return {
    busy,
    chosenReference,
    create,
    createFromFiles,
    desktop,
    lockedType,
    message,
    name,
    picked,
    selected,
    setName,
    setReference,
    toggle,
  };
}

// Files picked for a new group's members, all of one kind; null when the picker was cancelled.
async function pickFilesOfOneType(): Promise<
  { paths: string[]; type: NonNullable<ReturnType<typeof typeOfPath>> } | { problem: string } | null
> {
  let paths: string[] | null;
  try {
    paths = await pickSourceFiles(true, 'any');
  } catch (e) {
    return { problem: 'Could not open the file picker: ' + messageOf(e) };
  }
  if (!paths) return null;
  const types = paths.map(typeOfPath);
  if (types.some((t) => t === null || t !== types[0]))
    return { problem: 'Pick files of a single type — all CSV or all Excel.' };
  return { paths, type: types[0]! };
}
