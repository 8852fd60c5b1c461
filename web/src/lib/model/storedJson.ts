// Reading and writing the stored lists: JSON text whose date members become Date values again on
// reading, and whose secrets are removed on writing. No React.

import type { DataSet, SqlConnection } from './records';
import { scrubSecrets } from './secrets';

const DATA_SET_DATES = new Set(['periodStart', 'periodEnd', 'createdAt', 'updatedAt', 'lastAnalyzedAt', 'analyzedAt']);
const CONNECTION_DATES = new Set(['lastTestedAt', 'createdAt', 'updatedAt']);

function parseList<T>(text: string, dates: Set<string>, keepEmpty: boolean): T[] {
  const value: unknown = JSON.parse(text, (key, v) =>
    dates.has(key) && typeof v === 'string' && (keepEmpty || v !== '') ? new Date(v) : v,
  );
  if (!Array.isArray(value)) throw new Error('the stored value is not a list');
  return value as T[];
}

export const parseDataSets = (text: string) => parseList<DataSet>(text, DATA_SET_DATES, true);
export const parseConnections = (text: string) => parseList<SqlConnection>(text, CONNECTION_DATES, false);

// The data sets as stored: every source configuration without its secrets. `changed` tells
// whether any secret had to be removed.
export function storedDataSets(list: DataSet[]): { stored: DataSet[]; changed: boolean } {
  let changed = false;
  const stored = list.map((ds) => ({
    ...ds,
    dataSources: ds.dataSources.map((src) => {
      const clean = scrubSecrets(src.configuration ?? {});
      changed ||= clean.changed;
      return clean.changed ? { ...src, configuration: clean.stored } : src;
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
