// The forms of the CSV and Excel source editors: their fields read from a stored configuration
// with the defaults, the configuration rebuilt from them on save, and the arguments of the preview
// and count commands. No React.

import type {
  CsvFileSettings,
  ExcelSheetSettings,
  ImportConfiguration,
  RangeOrigin,
  SourceSettings,
} from '../../../lib/model/records';
import type { CsvCountOptions, CsvPreviewOptions, ExcelPreviewOptions } from '../../preview/api/sourceCommands';
import { filterForCommand, type RowFilter } from '../../../lib/model/rowFilter';
import { counted } from '../../../lib/text/plural';

export const PREVIEW_ROWS = 10;

// The element under a custom query that says why it was not run.
export const QUERY_FAILURE_ID = 'query-failure';

export const DELIMITERS = [
  { value: ',', label: 'Comma (,)' },
  { value: ';', label: 'Semicolon (;)' },
  { value: '\t', label: 'Tab' },
  { value: '|', label: 'Pipe (|)' },
];

export function getDelimiterDisplayName(delimiter: string): string {
  switch (delimiter) {
    case ',':
      return 'Comma (,)';
    case ';':
      return 'Semicolon (;)';
    case '\t':
      return 'Tab';
    case '|':
      return 'Pipe (|)';
    default:
      return `Custom (${delimiter})`;
  }
}

export const DATE_LOCALES = [
  { value: 'uk', label: 'DD/MM/YYYY (UK / Ireland)' },
  { value: 'utc_iso', label: 'YYYY-MM-DD (ISO)' },
  { value: 'mdy', label: 'MM/DD/YYYY (US)' },
  { value: 'auto', label: 'Auto-detect' },
];

// What the CSV editor offers. The reader decodes UTF-8 (and UTF-16 by its byte-order mark) and
// takes every line, so encoding, skipped lines and the quote character are kept with a stored
// source but not offered.
export interface CsvForm {
  filePath: string;
  delimiter: string;
  hasHeader: boolean;
  dateLocale: string;
}

export function csvFormOf(c: CsvFileSettings): CsvForm {
  return {
    filePath: c.filePath ?? '',
    delimiter: c.delimiter || ',',
    hasHeader: c.hasHeader !== false,
    dateLocale: c.dateLocale || 'uk',
  };
}

interface Extras {
  importConfiguration?: ImportConfiguration | null;
  filter?: RowFilter | null;
}

function withExtras<T extends SourceSettings>(config: T, x: Extras): T {
  if (x.importConfiguration?.columns?.length) config.importConfiguration = x.importConfiguration;
  if (x.filter) config.filter = x.filter;
  return config;
}

export function csvConfiguration(f: CsvForm, stored: CsvFileSettings, x: Extras): CsvFileSettings {
  return withExtras(
    {
      filePath: f.filePath,
      delimiter: f.delimiter,
      hasHeader: f.hasHeader,
      encoding: stored.encoding || 'utf-8',
      skipLines: stored.skipLines ?? 0,
      quoteChar: stored.quoteChar || '"',
      escapeChar: stored.escapeChar || '"',
      dateLocale: f.dateLocale,
    },
    x,
  );
}

export const csvPreviewOptions = (f: CsvForm, filter: RowFilter | null | undefined): CsvPreviewOptions => ({
  delimiter: f.delimiter,
  hasHeaders: f.hasHeader,
  previewRows: PREVIEW_ROWS,
  dateLocale: f.dateLocale,
  filter: filterForCommand(filter),
  countRows: true,
});

export const csvCountOptions = (f: CsvForm, filter: RowFilter | null | undefined): CsvCountOptions => ({
  delimiter: f.delimiter,
  hasHeaders: f.hasHeader,
  dateLocale: f.dateLocale,
  filter: filterForCommand(filter),
});

export interface ExcelForm {
  filePath: string;
  sheetName: string;
  sheetIndex: number;
  hasHeader: boolean;
  startRow: number;
  endRow: string; // as typed
  startColumn: string;
  endColumn: string;
  rangeOrigin?: RangeOrigin;
}

