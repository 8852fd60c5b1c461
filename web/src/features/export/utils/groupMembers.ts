// What a group export sends for each member. Every member keeps the protections and the row
// filter of its own export: a column the member pseudonymises or generalises is treated so in the
// group's file too (for every member, since one column of one file has one layout), a column the
// member does not export (or whose file lacks it: an optional column) stays empty in its rows, and
// its own filter holds together with the group's. The group's mapping adds its own protections on
// top. Every member sends every imported column in the group's order, so that the members appended
// to one file line up: a column a member holds as a constant, or leaves empty, reads a name its
// file lacks and is filled by the injected constant of the column's name (the empty text where it
// stays empty), in its place and with its treatment; the export refuses a column it cannot find
// and no constant fills. Settings that cannot share one file (one column protected in two ways,
// two different period filters) stop the export before anything is written. Pure functions; no
// React.

import type {
  CanonicalColumn,
  ColumnTreatment,
  DataSource,
  DataSourceGroup,
  ImportColumn,
} from '../../../lib/model/records';
import { constantOf } from '../../../lib/model/records';
import { PATTERNS } from '../../columns/utils/columnEdits';
import type { FilterGroup, PeriodFilter, RowFilter } from '../../../lib/model/rowFilter';
import {
  buildFilterPayload,
  columnOf,
  remapFilterColumns,
  type ColumnConfig,
  type ExportPeriod,
  type InjectedColumn,
  type MemberPlan,
} from './exportConfigs';

export type { MemberPlan } from './exportConfigs';

type Json = Record<string, unknown>;

// One member as its own export would read it: its column configuration (stored, or detected as
// its own export detects it) and the names of the columns its file has now.
export interface MemberSettings {
  member: DataSource;
  columns: ImportColumn[];
  fileColumns: string[];
}

interface GroupPlan {
  // The imported canonical columns with the treatment every member's rows get, canonical order.
  columns: (ColumnTreatment & { id: string; canonicalName: string })[];
  members: MemberPlan[];
  // The name the source column is sent under (none when it is off).
  sourceColumnName?: string;
}

type Protection = Pick<ColumnTreatment, 'shouldPseudonymize' | 'shouldAnonymize' | 'anonPattern' | 'anonOptions'>;

const protects = (t: Protection) => t.shouldPseudonymize || t.shouldAnonymize;

function sorted(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(sorted);
  if (v && typeof v === 'object')
    return Object.fromEntries(
      Object.keys(v)
        .sort()
        .map((k) => [k, sorted((v as Json)[k])]),
    );
  return v;
}

// Two protections are the same when the export would write the same cells for them (a column
// marked both ways is pseudonymised).
const protectionKey = (t: Protection) =>
  JSON.stringify([t.shouldPseudonymize ? 'p' : 'a', t.anonPattern ?? null, sorted(t.anonOptions ?? null)]);

function describe(t: Protection): string {
  const pattern = PATTERNS.find((p) => p.value === t.anonPattern)?.label ?? t.anonPattern ?? 'no pattern';
  const options = t.anonOptions && Object.keys(t.anonOptions).length ? ` ${JSON.stringify(sorted(t.anonOptions))}` : '';
  return `${t.shouldPseudonymize ? 'pseudonymised' : 'anonymised'}, ${pattern}${options}`;
}

// Where a member's rows take a canonical column from: the member's constant, or the column of its
// file that the export reads (the bound one, else the canonical name; matched in any letter case,
// as the export matches). Given the names the file has, a column it lacks is `absent` (written
// empty), and a column it has is named in the file's own spelling.
type MemberColumnSource =
  { kind: 'constant'; value: string } | { kind: 'column'; name: string } | { kind: 'absent'; name: string };

export function memberColumnSource(
  group: DataSourceGroup,
  member: DataSource,
  column: { id: string; canonicalName: string },
  fileColumns?: string[],
): MemberColumnSource {
  const b = group.memberMappings?.[member.id]?.bindings?.[column.id];
  if (b?.kind === 'constant') return { kind: 'constant', value: b.value };
  const name = b?.kind === 'mapped' ? b.physicalName : column.canonicalName;
  if (!fileColumns) return { kind: 'column', name };
  const found = fileColumns.find((f) => f === name) ?? fileColumns.find((f) => f.toLowerCase() === name.toLowerCase());
  return found === undefined ? { kind: 'absent', name } : { kind: 'column', name: found };
}

