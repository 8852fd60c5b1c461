// The texts an export run ends with: the success text (rows per entry, what a group's file holds,
// detected columns, a replaced key, renamed columns, identifier counts, no rows written, an archive
// that could not be made), the partial and failure texts, how each source is described before the
// run, and the data key history a replaced key leaves on the data set. Pure functions; no React.

import type { DataSet, DataSource, SqlConnection } from '../../../lib/model/records';
import { fileNameOf } from '../../../lib/model/exportNaming';
import { databaseFailureInWords, refusedSignIn } from '../../../lib/model/databaseFailure';
import { formatCount } from '../../../lib/text/numbers';
import { filePathOf } from '../../../lib/model/storedSources';
import type { DataSetExportSummary, SourceExportResult } from '../api/exportService';
import { groupFileOutcome, type GroupFile } from './groupFiles';

const LABELS: Record<string, string> = { nhs_number: 'NHS number', patient_id: 'Local patient ID', token: 'Token' };

function rowsText(r: SourceExportResult): string {
  const rows = formatCount(r.rowCount);
  return r.inputRowCount !== undefined && r.inputRowCount !== r.rowCount
    ? `${formatCount(r.inputRowCount)} → ${rows} rows`
    : `${rows} rows`;
}

// A failed entry, in words; a refused password says where to give it again.
function failedLine(r: SourceExportResult): string {
  const error = r.error ?? '';
  const again = refusedSignIn(error)
    ? ' Enter the right password where this dialog asks for it above, then export again.'
    : '';
  return `❌ ${r.dataSourceName}: ${databaseFailureInWords(error)}${again}`;
}

// A group's entry is followed by what its file holds: the members exported into it, and those
// that were not ticked (`groups` as the dialog listed them).
function entryLines(results: SourceExportResult[], groups: GroupFile[]): string[] {
  return results.flatMap((r) => {
    if (!r.success) return [failedLine(r)];
    const d = r.detectedImportConfiguration;
    const detected = d
      ? ` (columns detected on export: ${d.totalColumns}, ${d.pseudonymizedColumns + d.anonymizedColumns} protected; saved on the source)`
      : '';
    const line = `${r.rowCount === 0 ? '⚠️' : '✅'} ${r.dataSourceName}: ${rowsText(r)} exported${detected}`;
    const warned = (r.warnings ?? []).map((w) => `   ⚠️ ${w}`);
    if (!r.members) return [line, ...warned];
    return [
      line,
      ...warned,
      `   ${groupFileOutcome(
        fileNameOf(r.filePath),
        r.members,
        groups.find((g) => g.group.id === r.dataSourceId),
      )}`,
    ];
  });
}

const succeeded = (s: DataSetExportSummary) => s.exportResults.filter((r) => r.success);
const wroteNothing = (s: DataSetExportSummary) => succeeded(s).some((r) => r.rowCount === 0);
const leftFieldsOut = (s: DataSetExportSummary) => succeeded(s).some((r) => r.warnings?.length);

// What a source that wrote no rows, and an archive that could not be made, leave the user to know.
function warnings(s: DataSetExportSummary): string[] {
  const lines: string[] = [];
  if (wroteNothing(s))
    lines.push(
      '',
      'A source that wrote no rows has an empty file or table, or a filter that matches no row: check it before you upload or share the export.',
    );
  if (s.archiveError) {
    const files = succeeded(s)
      .map((r) => fileNameOf(r.filePath))
      .filter(Boolean);
    lines.push(
      '',
      `The archive could not be made: ${s.archiveError}`,
      `The exported ${files.length === 1 ? 'file is' : 'files are'} in ${s.outputDirectory}: ${files.join(', ')}`,
      'Nothing can be uploaded without the archive. Fix the cause and export again to make it.',
    );
  }
  return lines;
}

// The first line of a run in which no source failed.
function heading(s: DataSetExportSummary): string {
  if (succeeded(s).every((r) => r.rowCount === 0)) return '⚠️ Export finished, but no rows were written.';
  if (s.archiveError) return '⚠️ Files exported, but the archive could not be made.';
  if (wroteNothing(s)) return '⚠️ Export completed, but some sources wrote no rows.';
  if (leftFieldsOut(s)) return '⚠️ Export completed, but some fields were not exported.';
  return '✅ Export completed successfully!';
}

// How the result box is coloured: green only for a run with nothing to warn about.
export function resultSeverity(s: DataSetExportSummary): 'success' | 'warning' {
  return s.success && !s.archiveError && !wroteNothing(s) && !leftFieldsOut(s) ? 'success' : 'warning';
}

