// The hash router: holds the current route and its parameters, follows changes of the page
// address's fragment, offers `navigate`, and reports every new route to telemetry with its
// identifiers masked. Navigation asked for before the router has mounted waits until it has.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { emitTelemetry } from '../telemetry/client';
import { maskRoute, parseRoute, readRawRoute, type RouteParams } from './routes';

export interface SpaRouter {
  currentRoute: string;
  params: RouteParams;
  isMounted: boolean;
  navigate: (route: string) => void;
}

const RouterContext = createContext<SpaRouter | null>(null);

const currentFragment = () => window.location.hash.replace(/^#/, '');

export function SpaRouterProvider({ children }: { children: ReactNode }) {
  const [currentRoute, setCurrentRoute] = useState('/');
  const [params, setParams] = useState<RouteParams>({});
  const [isMounted, setIsMounted] = useState(false);
  const mounted = useRef(false);
  const pending = useRef<string | null>(null);
  // How many times the fragment has changed: a navigation whose own change was seen is not
  // repeated.
  const changes = useRef(0);
  const lastReported = useRef<string | null>(null);

  const apply = useCallback((raw: string) => {
    const parsed = parseRoute(raw);
    setCurrentRoute(parsed.path);
    setParams(parsed.params);
  }, []);

  useEffect(() => {
    mounted.current = true;
    setIsMounted(true);
    const raw = readRawRoute(window.location);
    apply(raw);
    // A data set page opened directly is applied once more, after its first render.
    const again = raw.includes('/tabulo/dataset/')
      ? window.setTimeout(() => apply(readRawRoute(window.location)), 10)
      : 0;
    if (pending.current !== null) {
      window.location.hash = pending.current;
      pending.current = null;
    }
    const onHashChange = () => {
      changes.current++;
      apply(readRawRoute(window.location));
    };
    window.addEventListener('hashchange', onHashChange);
    return () => {
      mounted.current = false;
      window.clearTimeout(again);
      window.removeEventListener('hashchange', onHashChange);
    };
  }, [apply]);

  const navigate = useCallback(
    (route: string) => {
      if (!mounted.current) {
        pending.current = route;
        return;
      }
      const left = currentFragment();
      const seen = changes.current;
      window.location.hash = route;
      apply(route);
      // Set the address again only when it did not change at all: a later navigation, back to
      // where this one left too, is never undone.
      window.setTimeout(() => {
        if (currentFragment() === left && left !== route && changes.current === seen) window.location.hash = route;
        apply(currentFragment());
      }, 100);
    },
    [apply],
  );

  useEffect(() => {
    if (!isMounted || currentRoute === lastReported.current) return;
    lastReported.current = currentRoute;
    emitTelemetry('info', 'route_changed', { route: maskRoute(currentRoute) });
  }, [isMounted, currentRoute]);

  const value = useMemo(
    () => ({ currentRoute, params, isMounted, navigate }),
    [currentRoute, params, isMounted, navigate],
  );
  return (
    <RouterContext.Provider value={value}>
      <div data-spa-router="true">{children}</div>
    </RouterContext.Provider>
  );
}

export function useSpaRouter(): SpaRouter {
  const router = useContext(RouterContext);
  if (!router) throw new Error('useSpaRouter must be used within SpaRouterProvider');
  return router;
}
