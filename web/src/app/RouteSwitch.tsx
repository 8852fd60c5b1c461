// Turns the router's current route into a page; an unknown route shows the home page.

import { CenteredSpinner } from '../components/CenteredSpinner';
import { logger } from '../lib/telemetry/logger';
import { pageForRoute } from '../lib/router/routes';
import { useSpaRouter } from '../lib/router/SpaRouter';
import { PAGES } from './pages';

export function RouteSwitch() {
  const { currentRoute, isMounted } = useSpaRouter();
  if (!isMounted) return <CenteredSpinner text="Loading application..." fullScreen />;
  const key = pageForRoute(currentRoute, window.location.hash);
  if (key === 'fallback') {
    logger.debug('SpaRouter: no route match, falling back to home page', currentRoute);
    return <PAGES.home />;
  }
  const Page = PAGES[key];
  // The main extract area is built afresh on every route change.
  return key === 'tabulo' ? <Page key={currentRoute} /> : <Page />;
}
