// The view models of the cards every source editor shows: the basic information (name, active)
// and the preview (its buttons, then its filter and column panel). Each card receives only what it
// shows. No React.

import type { ImportConfiguration } from '../../../lib/model/records';
import type { RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import type { PreviewActionsProps } from '../components/PreviewActions';
import type { PreviewSectionProps } from '../components/PreviewSection';
import { filterColumnsOf } from './filterColumns';

interface BasicsCard {
  name: string;
  isActive: boolean;
  onName: (v: string) => void;
  onActive: (v: boolean) => void;
}

interface PreviewCard {
  actions: PreviewActionsProps;
  section: Omit<PreviewSectionProps, 'button'>;
}

export const basicsCard = (
  name: string,
  isActive: boolean,
  onName: (v: string) => void,
  onActive: (v: boolean) => void,
): BasicsCard => ({ name, isActive, onName, onActive });

// What a source editor holds of its preview: the columns read (its filter offers every one of them,
// else those of the column settings), the row filter, what the column panel configures, and the
// column settings as edited and as the source holds them.
export interface PreviewState {
  columns: Parameters<typeof filterColumnsOf>[0];
  filter: RowFilter | undefined;
  setFilter: (filter: RowFilter) => void;
  extraction: ExtractionResult | null;
  importConfiguration: ImportConfiguration | null;
  setImportConfiguration: (configuration: ImportConfiguration) => void;
  stored: { importConfiguration?: ImportConfiguration };
}

export const previewCard = (
  actions: PreviewActionsProps,
  s: PreviewState,
  extra: Pick<PreviewSectionProps, 'before' | 'emptyText'> = {},
): PreviewCard => ({
  actions,
  section: {
    filterColumns: filterColumnsOf(s.columns, s.importConfiguration),
    filter: s.filter,
    onFilter: s.setFilter,
    extraction: s.extraction,
    importConfiguration: s.stored.importConfiguration,
    onImportConfiguration: s.setImportConfiguration,
    ...extra,
  },
});
