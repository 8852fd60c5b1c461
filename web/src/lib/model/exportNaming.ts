// Names and paths of an export run: output files per source or group (kept unique within a run),
// the archive's name, the full-path check of a source's file, the data set name that an
// archive's file name gives back, and the names the archive can carry. Pure functions; no React.

export type ExportFormat = 'csv' | 'ndjson';

// Every character outside A-Z, a-z and 0-9 becomes "_", then runs of "_" become one.
export const sanitizeFileName = (name: string) => name.replace(/[^A-Za-z0-9]/g, '_').replace(/_+/g, '_');

// The archive names the data set inside it (its "schema.json"), and takes only one plain name
// there: no "/", "\" or NUL, not "." or "..", not empty. The reason a name is refused, or null.
export function dataSetNameProblem(name: string): string | null {
  if (!name.trim()) return 'Enter a name for the data set.';
  if (name === '.' || name === '..')
    return `"${name}" cannot name a data set: the export archive needs a name of its own.`;
  const sign = /[/\\\0]/.exec(name)?.[0];
  if (sign)
    return `A data set name cannot contain "${sign === '\0' ? 'NUL' : sign}": the export archive needs one plain name.`;
  return null;
}

// Why a data set stored under such a name cannot be exported, said before anything runs.
export function exportNameProblem(name: string): string | null {
  const problem = dataSetNameProblem(name);
  return (
    problem &&
    `Data set "${name}" cannot be exported under this name. ${problem} Rename it with Edit Details on the data set page, then export again.`
  );
}

const separatorOf = (folder: string) => (folder.includes('\\') ? '\\' : '/');

export function generateOutputPath(name: string, folder: string, format: ExportFormat | undefined): string {
  return `${folder}${separatorOf(folder)}${sanitizeFileName(name)}.${format === 'csv' ? 'csv' : 'ndjson'}`;
}

// The output path of `name`, made unique among the paths `taken` in this run (compared without
// case, as Windows file systems do): a second "Ward A" becomes Ward_A_2, then Ward_A_3. The path
// is added to `taken`.
export function uniqueOutputPath(
  name: string,
  folder: string,
  format: ExportFormat | undefined,
  taken: Set<string>,
): string {
  let path = generateOutputPath(name, folder, format);
  for (let n = 2; taken.has(path.toLowerCase()); n++) path = generateOutputPath(`${name}_${n}`, folder, format);
  taken.add(path.toLowerCase());
  return path;
}

const two = (n: number) => String(n).padStart(2, '0');

// {folder}{sep}{name}_YYYY-MM-DD_HH-MM-SS.tgz, the moment in UTC.
export function generateArchivePath(folder: string, dataSetName: string, now: Date): string {
  const date = `${now.getUTCFullYear()}-${two(now.getUTCMonth() + 1)}-${two(now.getUTCDate())}`;
  const time = `${two(now.getUTCHours())}-${two(now.getUTCMinutes())}-${two(now.getUTCSeconds())}`;
  return `${folder}${separatorOf(folder)}${sanitizeFileName(dataSetName)}_${date}_${time}.tgz`;
}

// The data set name an archive's file name gives: the last path part without ".tgz" and without
// the "_YYYY-MM-DD_HH-MM-SS" suffix the export adds.
export function dataSetNameOfArchive(path: string): string {
  const file = path.split(/[/\\]/).pop() ?? '';
  return file.replace(/\.tgz$/, '').replace(/_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}$/, '');
}

// The last part of a path after "/" or "\".
export const fileNameOf = (path: string) => path.split(/[/\\]/).pop() ?? '';

// The trimmed full path of a source's file, or an error text that says how to fix it.
export function resolveFilePath(path: string | undefined, sourceName?: string): string {
  const trimmed = (path ?? '').trim();
  const named = sourceName ? ` for data source "${sourceName}"` : '';
  if (!trimmed)
    throw new Error(`No file path is configured${named}. Open the data source and choose the file to extract from.`);
  if (!/^([/\\]|[A-Za-z]:[/\\])/.test(trimmed))
    throw new Error(
      `The file path configured${named} is not a full path: "${trimmed}". Enter the full location of the file, for example C:\\data\\folder\\file.csv or \\\\server\\share\\folder\\file.csv.`,
    );
  return trimmed;
}

// The folder part of a path: everything before its last "/" or "\".
export const folderOf = (path: string) => path.slice(0, Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')));
