// Reading and writing the stored lists: JSON text whose date members become Date values again on
// reading, each data source read into its kind, and secrets removed on writing. No React.

import type { DataSet, DataSource, SqlConnection } from './records';
import { scrubSecrets } from './secrets';
import { isPlainObject, readSource, storedSource } from './storedSources';

const DATA_SET_DATES = new Set(['periodStart', 'periodEnd', 'createdAt', 'updatedAt', 'lastAnalyzedAt', 'analyzedAt']);
const CONNECTION_DATES = new Set(['lastTestedAt', 'createdAt', 'updatedAt']);

function parseList(text: string, dates: Set<string>, keepEmpty: boolean): unknown[] {
  const value: unknown = JSON.parse(text, (key, v) =>
    dates.has(key) && typeof v === 'string' && (keepEmpty || v !== '') ? new Date(v) : v,
  );
  if (!Array.isArray(value)) throw new Error('the stored value is not a list');
  return value;
}

// The sources of a stored data set, each read into its kind; an entry that is no record (which
// no page writes) is left out.
export function readSources(list: unknown): DataSource[] {
  return (Array.isArray(list) ? list : []).map(readSource).filter((s): s is DataSource => s !== null);
}

// A data set's own fields are taken as stored; its sources are read into their kinds.
export function parseDataSets(text: string): DataSet[] {
  return parseList(text, DATA_SET_DATES, true)
    .filter(isPlainObject)
    .map((ds) => ({ ...(ds as Omit<DataSet, 'dataSources'>), dataSources: readSources(ds.dataSources) }));
}

export const parseConnections = (text: string) => parseList(text, CONNECTION_DATES, false) as SqlConnection[];

// The data sets as stored: every source in its stored form, its settings without secrets.
// `changed` tells whether any secret had to be removed.
export function storedDataSets(list: DataSet[]): { stored: unknown[]; changed: boolean } {
  let changed = false;
  const stored = list.map((ds) => ({
    ...ds,
    dataSources: ds.dataSources.map((src) => {
      const out = storedSource(src);
      if (!isPlainObject(out.configuration)) return out;
      const clean = scrubSecrets(out.configuration);
      changed ||= clean.changed;
      return clean.changed ? { ...out, configuration: clean.stored } : out;
    }),
  }));
  return { stored, changed };
}

export function storedConnections(list: SqlConnection[]): { stored: SqlConnection[]; changed: boolean } {
  let changed = false;
  const stored = list.map((c) => {
    const clean = scrubSecrets(c);
    changed ||= clean.changed;
    // Every stored password is the empty text, also for a record that never had one.
    return { ...clean.stored, password: '' };
  });
  return { stored, changed };
}