function notes(s: DataSetExportSummary): string[] {
  const lines: string[] = [];
  if (s.keyRotated) lines.push('', '⚠️ Encryption key was reset for this dataset.', s.keyRotationMessage ?? '');
  const renamed = s.exportResults.flatMap((r) =>
    (r.renamedColumns ?? []).map((c) => `${r.dataSourceName}: ${c.from} → ${c.to}`),
  );
  if (renamed.length) {
    const one = renamed.length === 1;
    lines.push(
      '',
      one
        ? '⚠️ 1 column was renamed to keep the header unique.'
        : `⚠️ ${renamed.length} columns were renamed to keep the header unique.`,
      `Map ${one ? 'it' : 'them'} deliberately on import - a renamed column matches nothing by default.`,
      ...renamed,
    );
  }
  const reported = s.exportResults.filter((r) => r.success && r.identifierReport?.counts?.length);
  if (reported.length) {
    lines.push('', 'Identifier columns:');
    for (const r of reported) {
      lines.push(`${r.dataSourceName}:`);
      for (const c of r.identifierReport!.counts) {
        const invalid = c.pattern === 'nhs_number' ? `, ${formatCount(c.invalid)} invalid` : '';
        lines.push(
          `  ${c.column} (${LABELS[c.pattern] ?? c.pattern}): ${formatCount(c.valid)} valid${invalid}, ${formatCount(c.placeholder)} placeholder, ${formatCount(c.blank)} blank`,
        );
      }
    }
  }
  return lines;
}

export function successText(s: DataSetExportSummary, groups: GroupFile[] = []): string {
  return [
    heading(s),
    '',
    `Dataset: ${s.dataSetName}`,
    `Total Sources: ${s.totalDataSources}`,
    `Successful Exports: ${s.successfulExports}`,
    `Failed Exports: ${s.failedExports}`,
    '',
    ...entryLines(s.exportResults, groups),
    ...warnings(s),
    ...notes(s),
  ].join('\n');
}

// Some entries failed: the archive (when made) holds the others and can still be uploaded.
export function partialText(s: DataSetExportSummary, groups: GroupFile[] = []): string {
  return [
    '⚠️ Export partially completed: some sources failed.',
    s.archivePath
      ? 'The archive holds the sources that succeeded and can be uploaded; export the failed ones again once fixed.'
      : 'No archive was made.',
    '',
    ...entryLines(s.exportResults, groups),
    ...warnings(s),
    ...notes(s),
  ].join('\n');
}

export function failureText(s: DataSetExportSummary): string {
  return [
    '❌ Export failed!',
    '',
    ...s.exportResults.map((r) => (r.success ? `✅ ${r.dataSourceName}: ${rowsText(r)}` : failedLine(r))),
  ].join('\n');
}

// The data key fields after `key` was stored: every key the data set held before goes to the
// front of the history once, so files written under any of them stay decryptable.
export function keyChange(
  original: DataSet,
  current: { encryptedDataKey?: string; encryptedDataKeyHistory?: string[] },
  key: string,
): { encryptedDataKey: string; encryptedDataKeyHistory?: string[] } | null {
  const held = current.encryptedDataKey ?? original.encryptedDataKey;
  if (key === held) return null;
  const history = current.encryptedDataKeyHistory ?? original.encryptedDataKeyHistory ?? [];
  if (!held || history.includes(held))
    return { encryptedDataKey: key, ...(history.length ? { encryptedDataKeyHistory: history } : {}) };
  return { encryptedDataKey: key, encryptedDataKeyHistory: [held, ...history] };
}

const databaseNames: Record<string, string> = {
  postgresql: 'PostgreSQL',
  mysql: 'MySQL',
  sqlserver: 'SQL Server',
  sqlite: 'SQLite',
  oracle: 'Oracle',
};

// Where a source's rows come from, as the dialog lists it: the file of a file source; the
// connection and the table (or custom query) of a database source.
export function sourceLocation(source: DataSource, connections: SqlConnection[]): string[] {
  if (source.type !== 'database') {
    const path = filePathOf(source);
    return [path ? `File: ${path}` : 'File: No file selected - choose one in the source before exporting it'];
  }
  const c = source.configuration;
  const saved = c.connectionId ? connections.find((x) => x.id === c.connectionId) : undefined;
  const dbType = saved?.dbType ?? c.dbType ?? '';
  const engine = databaseNames[dbType] ?? dbType;
  const database = saved?.database ?? c.database ?? '';
  const server = dbType === 'sqlite' ? database : [saved?.host ?? c.host, database].filter(Boolean).join(' / ');
  const where = [engine, server].filter(Boolean).join(', ');
  const connection = saved
    ? `Connection: ${saved.name}${where ? ` (${where})` : ''}`
    : c.connectionId
      ? 'Connection: a saved connection that no longer exists'
      : `Connection: ${where || 'not set'}`;
  if (c.useCustomQuery && c.query?.trim()) return [connection, 'Query: custom query'];
  const table = c.tableName ? [c.schema, c.tableName].filter(Boolean).join('.') : 'not set';
  return [connection, `Table: ${table}`];
}
