// The file and folder pickers every page may show: the shell's open dialog and the program's save
// dialog. Outside the desktop shell they answer nothing (or fail where the caller must know).

import { isDesktopShell } from '../desktopShell';
import { builtin } from '../native/core';
import { invokeCommand, type FileFilter } from '../native/invoke';
import { logger } from '../telemetry/logger';

type DialogFilter = FileFilter;

interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isChosen = (v: unknown): v is string | string[] | null =>
  v === null || isText(v) || (Array.isArray(v) && v.every(isText));

// The shell's open dialog: the chosen path (or paths), or null when the user chose nothing.
function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return builtin('plugin:dialog|open', { options }, isChosen);
}

const CSV_PICKER_FILTERS: DialogFilter[] = [
  { name: 'CSV Files', extensions: ['csv', 'txt'] },
  { name: 'All Files', extensions: ['*'] },
];

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const firstOf = (r: string | string[] | null) => (Array.isArray(r) ? (r[0] ?? null) : r);

// The path to save to, or null when the user cancelled (or outside the desktop shell).
export async function saveFileDialog(defaultPath: string, filters: DialogFilter[]): Promise<string | null> {
  if (!isDesktopShell()) {
    console.warn('Save file dialog not available in web environment');
    return null;
  }
  await sleep(100);
  try {
    return await invokeCommand('save_file_dialog', { defaultPath, filters }, { noFailureLine: true });
  } catch (error) {
    if (/IPC/.test(String(error))) {
      console.warn('Save file dialog not available in web environment');
      return null;
    }
    throw new Error('Failed to open save file dialog: ' + String(error));
  }
}

export async function openFileDialog(): Promise<string | null> {
  if (!isDesktopShell()) {
    console.warn('File dialog not available in web environment');
    return null;
  }
  try {
    return firstOf(await openDialog());
  } catch (error) {
    logger.debug('File dialog failed', error);
    return null;
  }
}

// The CSV source's picker: CSV and text files, or any file; titled with its action. The chosen
// path, or null when the user cancelled; fails when the dialog cannot be shown.
export async function openCsvFileDialog(): Promise<string | null> {
  if (!isDesktopShell()) throw new Error('File dialog not available in web environment');
  const r = await openDialog({ filters: CSV_PICKER_FILTERS, title: 'Open CSV File' });
  return (Array.isArray(r) ? r[0] : r) ?? null;
}

export async function openFilesDialog(): Promise<string[]> {
  if (!isDesktopShell()) {
    console.warn('File dialog not available in web environment');
    return [];
  }
  try {
    const r = await openDialog({ multiple: true });
    if (r === null || r === undefined) return [];
    return Array.isArray(r) ? r : [r];
  } catch (error) {
    logger.debug('File dialog failed', error);
    return [];
  }
}

// The open dialog with file-type filters: the chosen paths, or null when the user chose nothing.
// Fails when the dialog cannot be shown.
export async function pickFiles(multiple: boolean, filters: DialogFilter[]): Promise<string[] | null> {
  if (!isDesktopShell()) throw new Error('File dialog not available in web environment');
  const r = await openDialog({ multiple, filters });
  const list = r === null || r === undefined ? [] : Array.isArray(r) ? r : [r];
  return list.length ? list : null;
}

export async function openExcelFileDialog(): Promise<string | null> {
  if (!isDesktopShell()) {
    console.warn('Excel file dialog not available in web environment');
    return null;
  }
  try {
    return firstOf(
      await openDialog({ filters: [{ name: 'Excel Files', extensions: ['xlsx', 'xls'] }], title: 'Open Excel File' }),
    );
  } catch (error) {
    logger.debug('Excel file dialog failed', error);
    return null;
  }
}

export async function selectFolderDialog(defaultPath?: string): Promise<string | null> {
  if (!isDesktopShell()) {
    console.warn('Folder selection dialog not available in web environment');
    return null;
  }
  try {
    return firstOf(await openDialog({ directory: true, multiple: false, defaultPath }));
  } catch (error) {
    console.error('Folder selection dialog failed:', error);
    return null;
  }
}