// The member's column a canonical column reads, or null when the member fills it with a constant.
function physicalName(
  group: DataSourceGroup,
  member: DataSource,
  column: { id: string; canonicalName: string },
): string | null {
  const source = memberColumnSource(group, member, column);
  return source.kind === 'constant' ? null : source.name;
}

const ownColumn = (s: MemberSettings, name: string) => s.columns.find((c) => c.name === name);

// Whether the member's file, read, lacks the column (in any letter case, as the export matches).
const lacks = (s: MemberSettings, name: string) =>
  s.fileColumns.length > 0 && !s.fileColumns.some((f) => f === name || f.toLowerCase() === name.toLowerCase());

// A name the member's file does not have (in any letter case, as the export also matches), so that
// the column is filled by a constant (the empty text where it is written empty for its rows).
function absentName(s: MemberSettings, name: string, why: 'not exported' | 'not in the file' | 'constant'): string {
  const taken = new Set([...s.fileColumns, ...s.columns.map((c) => c.name)].map((n) => n.toLowerCase()));
  let candidate = `${name} (${why})`;
  for (let n = 2; taken.has(candidate.toLowerCase()); n++) candidate = `${name} (${why} ${n})`;
  return candidate;
}

// The source column's name, kept apart from the columns: the export fills a column with an injected
// value of the column's own name.
function sourceColumnName(columnName: string, columns: GroupPlan['columns']): string {
  const names = new Set(columns.map((c) => c.canonicalName));
  let name = columnName;
  for (let n = 1; names.has(name); n++) name = `${columnName}_${n}`;
  return name;
}

// The treatment of each imported canonical column: the group's own, or the one protection that
// the group and the members who read the column ask for.
function groupTreatments(group: DataSourceGroup, settings: MemberSettings[]): GroupPlan['columns'] {
  return group.canonicalSchema
    .filter((c) => c.shouldImport)
    .map((c) => {
      const asked: { who: string; t: Protection }[] = [];
      if (protects(c)) asked.push({ who: 'the group’s mapping', t: c });
      for (const s of settings) {
        const name = physicalName(group, s.member, c);
        const own = name === null ? undefined : ownColumn(s, name);
        if (own?.shouldImport && protects(own)) asked.push({ who: s.member.name, t: own });
      }
      const kinds = new Map(asked.map((a) => [protectionKey(a.t), a]));
      if (kinds.size > 1)
        throw new Error(
          `Group "${group.name}" cannot be exported: column "${c.canonicalName}" is protected in different ways (` +
            asked.map((a) => `${a.who}: ${describe(a.t)}`).join('; ') +
            '). Give it the same protection in the group’s Mapping tab and in the column settings of each member, then export again.',
        );
      const chosen = asked[0]?.t;
      const treatment: GroupPlan['columns'][number] = {
        id: c.id,
        canonicalName: c.canonicalName,
        targetType: c.targetType,
        shouldImport: true,
        shouldPseudonymize: !!chosen?.shouldPseudonymize,
        shouldAnonymize: !!chosen && !chosen.shouldPseudonymize && chosen.shouldAnonymize,
      };
      if (chosen?.anonPattern) treatment.anonPattern = chosen.anonPattern;
      if (chosen?.anonOptions) treatment.anonOptions = chosen.anonOptions;
      return treatment;
    });
}

const periodActive = (f: RowFilter | undefined): f is RowFilter & { period: PeriodFilter } =>
  !!f?.period && f.period.mode !== 'none';
const conditionsOn = (f: RowFilter | undefined): f is RowFilter & { root: FilterGroup } => !!f?.enabled && !!f.root;

// The columns a period filter adds to every row it writes.
function periodColumnNames(p: PeriodFilter | undefined): string[] {
  if (!p || p.mode !== 'range') return [];
  const name = (key: string, fallback: string) => {
    const v = p[key];
    return typeof v === 'string' && v ? v : fallback;
  };
  const out: string[] = [];
  if (p.emitCoverageColumns === true)
    out.push(name('coverageStartName', 'coverage_start'), name('coverageEndName', 'coverage_end'));
  if (p.expandDaily === true)
    out.push(name('dayStartName', 'day_start'), name('dayEndName', 'day_end'), name('dayIndexName', 'day_index'));
  return out;
}

