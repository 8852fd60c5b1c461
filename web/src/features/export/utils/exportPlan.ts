// What the export of a data set runs, in which order and under which names: first every group
// written as one file (numbered by the place of its first member), then every other source in the
// data set's order. Each step names what its output file is called after; the run makes that name
// unique among the run's files when it reaches the step, so a step that fails before writing takes
// no name. Pure; no React.

import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { sourceTypeText } from '../../../lib/model/storedSources';
import { exportsAsOneFile, membersOf } from './groupFiles';

interface StepBase {
  // The name the output file is named after.
  name: string;
  // The place among the data set's sources (from 1), as progress shows it.
  index: number;
  // The kind of source, as progress and telemetry name it.
  type: string;
}

type ExportStep =
  | (StepBase & { kind: 'group'; group: DataSourceGroup; members: DataSource[] })
  | (StepBase & { kind: 'source'; source: DataSource });

export interface ExportPlan {
  steps: ExportStep[];
  // The number of sources of the data set (grouped ones included).
  sourceCount: number;
}

export function planExport(dataSet: DataSet): ExportPlan {
  const sources = dataSet.dataSources;
  const ids = sources.map((s) => s.id);
  const steps: ExportStep[] = [];
  const grouped = new Set<string>();
  for (const group of dataSet.dataSourceGroups ?? []) {
    const members = membersOf(group, sources);
    if (!exportsAsOneFile(group, members)) continue;
    members.forEach((m) => grouped.add(m.id));
    steps.push({
      kind: 'group',
      group,
      members,
      name: group.name,
      index: ids.indexOf(members[0].id) + 1,
      type: group.sourceType,
    });
  }
  for (const [i, source] of sources.entries())
    if (!grouped.has(source.id))
      steps.push({ kind: 'source', source, name: source.name, index: i + 1, type: sourceTypeText(source) });
  return { steps, sourceCount: sources.length };
}
