// The page of the router's current route ("fallback" for an unknown one, which is logged).

import { logger } from '../../lib/telemetry/logger';
import { pageForRoute } from '../../lib/router/routes';
import { useSpaRouter } from '../../lib/router/SpaRouter';

export function useRoutePage() {
  const { currentRoute, isMounted } = useSpaRouter();
  const key = isMounted ? pageForRoute(currentRoute, window.location.hash) : 'fallback';
  if (isMounted && key === 'fallback')
    logger.debug('SpaRouter: no route match, falling back to home page', currentRoute);
  return { currentRoute, isMounted, key };
}
