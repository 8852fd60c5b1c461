// The shared templates' folder, as this user chose it (kept in local storage).

import { readItem, removeItem, writeItem } from '../../../lib/storage';

const TEMPLATE_FOLDER_KEY = 'sharedTemplateFolder';

export function getTemplateFolder(): string | null {
  const text = readItem('local', TEMPLATE_FOLDER_KEY);
  return text ? text : null;
}

export function setTemplateFolder(folder: string | null): void {
  if (folder) writeItem('local', TEMPLATE_FOLDER_KEY, folder);
  else removeItem('local', TEMPLATE_FOLDER_KEY);
}
