// Plain file commands every page may use: text and binary files chosen by the user, folder
// listings, and showing a file in the file manager. Each names its failures.

import { invokeCommand, type DirectoryEntry } from '../native/invoke';

export function writeTextFile(filePath: string, content: string): Promise<null> {
  return invokeCommand(
    'write_text_file',
    { filePath, content },
    {
      prefix: 'Failed to write text file: ',
      guard: 'File writing is only available in the desktop application',
    },
  );
}

export function readTextFile(filePath: string): Promise<string> {
  return invokeCommand(
    'read_text_file',
    { filePath },
    {
      prefix: 'Failed to read text file: ',
      guard: 'File reading is only available in the desktop application',
    },
  );
}

export function listDirectory(dirPath: string, extension?: string | null): Promise<DirectoryEntry[]> {
  return invokeCommand(
    'list_directory',
    { dirPath, extension: extension ?? null },
    {
      prefix: 'Failed to list directory: ',
      guard: 'Directory listing is only available in the desktop application',
    },
  );
}

// The failure passes through unchanged.
export function writeBinaryFile(filePath: string, dataBase64: string): Promise<null> {
  return invokeCommand('write_binary_file', { filePath, dataBase64 }, { noFailureLine: true });
}

// Opens the folder holding `path` (or the folder itself) in the file manager; the failure passes
// through unchanged. Callers skip it outside the desktop shell.
export function openInFileManager(path: string): Promise<null> {
  return invokeCommand('open_in_file_manager', { path }, { noFailureLine: true });
}
