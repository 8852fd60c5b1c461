// The page component each entry page binds: the root page shows the route switch, every route
// page its own page. Route pages wait until the router has read the route from the address.

import type { ComponentType } from 'react';
import { CenteredSpinner } from '../components/CenteredSpinner';
import { NotFoundPage } from '../components/NotFoundPage';
import { CsvImportPage } from '../features/csvImport/components/CsvImportPage';
import { CloudFileTestPage } from '../features/diagnostics/components/CloudFileTestPage';
import { useSpaRouter } from '../lib/router/SpaRouter';
import { PAGES } from './pages';
import { RouteSwitch } from './RouteSwitch';
import type { StaticPagePath } from './staticPagePaths';

function whenRouted(Page: ComponentType, keyedByRoute = false): ComponentType {
  return function Routed() {
    const { isMounted, currentRoute } = useSpaRouter();
    if (!isMounted) return <CenteredSpinner text="Loading application..." fullScreen />;
    return keyedByRoute ? <Page key={currentRoute} /> : <Page />;
  };
}

const STATIC_PAGES: Record<StaticPagePath, ComponentType> = {
  '/auth/confirm-reset-password': whenRouted(PAGES.confirmResetPassword),
  '/auth/forgot-password': whenRouted(PAGES.forgotPassword),
  '/auth/login': whenRouted(PAGES.login),
  '/auth/mfa-challenge': whenRouted(PAGES.mfaChallenge),
  '/auth/new-password': whenRouted(PAGES.newPassword),
  '/tabulo': whenRouted(PAGES.tabulo, true),
  '/tabulo/csv-import': whenRouted(CsvImportPage),
  '/tabulo/dataset/[datasetId]': whenRouted(PAGES.dataset),
  '/tabulo/dataset/[datasetId]/datasource/[datasourceId]': whenRouted(PAGES.datasource),
  '/tabulo/dataset/[datasetId]/group/[groupId]': whenRouted(PAGES.group),
  '/tabulo/decrypt': whenRouted(PAGES.decrypt),
  '/tabulo/test-onedrive': whenRouted(CloudFileTestPage),
  '/debug-auth': whenRouted(PAGES.debugAuth),
  '/env-test': whenRouted(PAGES.envTest),
  '/404': NotFoundPage,
};

// The page of an entry page's `data-page` mark; the root page has none.
export function pageOfEntry(mark: string | undefined): ComponentType {
  if (mark && mark in STATIC_PAGES) return STATIC_PAGES[mark as StaticPagePath];
  return RouteSwitch;
}
