// Writing a data set as a template into the shared folder: the file's path and text, whether a
// file of that name is already there (it may be a colleague's, so the page asks first), and the
// write itself.

import { DesktopBridge } from '../../../lib/desktop/bridge';
import { getVersion } from '../../../lib/desktop/core';
import type { DataSet, SqlConnection } from '../../../lib/model/records';
import { buildTemplate, TEMPLATE_EXTENSION, templateFileName, templatePath, templateText } from '../utils/templates';

export interface PreparedTemplate {
  dataSet: DataSet;
  path: string;
  text: string;
  exists: boolean;
}

export async function prepareTemplate(folder: string, ds: DataSet, connections: SqlConnection[]): Promise<PreparedTemplate> {
  const appVersion = await getVersion().catch(() => null);
  const text = templateText(buildTemplate(ds, connections, new Date(), appVersion));
  const fileName = templateFileName(ds);
  const listed = (await DesktopBridge.listDirectory(folder, TEMPLATE_EXTENSION)) as { name?: unknown }[];
  // Shared folders on Windows servers ignore case: a name differing in case is the same file.
  const exists = listed.some((e) => String(e.name).toLowerCase() === fileName.toLowerCase());
  return { dataSet: ds, path: templatePath(folder, fileName), text, exists };
}

export const writeTemplate = (t: PreparedTemplate) => DesktopBridge.writeTextFile(t.path, t.text);
