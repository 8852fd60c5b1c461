// The changes the data set store makes, as pure functions of the current records: creating a data
// set (optionally copying another's sources and groups under new identifiers), laying fields over
// a data set, removing a source, and the group operations. Every change stamps `updatedAt`. No React.

import {
  getFinancialYear,
  getFinancialYearEnd,
  getFinancialYearStart,
  formatFinancialYear,
  spansMultipleFinancialYears,
} from './financialYear';
import { newCopiedSourceId, newDataSetId, newGroupId } from './ids';
import {
  DEFAULT_SOURCE_COLUMN,
  type CanonicalColumn,
  type DataSet,
  type DataSource,
  type DataSourceGroup,
  type FinancialYearGroup,
  type MemberMapping,
  type SourceColumnSetting,
} from './records';

export interface NewDataSetForm {
  name: string;
  description?: string;
  periodStart: Date;
  periodEnd: Date;
  sourceDataSetId?: string | null;
}

interface CopyReport {
  sources: number;
  groups: number;
  fromId: string;
}

// Copies of `from`'s sources (new "datasource_" identifiers) and groups (new "group_"
// identifiers, members, mappings and reference mapped to the copies; members without a copy
// dropped).
function copySourcesAndGroups(from: DataSet, now: Date): { sources: DataSource[]; groups: DataSourceGroup[] } {
  const newIds = new Map<string, string>();
  const sources = from.dataSources.map((s) => {
    const id = newCopiedSourceId(now);
    newIds.set(s.id, id);
    return { ...structuredClone(s), id, createdAt: now, updatedAt: now };
  });
  const groups = (from.dataSourceGroups ?? []).map((g) => {
    const mappings: Record<string, MemberMapping> = {};
    for (const [oldId, mapping] of Object.entries(g.memberMappings ?? {})) {
      const id = newIds.get(oldId);
      if (id) mappings[id] = { ...structuredClone(mapping), sourceId: id };
    }
    const reference = g.referenceSourceId ? newIds.get(g.referenceSourceId) : undefined;
    const copy: DataSourceGroup = {
      ...structuredClone(g),
      id: newGroupId(now),
      memberSourceIds: g.memberSourceIds.map((m) => newIds.get(m)).filter((m): m is string => !!m),
      memberMappings: mappings,
      createdAt: now,
      updatedAt: now,
    };
    if (reference) copy.referenceSourceId = reference;
    else delete copy.referenceSourceId;
    return copy;
  });
  return { sources, groups };
}

export function buildDataSet(
  list: DataSet[],
  form: NewDataSetForm,
  clientId: string | null,
  now: Date,
): { dataSet: DataSet; copied: CopyReport | null } {
  const from = form.sourceDataSetId ? list.find((d) => d.id === form.sourceDataSetId) : undefined;
  const { sources, groups } = from ? copySourcesAndGroups(from, now) : { sources: [], groups: [] };
  const dataSet: DataSet = {
    id: newDataSetId(now, (id) => list.some((d) => d.id === id)),
    name: form.name,
    description: form.description,
    periodStart: form.periodStart,
    periodEnd: form.periodEnd,
    financialYear: getFinancialYear(form.periodStart),
    spansMultipleYears: spansMultipleFinancialYears(form.periodStart, form.periodEnd),
    dataSources: sources,
    dataSourceGroups: groups,
    createdAt: now,
    updatedAt: now,
  };
  if (clientId) dataSet.clientId = clientId;
  return { dataSet, copied: from ? { sources: sources.length, groups: groups.length, fromId: from.id } : null };
}

const isDate = (v: unknown): v is Date => v instanceof Date && !Number.isNaN(v.getTime());

// `fields` laid over the data set; a given period bound recomputes the financial year (from the
// resulting start) and whether the period spans years.
export function changeDataSet(ds: DataSet, fields: Partial<DataSet>, now: Date): DataSet {
  const next: DataSet = { ...ds, ...fields, updatedAt: now };
  if (isDate(fields.periodStart) || isDate(fields.periodEnd)) {
    next.financialYear = getFinancialYear(next.periodStart);
    next.spansMultipleYears = spansMultipleFinancialYears(next.periodStart, next.periodEnd);
  }
  return next;
}

const groupsOf = (ds: DataSet) => ds.dataSourceGroups ?? [];

function changeGroups(ds: DataSet, change: (g: DataSourceGroup) => DataSourceGroup | null, now: Date): DataSet {
  const groups: DataSourceGroup[] = [];
  for (const g of groupsOf(ds)) {
    const next = change(g);
    if (next) groups.push(next);
  }
  return changeDataSet(ds, { dataSourceGroups: groups }, now);
}

export function changeGroup(
  ds: DataSet,
  groupId: string,
  change: (g: DataSourceGroup) => DataSourceGroup,
  now: Date,
): DataSet {
  return changeGroups(
    ds,
    (g) => (g.id === groupId ? { ...change(g), id: g.id, createdAt: g.createdAt, updatedAt: now } : g),
    now,
  );
}

