// What every source editor is given.

import type { DataSource } from '../../../lib/model/records';

export interface SourceEditorProps<S extends DataSource = DataSource> {
  dataSource: S;
  onSave: (source: DataSource) => Promise<void>;
  saveTrigger: number;
  // Told whether what the editor would save differs from the source it was given.
  onUnsavedChange?: (unsaved: boolean) => void;
}
