// The texts an export run ends with: the success text (rows per entry, detected columns, a replaced
// key, renamed columns, identifier counts), the partial and failure texts, and the data key
// history a replaced key leaves on the data set. Pure functions; no React.

import type { DataSet } from '../../../lib/model/records';
import type { DataSetExportSummary, SourceExportResult } from '../api/exportService';

const LABELS: Record<string, string> = { nhs_number: 'NHS number', patient_id: 'Local patient ID', token: 'Token' };
const gb = (n: number) => n.toLocaleString('en-GB');

export function rowsText(r: SourceExportResult): string {
  const rows = r.rowCount.toLocaleString('en-GB');
  return r.inputRowCount !== undefined && r.inputRowCount !== r.rowCount ? `${r.inputRowCount.toLocaleString('en-GB')} → ${rows} rows` : `${rows} rows`;
}

function entryLines(results: SourceExportResult[]): string[] {
  return results.map((r) => {
    if (!r.success) return `❌ ${r.dataSourceName}: ${r.error}`;
    const d = r.detectedImportConfiguration;
    const detected = d ? ` (columns detected on export: ${d.totalColumns}, ${d.pseudonymizedColumns + d.anonymizedColumns} protected; saved on the source)` : '';
    return `✅ ${r.dataSourceName}: ${rowsText(r)} exported${detected}`;
  });
}

function notes(s: DataSetExportSummary): string[] {
  const lines: string[] = [];
  if (s.keyRotated) lines.push('', '⚠️ Encryption key was reset for this dataset.', s.keyRotationMessage ?? '');
  const renamed = s.exportResults.flatMap((r) => (r.renamedColumns ?? []).map((c) => `${r.dataSourceName}: ${c.from} → ${c.to}`));
  if (renamed.length) {
    const one = renamed.length === 1;
    lines.push(
      '',
      one ? '⚠️ 1 column was renamed to keep the header unique.' : `⚠️ ${renamed.length} columns were renamed to keep the header unique.`,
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
        const invalid = c.pattern === 'nhs_number' ? `, ${gb(c.invalid)} invalid` : '';
        lines.push(`  ${c.column} (${LABELS[c.pattern] ?? c.pattern}): ${gb(c.valid)} valid${invalid}, ${gb(c.placeholder)} placeholder, ${gb(c.blank)} blank`);
      }
    }
  }
  return lines;
}

export function successText(s: DataSetExportSummary): string {
  return [
    '✅ Export completed successfully!',
    '',
    `Dataset: ${s.dataSetName}`,
    `Total Sources: ${s.totalDataSources}`,
    `Successful Exports: ${s.successfulExports}`,
    `Failed Exports: ${s.failedExports}`,
    '',
    ...entryLines(s.exportResults),
    ...notes(s),
  ].join('\n');
}

// Some entries failed: the archive (when made) holds the others and can still be uploaded.
export function partialText(s: DataSetExportSummary): string {
  return [
    '⚠️ Export partially completed: some sources failed.',
    s.archivePath ? 'The archive holds the sources that succeeded and can be uploaded; export the failed ones again once fixed.' : 'No archive was made.',
    '',
    ...entryLines(s.exportResults),
    ...notes(s),
  ].join('\n');
}

export function failureText(s: DataSetExportSummary): string {
  return ['❌ Export failed!', '', ...s.exportResults.map((r) => (r.success ? `✅ ${r.dataSourceName}: ${rowsText(r)}` : `❌ ${r.dataSourceName}: ${r.error}`))].join('\n');
}

// The data key fields after `key` was stored: every key the data set held before goes to the
// front of the history once, so files written under any of them stay decryptable.
export function keyChange(original: DataSet, current: { encryptedDataKey?: string; encryptedDataKeyHistory?: string[] }, key: string): { encryptedDataKey: string; encryptedDataKeyHistory?: string[] } | null {
  const held = current.encryptedDataKey ?? original.encryptedDataKey;
  if (key === held) return null;
  const history = current.encryptedDataKeyHistory ?? original.encryptedDataKeyHistory ?? [];
  if (!held || history.includes(held)) return { encryptedDataKey: key, ...(history.length ? { encryptedDataKeyHistory: history } : {}) };
  return { encryptedDataKey: key, encryptedDataKeyHistory: [held, ...history] };
}