// The member's own filter and the group's (in the member's column names) together: a row is
// written when it passes both. One period filter at most.
function memberFilter(
  group: DataSourceGroup,
  member: DataSource,
  groupFilter: RowFilter | undefined,
): RowFilter | undefined {
  const own = member.configuration?.filter;
  const roots = [own, groupFilter].filter(conditionsOn).map((f) => f.root);
  const periods = [own, groupFilter].filter(periodActive).map((f) => f.period);
  if (periods.length === 2 && JSON.stringify(sorted(periods[0])) !== JSON.stringify(sorted(periods[1])))
    throw new Error(
      `Group "${group.name}" cannot be exported: member "${member.name}" has a period filter of its own and the group has another. Keep the period filter on the group’s Filters tab only, then export again.`,
    );
  if (!roots.length && !periods.length) return undefined;
  const root: FilterGroup =
    roots.length === 1 ? roots[0] : { id: 'member-and-group', logic: 'and', conditions: [], groups: roots };
  const out: RowFilter = { enabled: roots.length > 0, root };
  if (periods.length) out.period = periods[0];
  return out;
}

// Everything the group's member commands send, checked before the first one runs.
export function planGroupExport(group: DataSourceGroup, settings: MemberSettings[], period: ExportPeriod): GroupPlan {
  const columns = groupTreatments(group, settings);
  const source = group.sourceColumn ?? { enabled: true, columnName: '__source', labels: {} };
  const sourceName = source.enabled ? sourceColumnName(source.columnName, columns) : undefined;
  let layout: string | undefined;
  const members = settings.map((s): MemberPlan => {
    const names = new Map<string, string>();
    const configs: ColumnConfig[] = [];
    const injected: InjectedColumn[] = [];
    for (const c of columns) {
      const physical = physicalName(group, s.member, c);
      if (physical === null) {
        const value = constantOf(group.memberMappings[s.member.id]?.bindings[c.id]) ?? '';
        configs.push(columnOf(absentName(s, c.canonicalName, 'constant'), c, c.canonicalName));
        injected.push({ name: c.canonicalName, value });
        continue;
      }
      names.set(c.canonicalName, physical);
      const own = ownColumn(s, physical);
      // Written empty for the member's rows: a column it does not export, or one its file lacks.
      const empty = own && !own.shouldImport ? 'not exported' : lacks(s, physical) ? 'not in the file' : null;
      if (empty) {
        configs.push(columnOf(absentName(s, physical, empty), c, c.canonicalName));
        injected.push({ name: c.canonicalName, value: '' });
        continue;
      }
      configs.push(columnOf(physical, c, c.canonicalName));
    }
    if (sourceName !== undefined)
      injected.push({ name: sourceName, value: source.labels?.[s.member.id] || s.member.name });
    const filter = memberFilter(group, s.member, group.filter ? remapFilterColumns(group.filter, names) : undefined);
    const added = JSON.stringify(periodColumnNames(filter?.period));
    if (layout !== undefined && added !== layout)
      throw new Error(
        `Group "${group.name}" cannot be exported: the period filters of its members add different columns, so their rows cannot share one file. Keep the period filter on the group’s Filters tab only, then export again.`,
      );
    layout = added;
    const plan: MemberPlan = { member: s.member, columns: configs, injected };
    const payload = buildFilterPayload(filter, period);
    if (payload) plan.filter = payload;
    return plan;
  });
  return { columns, members, sourceColumnName: sourceName };
}

// The group's schema with each imported column treated as the export treats it, judged from the
// members' stored column settings (the report describes the export with it). As stored when the
// settings conflict: the export refuses such a group.
export function exportedGroupSchema(group: DataSourceGroup, members: DataSource[]): CanonicalColumn[] {
  let treated: GroupPlan['columns'];
  try {
    treated = groupTreatments(
      group,
      members.map((member) => ({
        member,
        columns: member.configuration?.importConfiguration?.columns ?? [],
        fileColumns: [],
      })),
    );
  } catch {
    return group.canonicalSchema;
  }
  const byId = new Map(treated.map((t) => [t.id, t]));
  return group.canonicalSchema.map((c) => {
    const t = byId.get(c.id);
    if (!t) return c;
    const { anonPattern: _p, anonOptions: _o, ...rest } = c;
    const out: CanonicalColumn = {
      ...rest,
      shouldPseudonymize: t.shouldPseudonymize,
      shouldAnonymize: t.shouldAnonymize,
    };
    if (t.anonPattern) out.anonPattern = t.anonPattern;
    if (t.anonOptions) out.anonOptions = t.anonOptions;
    return out;
  });
}
