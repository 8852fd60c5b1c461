// The view models of the cards every source editor shows: the basic information (name, active)
// and the preview (its buttons, then its filter and column panel). Each card receives only what it
// shows. No React.

import type { ImportConfiguration } from '../../../lib/model/records';
import type { PreviewActionsProps } from '../components/PreviewActions';
import type { PreviewSectionProps } from '../components/PreviewSection';
import { filterColumnsOf } from './filterColumns';

export interface BasicsCard {
  name: string;
  isActive: boolean;
  onName: (v: string) => void;
  onActive: (v: boolean) => void;
}

export interface PreviewCard {
  actions: PreviewActionsProps;
  section: Omit<PreviewSectionProps, 'button'>;
}

export const basicsCard = (
  name: string,
  isActive: boolean,
  onName: (v: string) => void,
  onActive: (v: boolean) => void,
): BasicsCard => ({ name, isActive, onName, onActive });

// The preview card: its filter offers the preview's named `columns` (else those of the column
// settings `current`).
export const previewCard = (
  actions: PreviewActionsProps,
  columns: Parameters<typeof filterColumnsOf>[0],
  current: ImportConfiguration | null,
  section: Omit<PreviewSectionProps, 'button' | 'filterColumns'>,
): PreviewCard => ({ actions, section: { ...section, filterColumns: filterColumnsOf(columns, current) } });