// The source leaves the data set and every group that lists or maps it.
export function removeSource(ds: DataSet, sourceId: string, now: Date): DataSet {
  const without = { ...ds, dataSources: ds.dataSources.filter((s) => s.id !== sourceId) };
  return changeGroups(
    without,
    (g) => {
      if (!g.memberSourceIds.includes(sourceId) && !(sourceId in (g.memberMappings ?? {}))) return g;
      return withoutMember(g, sourceId, now);
    },
    now,
  );
}

function withoutMember(g: DataSourceGroup, sourceId: string, now: Date): DataSourceGroup {
  const mappings = { ...g.memberMappings };
  delete mappings[sourceId];
  const next: DataSourceGroup = {
    ...g,
    memberSourceIds: g.memberSourceIds.filter((m) => m !== sourceId),
    memberMappings: mappings,
    updatedAt: now,
  };
  if (next.referenceSourceId === sourceId) delete next.referenceSourceId;
  return next;
}

export interface NewGroupFields {
  name: string;
  description?: string;
  sourceType: string;
  memberSourceIds: string[];
  canonicalSchema?: CanonicalColumn[];
  memberMappings?: Record<string, MemberMapping>;
  referenceSourceId?: string;
  sourceColumn?: SourceColumnSetting;
}

export function buildGroup(fields: NewGroupFields, now: Date): DataSourceGroup {
  const group: DataSourceGroup = {
    id: newGroupId(now),
    name: fields.name,
    sourceType: fields.sourceType,
    memberSourceIds: [...fields.memberSourceIds],
    canonicalSchema: fields.canonicalSchema ?? [],
    memberMappings: fields.memberMappings ?? {},
    sourceColumn: fields.sourceColumn ?? structuredClone(DEFAULT_SOURCE_COLUMN),
    createdAt: now,
    updatedAt: now,
  };
  if (fields.description !== undefined) group.description = fields.description;
  if (fields.referenceSourceId) group.referenceSourceId = fields.referenceSourceId;
  return group;
}

export function addGroup(ds: DataSet, group: DataSourceGroup, newSources: DataSource[], now: Date): DataSet {
  return changeDataSet(
    ds,
    { dataSources: [...ds.dataSources, ...newSources], dataSourceGroups: [...groupsOf(ds), group] },
    now,
  );
}

const appendNew = (ids: string[], more: string[]) => {
  const out = [...ids];
  for (const id of more) if (!out.includes(id)) out.push(id);
  return out;
};

export function addMembers(ds: DataSet, groupId: string, ids: string[], now: Date): DataSet {
  return changeGroup(ds, groupId, (g) => ({ ...g, memberSourceIds: appendNew(g.memberSourceIds, ids) }), now);
}

export function removeMember(ds: DataSet, groupId: string, sourceId: string, now: Date): DataSet {
  return changeGroup(ds, groupId, (g) => withoutMember(g, sourceId, now), now);
}

export interface GroupSeed {
  canonicalSchema?: CanonicalColumn[];
  referenceSourceId?: string;
}

// New sources join the data set and the group, with their mappings; a seed with a schema
// replaces the group's schema, and its reference is taken when the group has none.
export function addSourcesToGroup(
  ds: DataSet,
  sources: DataSource[],
  groupId: string,
  mappings: Record<string, MemberMapping>,
  seed: GroupSeed | undefined,
  now: Date,
): DataSet {
  const withSources = { ...ds, dataSources: [...ds.dataSources, ...sources] };
  return changeGroup(
    withSources,
    groupId,
    (g) => {
      const next: DataSourceGroup = {
        ...g,
        memberSourceIds: appendNew(
          g.memberSourceIds,
          sources.map((s) => s.id),
        ),
        memberMappings: { ...g.memberMappings, ...mappings },
      };
      if (seed?.canonicalSchema) next.canonicalSchema = seed.canonicalSchema;
      if (!next.referenceSourceId && seed?.referenceSourceId) next.referenceSourceId = seed.referenceSourceId;
      return next;
    },
    now,
  );
}

// One entry per financial year holding data sets, newest year first; data sets in stored order.
export function groupByFinancialYear(list: DataSet[]): FinancialYearGroup[] {
  const byYear = new Map<number, DataSet[]>();
  for (const ds of list) {
    const year = ds.financialYear;
    if (!byYear.has(year)) byYear.set(year, []);
    byYear.get(year)!.push(ds);
  }
  return [...byYear.entries()]
    .sort(([a], [b]) => b - a)
    .map(([financialYear, dataSets]) => ({
      financialYear,
      label: formatFinancialYear(financialYear),
      dataSets,
      startDate: getFinancialYearStart(financialYear),
      endDate: getFinancialYearEnd(financialYear),
    }));
}

// The data sets visible under a client: those without a client and those of that client.
export const visibleTo = (list: DataSet[], client: string | null) =>
  list.filter((d) => !d.clientId || d.clientId === client);
