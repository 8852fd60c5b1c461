// The edits that reconcile a member with the group's canonical schema. Each takes the group and
// returns a changed copy; a member without a mapping starts from a blank one. No React.

import type { ColumnType, DataSourceGroup, MemberMapping } from '../../../lib/model/records';
import { normaliseColumnName, type PhysicalColumn } from './alignment';
import { seedCanonicalColumn } from './schema';

const blankMapping = (sourceId: string): MemberMapping => ({
  sourceId,
  bindings: {},
  unmappedPhysicalColumns: [],
});

function withMapping(
  group: DataSourceGroup,
  memberId: string,
  change: (m: MemberMapping) => MemberMapping,
): DataSourceGroup {
  const current = group.memberMappings?.[memberId] ?? blankMapping(memberId);
  const next = change(structuredClone(current));
  return { ...group, memberMappings: { ...group.memberMappings, [next.sourceId]: next } };
}

const mapTo = (m: MemberMapping, columnId: string, physicalName: string): MemberMapping => ({
  ...m,
  bindings: { ...m.bindings, [columnId]: { kind: 'mapped', physicalName } },
  unmappedPhysicalColumns: m.unmappedPhysicalColumns.filter((n) => n !== physicalName),
});

export function acceptSuggestion(
  group: DataSourceGroup,
  memberId: string,
  columnId: string,
  physicalName: string,
): DataSourceGroup {
  const key = normaliseColumnName(physicalName);
  const canonicalSchema = group.canonicalSchema.map((c) => {
    if (c.id !== columnId) return c;
    const known = normaliseColumnName(c.canonicalName) === key || c.aliases.some((a) => normaliseColumnName(a) === key);
    return known ? c : { ...c, aliases: [...c.aliases, physicalName] };
  });
  return withMapping({ ...group, canonicalSchema }, memberId, (m) => mapTo(m, columnId, physicalName));
}

export function addAsNewCanonicalColumn(
  group: DataSourceGroup,
  memberId: string,
  column: PhysicalColumn,
  now: Date = new Date(),
): DataSourceGroup {
  const added = seedCanonicalColumn(column, now);
  return withMapping({ ...group, canonicalSchema: [...group.canonicalSchema, added] }, memberId, (m) =>
    mapTo(m, added.id, column.name),
  );
}

export function excludePhysicalColumn(group: DataSourceGroup, memberId: string, physicalName: string): DataSourceGroup {
  return withMapping(group, memberId, (m) =>
    m.unmappedPhysicalColumns.includes(physicalName)
      ? m
      : { ...m, unmappedPhysicalColumns: [...m.unmappedPhysicalColumns, physicalName] },
  );
}

export function markOptional(group: DataSourceGroup, columnId: string): DataSourceGroup {
  return {
    ...group,
    canonicalSchema: group.canonicalSchema.map((c) => (c.id === columnId ? { ...c, required: false } : c)),
  };
}

export function fillConstant(
  group: DataSourceGroup,
  memberId: string,
  columnId: string,
  value: string,
): DataSourceGroup {
  return withMapping(group, memberId, (m) => ({
    ...m,
    bindings: { ...m.bindings, [columnId]: { kind: 'constant', value } },
  }));
}

export function setCanonicalType(group: DataSourceGroup, columnId: string, type: ColumnType): DataSourceGroup {
  return {
    ...group,
    canonicalSchema: group.canonicalSchema.map((c) => (c.id === columnId ? { ...c, targetType: type } : c)),
  };
}

export function setMemberTypeOverride(
  group: DataSourceGroup,
  memberId: string,
  physicalName: string,
  type: ColumnType,
): DataSourceGroup {
  return withMapping(group, memberId, (m) => ({
    ...m,
    columnTypeOverrides: { ...m.columnTypeOverrides, [physicalName]: type },
  }));
}

export function clearMemberTypeOverride(
  group: DataSourceGroup,
  memberId: string,
  physicalName: string,
): DataSourceGroup {
  const current = group.memberMappings?.[memberId];
  if (!current?.columnTypeOverrides || !(physicalName in current.columnTypeOverrides)) return group;
  return withMapping(group, memberId, (m) => {
    const overrides = { ...m.columnTypeOverrides };
    delete overrides[physicalName];
    const next: MemberMapping = { ...m, columnTypeOverrides: overrides };
    if (Object.keys(overrides).length === 0) delete next.columnTypeOverrides;
    return next;
  });
}

// The member's columns with its type overrides laid over the detected types.
export function withTypeOverrides(
  columns: PhysicalColumn[],
  overrides: Record<string, ColumnType> | undefined,
): PhysicalColumn[] {
  if (!overrides) return columns;
  return columns.map((c) => (c.name in overrides ? { ...c, type: overrides[c.name] } : c));
}
