// The Mapping tab's rows: the group's canonical schema as the column editor's rows (typed from the
// reference source's columns), rebuilt when the set of canonical columns changes or the reference
// is read. Each edit is stored on the group at once; a reset rebuilds them from what is stored.

import { useEffect, useMemo, useState } from 'react';
import type { DataSet, DataSourceGroup, ImportColumn } from '../../../lib/model/records';
import { useDataSetEdits } from '../../../lib/stores/useDataSetStore';
import { canonicalToImportColumns, importColumnsToCanonical, seedCanonicalSchema } from '../utils/schema';
import type { ReferencePreview } from './useGroupAnalysis';

export function useMappingRows(dataSet: DataSet, group: DataSourceGroup, reference: ReferencePreview | null) {
  const { updateGroup } = useDataSetEdits(dataSet.id);
  const schema = group.canonicalSchema;
  const refColumns = useMemo(
    () => (reference?.preview?.columns ?? []).map((c) => ({ name: c.name, type: c.type || 'string' })),
    [reference],
  );
  const idsKey = schema.map((c) => c.id).join('|');
  const [rows, setRows] = useState<ImportColumn[]>(() => canonicalToImportColumns(schema, refColumns));
  // Rebuilt when the set of canonical columns changes (or the reference is read).
  useEffect(() => setRows(canonicalToImportColumns(group.canonicalSchema, refColumns)), [idsKey, refColumns]); // eslint-disable-line react-hooks/exhaustive-deps

  const store = (next: ImportColumn[]) => {
    setRows(next);
    updateGroup(group.id, { canonicalSchema: importColumnsToCanonical(next, group.canonicalSchema) });
  };
  const reset = () => setRows(canonicalToImportColumns(group.canonicalSchema, refColumns));
  // The schema seeded from the reference source's columns (and the settings it keeps for them),
  // which becomes the group's reference.
  const seed = (ref: ReferencePreview) =>
    updateGroup(group.id, {
      canonicalSchema: seedCanonicalSchema(
        refColumns,
        new Date(),
        ref.source.configuration?.importConfiguration?.columns,
      ),
      referenceSourceId: ref.source.id,
    });

  return { rows, refColumns, store, reset, seed };
}
