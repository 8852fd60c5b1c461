// Writing a data set as a template into the shared folder: the file's path and text, whether a
// file of that name is already there (it may be a colleague's, so the page asks first), and the
// write itself.

import { messageOf } from '../../../lib/errors';
import { listDirectory, readTextFile, writeTextFile } from '../../../lib/platform/files';
import { getVersion } from '../../../lib/platform/version';
import type { DataSet, SqlConnection } from '../../../lib/model/records';
import {
  buildTemplate,
  newestFirst,
  parseTemplate,
  TEMPLATE_EXTENSION,
  templateFileName,
  templatePath,
  templateText,
  type TemplateListing,
} from '../utils/templates';

export interface PreparedTemplate {
  dataSet: DataSet;
  path: string;
  text: string;
  exists: boolean;
}

export async function prepareTemplate(
  folder: string,
  ds: DataSet,
  connections: SqlConnection[],
): Promise<PreparedTemplate> {
  const appVersion = await getVersion().catch(() => null);
  const text = templateText(buildTemplate(ds, connections, new Date(), appVersion));
  const fileName = templateFileName(ds);
  const listed = await listDirectory(folder, TEMPLATE_EXTENSION);
  // Shared folders on Windows servers ignore case: a name differing in case is the same file.
  const exists = listed.some((e) => String(e.name).toLowerCase() === fileName.toLowerCase());
  return { dataSet: ds, path: templatePath(folder, fileName), text, exists };
}

export const writeTemplate = (t: PreparedTemplate) => writeTextFile(t.path, t.text);

// The templates of the shared folder, newest first; a file that cannot be read or parsed is
// listed with its error.
export async function listTemplates(folder: string): Promise<TemplateListing[]> {
  const entries = await listDirectory(folder, TEMPLATE_EXTENSION);
  const read = await Promise.all(
    entries.map(async (entry): Promise<TemplateListing> => {
      try {
        const parsed = parseTemplate(await readTextFile(entry.path));
        return parsed.ok ? { ...entry, template: parsed.template } : { ...entry, error: parsed.error };
      } catch (error) {
        return { ...entry, error: messageOf(error) };
      }
    }),
  );
  return read.sort(newestFirst);
}
