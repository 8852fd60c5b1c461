// The trail of the current route: Home, then one item per route segment (data set and data source
// identifiers skipped); every item but the last goes to its route. Long trails on narrow windows
// keep the first and the last two items.

import ChevronRight from '@mui/icons-material/ChevronRight';
import { Breadcrumbs as Trail, Link, Typography, useMediaQuery, useTheme } from '@mui/material';
import { useSpaRouter } from '../lib/router/SpaRouter';

const LABELS: Record<string, string> = {
  tabulo: 'Tabulo',
  dataset: 'Dataset',
  datasource: 'Data Source',
  connections: 'SQL Connections',
  uploads: 'Uploads',
  decrypt: 'Decrypt',
};

interface Crumb {
  label: string;
  route: string;
}

// The items of a route: Home, then each segment up to and including it.
export function crumbsOf(route: string, params: Record<string, string>): Crumb[] {
  if (route === '/' || route === '') return [];
  const skip = new Set([params.datasetId, params.datasourceId].filter(Boolean));
  const crumbs: Crumb[] = [{ label: 'Home', route: '/' }];
  const segments = route.split('/').filter(Boolean);
  segments.forEach((segment, i) => {
    if (skip.has(segment)) return;
    crumbs.push({ label: LABELS[segment] ?? segment, route: '/' + segments.slice(0, i + 1).join('/') });
  });
  return crumbs;
}

export function Breadcrumbs() {
  const { currentRoute, params } = useSpaRouter();
  const narrow = useMediaQuery(useTheme().breakpoints.down('sm'));
  const crumbs = crumbsOf(currentRoute, params);
  if (crumbs.length === 0) return null;
  const shown: (Crumb | null)[] = narrow && crumbs.length > 3 ? [crumbs[0], null, ...crumbs.slice(-2)] : crumbs;
  const cut = {
    maxWidth: narrow ? 150 : 200,
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
  } as const;
  return (
    <Trail
      separator={<ChevronRight sx={{ fontSize: 18 }} />}
      aria-label="Breadcrumb"
      sx={{ mb: 2 }}
      data-testid="breadcrumbs"
    >
      {shown.map((c, i) => {
        if (!c) return <Typography key="more">...</Typography>;
        if (i === shown.length - 1)
          return (
            <Typography key={c.route} color="text.primary" sx={{ ...cut, fontWeight: 600 }} aria-current="page">
              {c.label}
            </Typography>
          );
        return (
          <Link
            key={c.route}
            component="button"
            underline="hover"
            color="inherit"
            onClick={() => (window.location.hash = c.route)}
            sx={{ ...cut, fontSize: 'inherit' }}
          >
            {c.label}
          </Link>
        );
      })}
    </Trail>
  );
}
