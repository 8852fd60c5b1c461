// The group's members tab: re-linking a member to another file, read and mapped afresh. The tab
// shows what this answers.

import { useState } from 'react';
import { isDesktopShell } from '../../../lib/desktopShell';
import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { readsFiles } from '../../../lib/model/sourceKinds';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { pickSourceFiles, relinkMember } from '../api/memberColumns';
import { pickerKindFor } from '../utils/files';
import { withFilePath } from '../../../lib/model/storedSources';

export function useMembers({
  dataSet,
  group,
  onRelinked,
}: {
  dataSet: DataSet;
  group: DataSourceGroup;
  onRelinked: () => void;
}) {
  const { navigate } = useSpaRouter();
  const [relinking, setRelinking] = useState<string | null>(null);
  const fileGroup = readsFiles(group.sourceType);
  const desktop = isDesktopShell();

  async function relink(member: DataSource) {
    setRelinking(member.id);
    try {
      const paths = await pickSourceFiles(false, pickerKindFor(group.sourceType)).catch(() => null);
      if (!paths) return;
      const filePath = paths[0];
      dataSetStore.updateDataSourceConfig(dataSet.id, member.id, { filePath });
      const overrides = group.memberMappings?.[member.id]?.columnTypeOverrides;
      const mapping = await relinkMember(withFilePath(member, filePath), group.canonicalSchema, overrides);
      const current = dataSetStore
        .getState()
        .allDataSets.find((d) => d.id === dataSet.id)
        ?.dataSourceGroups?.find((g) => g.id === group.id);
      dataSetStore.updateGroup(dataSet.id, group.id, {
        memberMappings: { ...(current?.memberMappings ?? group.memberMappings), [member.id]: mapping },
      });
      onRelinked();
    } finally {
      setRelinking(null);
    }
  }

  return { desktop, fileGroup, navigate, relink, relinking };
}
