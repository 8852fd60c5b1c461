// The decrypt page's pure parts: the data sets offered for the chosen client, where a decrypted
// file is written, the batch `config`, and the merge of a retry with the legacy password key into
// the first answer. No React.

import type { RoadOfWork } from '../../../lib/activity/runningWork';
import { fileNameOf, folderOf } from '../../../lib/model/exportNaming';
import type { DataSet } from '../../../lib/model/records';
import type { DecryptBatchResult, DecryptCsvBatchConfigInput } from '../../../lib/native/generated';
import { formatCount } from '../../../lib/text/numbers';
import { plural } from '../../../lib/text/plural';

// A column read from the chosen files' headers, and whether it is to be decrypted.
export interface ColumnChoice {
  name: string;
  selected: boolean;
}

export type { DecryptBatchResult } from '../../../lib/native/generated';

// Data sets of exactly the chosen client; one without a client (absent or null) only when no
// client is chosen.
export const offeredDataSets = (all: DataSet[], client: string | null) =>
  all.filter((d) => (d.clientId ?? null) === (client ?? null));

// "{folder}{sep}decrypted{sep}{file}", beside the input without a folder. The separator is the
// one the path uses, so forward-slash paths stay forward-slash paths.
export function decryptedPath(input: string, folder: string): string {
  const file = fileNameOf(input) || 'output.csv';
  const base = folder || folderOf(input);
  const sep = base.includes('\\') || (!base.includes('/') && input.includes('\\')) ? '\\' : '/';
  return `${base}${sep}decrypted${sep}${file}`;
}

// The decryption of `files` as running work: the file's name (or how many files), and the one
// folder the decrypted files go to ("" when they go to several).
export function decryptionRoad(files: string[], folder: string): RoadOfWork {
  const outputs = files.map((f) => decryptedPath(f, folder));
  const folders = new Set(outputs.map(folderOf));
  const subject = files.length === 1 ? fileNameOf(files[0]) || files[0] : `${files.length} files`;
  return { kind: 'decryption', subject, folder: folders.size === 1 ? [...folders][0] : '' };
}

export interface BatchInput {
  files: string[];
  folder: string;
  delimiter: string;
  hasHeaders: boolean;
  columns: string[];
  idToken: string;
  clientId: string | null;
  passwordHash?: string;
  // The data set's wrapped key (the page refuses a data set without one) and its history.
  encryptedDataKey: string;
  dataSet: DataSet;
}

export function batchConfig(i: BatchInput): DecryptCsvBatchConfigInput {
  const config: DecryptCsvBatchConfigInput = {
    files: i.files.map((f) => ({ input_file_path: f, output_file_path: decryptedPath(f, i.folder) })),
    delimiter: i.delimiter,
    has_headers: i.hasHeaders,
    columns_to_decrypt: i.columns,
    id_token: i.idToken,
    client_id: i.clientId,
    encrypted_data_key: i.encryptedDataKey,
    encrypted_data_key_history: i.dataSet.encryptedDataKeyHistory ?? [],
  };
  if (i.passwordHash) config.password_hash = i.passwordHash;
  return config;
}

// The first answer with every failed file that succeeded in the retry replaced by its retry.
export function mergeRetry(first: DecryptBatchResult, retry: DecryptBatchResult): DecryptBatchResult {
  const files = first.files.map((f) => {
    if (f.success) return f;
    const again = retry.files.find((r) => r.input_file_path === f.input_file_path && r.success);
    return again ?? f;
  });
  const ok = files.filter((f) => f.success).length;
  return {
    success: files.length > 0 && ok === files.length,
    total_files: files.length,
    succeeded_files: ok,
    total_rows_processed: files.reduce((s, f) => s + (f.total_rows_processed || 0), 0),
    files,
  };
}

// What the progress panel says once the answer is in: the last event's status and percentage
// while every file decrypted (or nothing is answered yet); once a file failed, the failure, so
// that a later file's "Decryption complete!" never stands for the whole run.
export function progressOutcome(result: DecryptBatchResult | null): { failed: boolean; text?: string } {
  if (!result || result.success) return { failed: false };
  const failed = result.total_files - result.succeeded_files;
  const files = `${failed} of ${result.total_files} ${result.total_files === 1 ? 'file' : 'files'}`;
  return { failed: true, text: `Decryption failed: ${files} could not be decrypted (see Result below)` };
}

