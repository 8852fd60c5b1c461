// Reading sources for their previews: checking and previewing CSV files and worksheets, previewing
// database tables and queries, and the row counts (estimated, exact and cancelled). Every page
// that shows or reads a source's rows calls these.

import {
  invokeCommand,
  type CsvPreviewResult,
  type DatabaseConfigInput,
  type DatabasePreviewResult,
  type FileValidationResult,
  type JsonValue,
  type QueryResult,
  type RowCountResult,
  type RowFilterInput,
} from '../../../lib/native/invoke';

// A row of a preview: the column names with their cells (the native previews write each row so).
type PreviewRow = Record<string, JsonValue>;
export type SourcePreview = Omit<CsvPreviewResult, 'rows'> & { rows: PreviewRow[] };
type DatabasePreview = Omit<DatabasePreviewResult, 'data'> & {
  data: (Omit<QueryResult, 'rows'> & { rows: PreviewRow[] }) | null;
};

const isRow = (v: JsonValue): v is PreviewRow => typeof v === 'object' && v !== null && !Array.isArray(v);

// The preview's rows, each a record of its columns; a row of another form fails the preview
// (with `prefix` before the failure's text, as the command's own failures).
function rowsOf(rows: JsonValue[], prefix: string): PreviewRow[] {
  if (!rows.every(isRow)) throw new Error(`${prefix}a row of the answer is not a record of its columns`);
  return rows;
}

const CSV_PREVIEW_FAILED = 'Failed to preview CSV data: ';
export const EXCEL_PREVIEW_FAILED = 'Failed to preview Excel data: ';
export const EXCEL_SHEETS_FAILED = 'Failed to get Excel sheets: ';
// What the native side puts before a workbook's reader's own words.
export const EXCEL_OPEN_FAILED = 'Failed to open Excel file: ';
const DATABASE_PREVIEW_FAILED = 'Failed to preview database data: ';

const withRows = (r: CsvPreviewResult, prefix: string): SourcePreview => ({ ...r, rows: rowsOf(r.rows, prefix) });

export interface CsvPreviewOptions {
  delimiter: string;
  hasHeaders: boolean;
  previewRows: number;
  dateLocale?: string;
  filter?: RowFilterInput | null;
  countRows?: boolean;
}

export interface CsvCountOptions {
  delimiter: string;
  hasHeaders: boolean;
  dateLocale?: string;
  filter?: RowFilterInput | null;
}

export interface ExcelPreviewOptions {
  sheetName?: string;
  sheetIndex?: number;
  hasHeaders: boolean;
  startRow?: number;
  endRow?: number;
  startColumn?: string;
  endColumn?: string;
  rangeOrigin?: 'a1' | 'usedRange';
  previewRows: number;
  filter?: RowFilterInput | null;
}

interface DatabasePreviewOptions {
  tableName?: string;
  query?: string;
  previewRows?: number;
  filter?: RowFilterInput | null;
  // The id under which cancelDatabasePreview stops this preview.
  previewId?: string;
}

interface DatabaseCountOptions {
  tableName?: string;
  query?: string;
  filter?: RowFilterInput | null;
}

export function validateCsvFile(filePath: string, delimiter?: string): Promise<FileValidationResult> {
  return invokeCommand('validate_csv_file', { filePath, delimiter }, { prefix: 'Failed to validate CSV file: ' });
}

export async function previewCsvData(filePath: string, o: CsvPreviewOptions): Promise<SourcePreview> {
  return withRows(
    await invokeCommand(
      'preview_csv_data',
      {
        filePath,
        delimiter: o.delimiter,
        hasHeaders: o.hasHeaders,
        previewRows: o.previewRows,
        dateLocale: o.dateLocale,
        filter: o.filter ?? null,
        countRows: o.countRows ?? false,
      },
      { prefix: CSV_PREVIEW_FAILED },
    ),
    CSV_PREVIEW_FAILED,
  );
}

// The failure passes through unchanged ("Row count cancelled" among them).
export function countCsvRows(countId: string, filePath: string, o: CsvCountOptions): Promise<RowCountResult> {
  return invokeCommand('count_csv_rows', {
    countId,
    filePath,
    delimiter: o.delimiter,
    hasHeaders: o.hasHeaders,
    dateLocale: o.dateLocale,
    filter: o.filter ?? null,
  });
}

export function getExcelSheets(filePath: string): Promise<string[]> {
  return invokeCommand('get_excel_sheets', { filePath }, { prefix: EXCEL_SHEETS_FAILED });
}

export async function previewExcelData(filePath: string, o: ExcelPreviewOptions): Promise<SourcePreview> {
  return withRows(
    await invokeCommand(
      'preview_excel_data',
      {
        filePath,
        sheetName: o.sheetName,
        sheetIndex: o.sheetIndex,
        hasHeaders: o.hasHeaders,
        startRow: o.startRow,
        endRow: o.endRow,
        startColumn: o.startColumn,
        endColumn: o.endColumn,
        rangeOrigin: o.rangeOrigin,
        previewRows: o.previewRows,
        filter: o.filter ?? null,
      },
      { prefix: EXCEL_PREVIEW_FAILED },
    ),
    EXCEL_PREVIEW_FAILED,
  );
}

export async function previewDatabaseData(
  config: DatabaseConfigInput,
  o: DatabasePreviewOptions = {},
): Promise<DatabasePreview> {
  const answer = await invokeCommand(
    'preview_database_data',
    {
      config,
      tableName: o.tableName,
      query: o.query,
      previewRows: o.previewRows || 100,
      filter: o.filter ?? null,
      previewId: o.previewId,
    },
    { prefix: DATABASE_PREVIEW_FAILED },
  );
  return {
    ...answer,
    data: answer.data && { ...answer.data, rows: rowsOf(answer.data.rows, DATABASE_PREVIEW_FAILED) },
  };
}

export function estimateDatabaseRows(config: DatabaseConfigInput, tableName: string): Promise<number | null> {
  return invokeCommand('estimate_database_rows', { config, tableName });
}

export function countDatabaseRows(
  countId: string,
  config: DatabaseConfigInput,
  o: DatabaseCountOptions = {},
): Promise<RowCountResult> {
  return invokeCommand('count_database_rows', {
    countId,
    config,
    tableName: o.tableName,
    query: o.query,
    filter: o.filter ?? null,
  });
}

export function cancelRowCount(countId: string): Promise<null> {
  return invokeCommand('cancel_row_count', { countId });
}

// Stops the database preview or table list running under `previewId` (on the server too); one
// that has ended already is not affected.
export function cancelDatabasePreview(previewId: string): Promise<null> {
  return invokeCommand('cancel_database_preview', { previewId });
}
