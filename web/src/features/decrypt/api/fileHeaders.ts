// The column names of the chosen export files, read one file at a time through the CSV check and
// a one-row preview; a file that cannot be read is named with its problem. No React.

import { fileNameOf } from '../../../lib/model/exportNaming';
import { logger } from '../../../lib/telemetry/logger';
import { previewCsvData, validateCsvFile } from '../../preview/api/sourceCommands';
import { NDJSON_REFUSAL, isNdjsonLine, uniqueColumns } from '../utils/decrypt';

interface FileHeaders {
  // The distinct column names across the files read, in first-seen order.
  names: string[];
  // "file name: problem" for every file that could not be read.
  problems: string[];
}

export async function readFileHeaders(
  files: string[],
  delimiter: string,
  hasHeaders: boolean,
  onStatus: (text: string) => void,
): Promise<FileHeaders> {
  const found: string[][] = [];
  const problems: string[] = [];
  for (const [i, path] of files.entries()) {
    const name = fileNameOf(path);
    onStatus(`Reading headers ${i + 1} of ${files.length}: ${name}`);
    try {
      const v = await validateCsvFile(path, delimiter);
      if (!v.is_valid) {
        problems.push(`${name}: ${String(v.error || 'invalid CSV')}`);
        continue;
      }
      const p = await previewCsvData(path, { delimiter, hasHeaders, previewRows: 1 });
      const columns = (p.columns ?? []).map((c) => c.name);
      if (isNdjsonLine(columns)) {
        problems.push(`${name}: ${NDJSON_REFUSAL}`);
        continue;
      }
      found.push(columns);
    } catch (e) {
      logger.warn(`Failed to analyze ${path}:`, e);
      problems.push(`${name}: ${String(e)}`);
    }
  }
  return { names: uniqueColumns(found), problems };
}
