// What every source editor edits besides its own settings: the name and whether the source is
// active (the basic information card), the column settings and the row filter. The draft of the
// whole source is reported as unsaved while it differs from the source given, and saved on the
// page's counter.

import { useState } from 'react';
import type { DataSource, ImportConfiguration } from '../../../lib/model/records';
import type { RowFilter } from '../../../lib/model/rowFilter';
import type { SourceEditorProps } from '../components/sourceEditorProps';
import { basicsCard, type PreviewState } from '../utils/editorCards';
import { useSaveTrigger } from './useSaveTrigger';
import { useUnsavedChanges } from './useUnsavedChanges';

export function useSourceFields(dataSource: DataSource) {
  const stored = dataSource.configuration;
  const [name, setName] = useState(dataSource.name);
  const [isActive, setActive] = useState(dataSource.isActive);
  const [importConfiguration, setImportConfiguration] = useState<ImportConfiguration | null>(
    stored.importConfiguration ?? null,
  );
  const [filter, setFilter] = useState<RowFilter | undefined>(stored.filter);
  return {
    name,
    setName,
    isActive,
    importConfiguration,
    filter,
    basics: basicsCard(name, isActive, setName, setActive),
    // What the preview card shows of these beside the columns read and what the panel configures.
    previewState: (columns: PreviewState['columns'], extraction: PreviewState['extraction']): PreviewState => ({
      columns,
      filter,
      setFilter,
      extraction,
      importConfiguration,
      setImportConfiguration,
      stored,
    }),
  };
}

// The source as the editor would save it now: its name, whether it is active, and its settings.
type SourceDraft<S extends DataSource> = Pick<S, 'name' | 'isActive' | 'configuration'>;

// Reports whether `draft` differs from the source given, and saves it (the source given, of its own
// kind, with the draft's fields) on the page's counter.
export function useSourceDraft<S extends DataSource>(
  { dataSource, onSave, saveTrigger, onUnsavedChange }: SourceEditorProps<S>,
  draft: SourceDraft<S>,
) {
  useUnsavedChanges(dataSource, draft, onUnsavedChange);
  useSaveTrigger(saveTrigger, () => onSave({ ...dataSource, ...draft, updatedAt: new Date() }));
}
