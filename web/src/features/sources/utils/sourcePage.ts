// The data source page's titles, from what it shows: a source (or none), the database wizard, or
// the choice of a new source's kind. No React.

import type { DataSource } from '../../../lib/model/records';
import { sourceTypeName } from '../../../lib/model/storedSources';

interface SourcePageTitles {
  // The window's title.
  pageTitle: string;
  // The heading and the line under it.
  title: string;
  subtitle?: string;
}

export function sourcePageTitles(source: DataSource | null, wizard: boolean, choosing: boolean): SourcePageTitles {
  const pageTitle =
    source?.name ||
    (wizard ? 'New database sources' : source || choosing ? 'New data source' : 'Data source not found');
  if (wizard) return { pageTitle, title: 'Create Database Data Sources', subtitle: 'Multi-step wizard' };
  const typeText = source ? sourceTypeName(source) : '';
  const title =
    choosing && !source
      ? 'Create Data Source'
      : !source?.id
        ? `Create ${typeText} Data Source`
        : source.name || 'Edit Data Source';
  return { pageTitle, title, subtitle: source ? `Type: ${typeText}` : undefined };
}
