// Groups in an export run: which groups are written as one file, what the export dialog lists (each
// such group with its members, then the sources exported on their own), what a group's file holds
// given the ticked members, before the run and after it, and whether the ticked sources
// pseudonymise anything. Pure functions; no React.

import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { fileNameOf, generateOutputPath, type ExportFormat } from '../../../lib/model/exportNaming';
import { kindOf } from '../../../lib/model/sourceKinds';

// A group of a kind written as one file (CSV) with members and at least one imported canonical
// column is written as one file; the members of any other group are exported one by one, as
// sources of their own.
export function exportsAsOneFile(group: DataSourceGroup, members: DataSource[]): boolean {
  return (
    !!kindOf(group.sourceType)?.groupAsOneFile &&
    members.length > 0 &&
    group.canonicalSchema.some((c) => c.shouldImport)
  );
}

export interface GroupFile {
  group: DataSourceGroup;
  // The file's name as the run names it (the group's name made a file name).
  fileName: string;
  // Every member of the group in the data set, in the group's order, ticked or not.
  members: DataSource[];
}

export interface ExportLayout {
  groups: GroupFile[];
  // The sources that are no member of a group written as one file, in data set order.
  sources: DataSource[];
}

// The sources of the data set that are members of the group, in the group's order.
export const membersOf = (group: DataSourceGroup, sources: DataSource[]) =>
  group.memberSourceIds.map((id) => sources.find((s) => s.id === id)).filter((s): s is DataSource => !!s);

export function exportLayout(dataSet: DataSet, format: ExportFormat): ExportLayout {
  const groups: GroupFile[] = [];
  for (const group of dataSet.dataSourceGroups ?? []) {
    const members = membersOf(group, dataSet.dataSources);
    if (exportsAsOneFile(group, members))
      groups.push({ group, fileName: fileNameOf(generateOutputPath(group.name, '', format)), members });
  }
  const grouped = new Set(groups.flatMap((g) => g.members.map((m) => m.id)));
  return { groups, sources: dataSet.dataSources.filter((s) => !grouped.has(s.id)) };
}

// "North", "North and South", "North, South and East".
export function joinNames(names: string[]): string {
  return names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

const names = (sources: { name: string }[]) => joinNames(sources.map((s) => s.name));
const isAre = (n: number) => (n === 1 ? 'is' : 'are');

// Before the run: what the group's file will hold with the members ticked now.
export function groupFilePlan(g: GroupFile, selected: string[]): string {
  const included = g.members.filter((m) => selected.includes(m.id));
  const leftOut = g.members.filter((m) => !selected.includes(m.id));
  if (!included.length) return `No member is ticked: ${g.fileName} will not be written.`;
  if (!leftOut.length) return `${g.fileName} will hold the rows of ${names(included)}.`;
  return `${g.fileName} will hold the rows of ${names(included)} only. ${names(leftOut)} ${isAre(leftOut.length)} not ticked and will not be in it.`;
}

// After the run: what the group's file holds, from the members the run exported into it.
export function groupFileOutcome(
  fileName: string,
  exported: { id: string; name: string }[],
  g: GroupFile | undefined,
): string {
  const leftOut = (g?.members ?? []).filter((m) => !exported.some((e) => e.id === m.id));
  if (!leftOut.length) return `Group file ${fileName}: rows of ${names(exported)}`;
  const one = leftOut.length === 1;
  return `Group file ${fileName}: rows of ${names(exported)} only (${names(leftOut)} ${one ? 'was' : 'were'} not ticked, so ${one ? 'its' : 'their'} rows are not in it)`;
}

// Whether the ticked sources pseudonymise any column: "configured" when a source's own settings or
// the mapping of a group written as one file say so, "detected" when only sources without settings
// may (the export pseudonymises the identifiers it detects in them), else "none".
export function pseudonymisation(layout: ExportLayout, selected: string[]): 'configured' | 'detected' | 'none' {
  const ticked = [...layout.groups.flatMap((g) => g.members), ...layout.sources].filter((s) => selected.includes(s.id));
  const own = (s: DataSource) =>
    s.configuration?.importConfiguration?.columns.some((c) => c.shouldImport !== false && c.shouldPseudonymize);
  const mapped = layout.groups.some(
    (g) =>
      g.members.some((m) => selected.includes(m.id)) &&
      g.group.canonicalSchema.some((c) => c.shouldImport && c.shouldPseudonymize),
  );
  if (mapped || ticked.some(own)) return 'configured';
  return ticked.some((s) => !s.configuration?.importConfiguration) ? 'detected' : 'none';
}
