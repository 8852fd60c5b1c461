// Reading group members' columns through the preview commands, building members from picked
// files, re-linking a member's file, and the file picker for sources.

import { pickFiles } from '../../../lib/platform/dialogs';
import { previewCsvData, previewExcelData, type SourcePreview } from '../../preview/api/sourceCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { CanonicalColumn, ColumnType, DataSource, MemberMapping } from '../../../lib/model/records';
import { alignMember, bindingsFromAlignment, type MemberColumns, type PhysicalColumn } from '../utils/alignment';
import { baseNameOf, fileSource, pickerFilters, takeFreeName, type PickerKind } from '../utils/files';
import { seedCanonicalSchema } from '../utils/schema';
import { isFileGone, sourceFileGoneText } from '../../../lib/model/sourceFileGone';
import { sourceTypeText } from '../../../lib/model/storedSources';

const PREVIEW_ROWS = 50;

export type { SourcePreview } from '../../preview/api/sourceCommands';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// A member's file that is gone is named, with what to do, as the source editors say it.
function failureText(source: DataSource, error: unknown): string {
  const path = source.type === 'csv' || source.type === 'excel' ? source.configuration.filePath : undefined;
  return path && isFileGone(message(error)) ? sourceFileGoneText(path, 'preview') : message(error);
}

async function preview(source: DataSource, unsupported: string): Promise<SourcePreview> {
  if (source.type !== 'csv' && source.type !== 'excel')
    throw new Error(`${unsupported} "${sourceTypeText(source)}" sources`);
  const c = source.configuration;
  if (!c.filePath) throw new Error('No file path configured');
  if (source.type === 'csv')
    return previewCsvData(c.filePath, {
      delimiter: source.configuration.delimiter ?? ',',
      hasHeaders: c.hasHeader ?? true,
      previewRows: PREVIEW_ROWS,
      dateLocale: c.dateLocale,
    });
  const x = source.configuration;
  return previewExcelData(c.filePath, {
    sheetName: x.sheetName,
    sheetIndex: x.sheetIndex,
    hasHeaders: x.hasHeader ?? true,
    startRow: x.startRow,
    endRow: typeof x.endRow === 'number' ? x.endRow : undefined,
    startColumn: x.startColumn,
    endColumn: x.endColumn,
    rangeOrigin: x.rangeOrigin,
    previewRows: PREVIEW_ROWS,
  });
}

async function readSourceColumns(source: DataSource): Promise<PhysicalColumn[]> {
  const result = await preview(source, 'Schema analysis is not yet supported for');
  return (result.columns ?? []).map((c) => ({ name: c.name, type: c.type }));
}

export async function readSourcePreview(source: DataSource): Promise<SourcePreview> {
  try {
    return await preview(source, 'Preview is not supported for');
  } catch (error) {
    throw new Error(failureText(source, error));
  }
}

// Every member read at once; a member that cannot be read has no columns and its error.
export function readMemberColumns(members: DataSource[]): Promise<MemberColumns[]> {
  return Promise.all(
    members.map(async (m): Promise<MemberColumns> => {
      try {
        return { sourceId: m.id, sourceName: m.name, columns: await readSourceColumns(m) };
      } catch (error) {
        logger.warn(`Failed to read columns for source ${m.name}:`, error);
        return { sourceId: m.id, sourceName: m.name, columns: [], error: failureText(m, error) };
      }
    }),
  );
}

interface BulkImportResult {
  sources: DataSource[];
  mappings: Record<string, MemberMapping>;
  seededSchema?: CanonicalColumn[];
  seedSourceId?: string;
  failures: { filePath: string; sourceName: string; error: string }[];
}

function mappingFor(
  sourceId: string,
  schema: CanonicalColumn[],
  columns: PhysicalColumn[],
  sourceName: string,
  now: Date,
): MemberMapping {
  const a = alignMember(schema, { sourceId, sourceName, columns });
  return {
    sourceId,
    bindings: bindingsFromAlignment(a, true),
    // Suggested columns are accepted (bound above), so only the extras without one fill nothing.
    unmappedPhysicalColumns: a.extras.filter((e) => !e.suggestion).map((e) => e.physicalName),
    lastAnalyzedAt: now,
  };
}

// One new source per picked file, in pick order, each compared with the group's schema (which the
// first readable file seeds when the group has none). Nothing is stored here.
export async function buildSourcesFromFiles(
  paths: string[],
  group: { sourceType: string; canonicalSchema: CanonicalColumn[] },
  existingNames: string[],
  clock: () => Date = () => new Date(),
): Promise<BulkImportResult> {
  const taken = [...existingNames];
  const result: BulkImportResult = { sources: [], mappings: {}, failures: [] };
  let schema = group.canonicalSchema;
  for (const [index, path] of paths.entries()) {
    const now = clock();
    const name = takeFreeName(baseNameOf(path), taken);
    const source = fileSource(path, name, group.sourceType, index, now);
    result.sources.push(source);
    try {
      const columns = await readSourceColumns(source);
      if (schema.length === 0) {
        schema = seedCanonicalSchema(columns, now);
        result.seededSchema = schema;
        result.seedSourceId = source.id;
      }
      result.mappings[source.id] = mappingFor(source.id, schema, columns, name, now);
    } catch (error) {
      logger.warn(`Bulk add: failed to read columns for "${name}":`, error);
      result.failures.push({ filePath: path, sourceName: name, error: message(error) });
      result.mappings[source.id] = {
        sourceId: source.id,
        bindings: {},
        unmappedPhysicalColumns: [],
        lastAnalyzedAt: now,
      };
    }
  }
  return result;
}

// The member's new mapping after its file moved: compared afresh, keeping the type overrides of
// columns the new file still has.
export async function relinkMember(
  source: DataSource,
  schema: CanonicalColumn[],
  overrides: Record<string, ColumnType> | undefined,
  now: Date = new Date(),
): Promise<MemberMapping> {
  try {
    const columns = await readSourceColumns(source);
    const mapping = mappingFor(source.id, schema, columns, source.name, now);
    const kept = Object.entries(overrides ?? {}).filter(([name]) => columns.some((c) => c.name === name));
    if (kept.length) mapping.columnTypeOverrides = Object.fromEntries(kept);
    return mapping;
  } catch (error) {
    logger.warn(`Re-link: failed to read columns for "${source.name}":`, error);
    return { sourceId: source.id, bindings: {}, unmappedPhysicalColumns: [], lastAnalyzedAt: now };
  }
}

// The chosen paths, or null when the user chose nothing; fails when no dialog can be shown.
export function pickSourceFiles(multiple: boolean, kind: PickerKind): Promise<string[] | null> {
  return pickFiles(multiple, pickerFilters(kind));
}