export function excelFormOf(c: ExcelSheetSettings): ExcelForm {
  return {
    filePath: c.filePath ?? '',
    sheetName: c.sheetName ?? '',
    sheetIndex: c.sheetIndex ?? 0,
    hasHeader: c.hasHeader !== false,
    startRow: c.startRow || 1,
    endRow: c.endRow === undefined || c.endRow === null ? '' : String(c.endRow),
    startColumn: c.startColumn || 'A',
    endColumn: c.endColumn ?? '',
    rangeOrigin: c.rangeOrigin ?? (c.startRow === undefined ? 'a1' : undefined),
  };
}

// A typed whole number, or null when the text does not hold one.
export function wholeNumber(text: string): number | null {
  const t = text.trim();
  return /^\d+$/.test(t) ? Number.parseInt(t, 10) : null;
}

export const columnLetters = (text: string) => text.toUpperCase().replace(/[^A-Z]/g, '');

export function excelConfiguration(f: ExcelForm, x: Extras): ExcelSheetSettings {
  const config: ExcelSheetSettings = {
    filePath: f.filePath,
    sheetName: f.sheetName,
    sheetIndex: f.sheetIndex,
    hasHeader: f.hasHeader,
    startRow: f.startRow,
  };
  const end = wholeNumber(f.endRow);
  if (end !== null) config.endRow = end;
  config.startColumn = f.startColumn;
  if (f.endColumn) config.endColumn = f.endColumn;
  if (f.rangeOrigin) config.rangeOrigin = f.rangeOrigin;
  return withExtras(config, x);
}

export function excelPreviewOptions(f: ExcelForm, filter: RowFilter | null | undefined): ExcelPreviewOptions {
  const o: ExcelPreviewOptions = {
    sheetIndex: f.sheetIndex,
    hasHeaders: f.hasHeader,
    startRow: f.startRow,
    startColumn: f.startColumn,
    rangeOrigin: f.rangeOrigin,
    previewRows: PREVIEW_ROWS,
    filter: filterForCommand(filter),
  };
  if (f.sheetName) o.sheetName = f.sheetName;
  const end = wholeNumber(f.endRow);
  if (end !== null) o.endRow = end;
  if (f.endColumn) o.endColumn = f.endColumn;
  return o;
}

// The name a chosen file suggests: its base name without the last extension, plus " Import".
export function suggestedName(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? '';
  const dot = file.lastIndexOf('.');
  const base = dot > 0 ? file.slice(0, dot) : file;
  return base ? `${base} Import` : '';
}

// The source's name once the file at `path` is chosen in place of the one at `before`: a name the
// user gave stays; none, or the one the file before suggested, follows the file now chosen.
export function nameAfterChoosing(name: string, before: string, path: string): string {
  return !name || name === suggestedName(before) ? suggestedName(path) : name;
}

// What a save says of protected columns it saved without a pattern: what the export will do with
// them, and what the column table asks for.
export function savedWithoutPatternText(columns: string[]): string {
  const names = columns.map((c) => `"${c}"`).join(', ');
  const one = columns.length === 1;
  return (
    `Saved. ${one ? 'Column' : 'Columns'} ${names} ${one ? 'is' : 'are'} protected without a pattern: the export ` +
    `writes a token for each of ${one ? 'its' : 'their'} values, as the pattern "Token (irreversible ID)" does. ` +
    `Choose a pattern for ${one ? 'it' : 'each'} in the column table to say what ${one ? 'it holds' : 'they hold'}.`
  );
}

// What Load Sheets says of the sheets it found: "Found 1 sheet: Data", "Found 2 sheets: A, B".
export const foundSheetsText = (sheets: string[]) => `Found ${counted(sheets.length, 'sheet')}: ${sheets.join(', ')}`;

// What the editor says of a CSV file without a single line.
export const emptyFileText = (path: string) =>
  `${path} holds no data: not even a header line. Choose the file that holds the export you expected (or ask for it again), then preview it.`;