// Column names across files, each once, in order of first appearance.
export function uniqueColumns(lists: string[][]): string[] {
  const seen = new Set<string>();
  for (const l of lists) for (const c of l) seen.add(c);
  return [...seen];
}

// What a file's entry says when it failed: the native text, with the file's path and what to do
// when the file was not found (moved, renamed or deleted after it was chosen).
export function fileFailureText(f: { input_file_path: string; error?: string | null }): string {
  if (f.error === 'Input file not found')
    return `The file was not found: ${f.input_file_path}. It may have been moved, renamed or deleted since it was chosen. Put it back, or choose it again with Browse, then decrypt again.`;
  return f.error ?? 'Failed';
}

// Chosen columns the file did not hold encrypted (plain or hashed), copied as they were.
// The decrypted columns keep the names the export gave them (nhs_number_encrypted): the result says
// which they are.
export function decryptedColumnsText(columns: string[]): string {
  const one = columns.length === 1;
  return `${one ? 'Column decrypted (it keeps its exported name)' : 'Columns decrypted (they keep their exported names)'}: ${columns.join(', ')}`;
}

export function unchangedText(columns: string[]): string {
  const one = columns.length === 1;
  return `${one ? 'Column' : 'Columns'} left as ${one ? 'it was' : 'they were'} (not encrypted in this file): ${columns.join(', ')}`;
}

// The first line of an NDJSON export, read as CSV fields: a JSON object cut at its commas. None of
// our CSV exports has a header that opens with "{".
export const isNdjsonLine = (fields: string[]) => (fields[0] ?? '').trimStart().startsWith('{');

export const NDJSON_REFUSAL =
  'This is an NDJSON export: decryption reads CSV exports. Export the data set again with the CSV format to decrypt it here.';

// The start button's text: what it will decrypt, or that it is decrypting.
export const decryptButtonText = (decrypting: boolean, columns: number, files: number): string =>
  decrypting
    ? 'Decrypting...'
    : `Decrypt ${columns} ${plural(columns, 'Column', 'Columns')} in ${files} ${plural(files, 'File', 'Files')}`;

// Why a decryption cannot start with what is chosen, or null when it can.
export function decryptRefusal(
  files: string[],
  dataSetId: string,
  dataSet: DataSet | undefined,
  columns: string[],
): string | null {
  if (!files.length) return 'Please select at least one input file';
  if (!dataSetId) return 'Please select the dataset these files were exported from';
  if (!dataSet) return 'Selected dataset not found';
  if (!dataSet.encryptedDataKey)
    return 'This dataset does not have an encryption key. It may not have been used for encrypted exports yet.';
  if (!columns.length) return 'Please select at least one column to decrypt';
  return null;
}

// What reading the chosen files' headers found, as the page says it.
export function headerReadText(
  names: string[],
  problems: string[],
  fileCount: number,
): { failed: boolean; message: string; details?: string } {
  if (!names.length)
    return {
      failed: true,
      message: 'No columns found',
      details: problems.length ? problems.join('; ') : 'None of the selected files could be read.',
    };
  if (problems.length)
    return {
      failed: true,
      message: `Read ${names.length} unique columns, but ${problems.length} file(s) could not be analyzed`,
      details: problems.join('; '),
    };
  return {
    failed: false,
    message: `Found ${names.length} unique columns across ${fileCount} ${plural(fileCount, 'file', 'files')}`,
  };
}

// What a finished decryption says: its rows and files, or how many files failed.
export function decryptOutcomeText(answer: DecryptBatchResult): { failed: boolean; message: string; details?: string } {
  if (answer.success)
    return {
      failed: false,
      message: `Decrypted ${formatCount(answer.total_rows_processed)} rows across ${answer.total_files} ${plural(answer.total_files, 'file', 'files')}`,
    };
  return {
    failed: true,
    message: 'Some files failed to decrypt',
    details: `${answer.succeeded_files} of ${answer.total_files} files succeeded`,
  };
}
