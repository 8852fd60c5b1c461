// Hash routes of the web app: the route paths, reading the raw route from the page address,
// parsing it into a path and parameters, masking identifiers for telemetry, and choosing the page
// that a route shows. Pure functions; no React.

export const ROUTES = {
  home: '/',
  login: '/auth/login',
  mfaChallenge: '/auth/mfa-challenge',
  forgotPassword: '/auth/forgot-password',
  confirmResetPassword: '/auth/confirm-reset-password',
  newPassword: '/auth/new-password',
  debugAuth: '/debug-auth',
  envTest: '/env-test',
  tabulo: '/tabulo',
  decrypt: '/tabulo/decrypt',
  connections: '/tabulo/connections',
  uploads: '/tabulo/uploads',
} as const;

export const datasetRoute = (datasetId: string) => `/tabulo/dataset/${datasetId}`;
export const groupRoute = (datasetId: string, groupId: string) => `${datasetRoute(datasetId)}/group/${groupId}`;
export const datasourceRoute = (datasetId: string, datasourceId: string) =>
  `${datasetRoute(datasetId)}/datasource/${datasourceId}`;

export type RouteParams = Record<string, string>;

interface ParsedRoute {
  path: string;
  params: RouteParams;
}

// The route of a page address: the fragment without "#"; when empty, the `route` query
// parameter; else "/".
export function readRawRoute(location: { hash: string; search: string }): string {
  const fragment = location.hash.startsWith('#') ? location.hash.slice(1) : location.hash;
  if (fragment) return fragment;
  const fromQuery = new URLSearchParams(location.search).get('route');
  return fromQuery || '/';
}

const ID_WORDS: Record<string, string> = { dataset: 'datasetId', datasource: 'datasourceId', group: 'groupId' };

export function parseRoute(raw: string): ParsedRoute {
  const q = raw.indexOf('?');
  const path = q < 0 ? raw : raw.slice(0, q);
  const query = q < 0 ? '' : raw.slice(q + 1);
  const params: RouteParams = {};
  const segments = path.split('/');
  segments.forEach((segment, i) => {
    const name = ID_WORDS[segment];
    const next = segments[i + 1];
    if (name && next && !(name in params)) params[name] = next;
  });
  for (const [k, v] of new URLSearchParams(query)) params[k] = v;
  return { path, params };
}

const MASKS: Record<string, string> = { dataset: ':datasetId', datasource: ':datasourceId', group: ':groupId' };

// The route as telemetry reports it: no query or fragment, identifiers replaced by their names.
export function maskRoute(route: string): string {
  let r = route.startsWith('#') ? route.slice(1) : route;
  const cut = r.search(/[?#]/);
  if (cut >= 0) r = r.slice(0, cut);
  if (!r) return '/';
  const segments = r.split('/');
  for (let i = 0; i < segments.length - 1; i++) {
    const mask = MASKS[segments[i]];
    if (mask && segments[i + 1]) {
      segments[i + 1] = mask;
      i++;
    }
  }
  return segments.join('/');
}

export type PageKey =
  | 'home'
  | 'login'
  | 'mfaChallenge'
  | 'forgotPassword'
  | 'confirmResetPassword'
  | 'newPassword'
  | 'debugAuth'
  | 'envTest'
  | 'tabulo'
  | 'decrypt'
  | 'connections'
  | 'uploads'
  | 'group'
  | 'datasource'
  | 'dataset'
  | 'fallback';

const EXACT: [string, PageKey][] = [
  ['/', 'home'],
  ['', 'home'],
  [ROUTES.login, 'login'],
  [ROUTES.mfaChallenge, 'mfaChallenge'],
  [ROUTES.forgotPassword, 'forgotPassword'],
  [ROUTES.confirmResetPassword, 'confirmResetPassword'],
  [ROUTES.newPassword, 'newPassword'],
  [ROUTES.debugAuth, 'debugAuth'],
  [ROUTES.envTest, 'envTest'],
  [ROUTES.tabulo, 'tabulo'],
  [ROUTES.decrypt, 'decrypt'],
  [ROUTES.connections, 'connections'],
  [ROUTES.uploads, 'uploads'],
];

// The page of a route (the router's path); `hash` is the page address's raw fragment, which
// recognises a data set route while the router still holds the previous one.
export function pageForRoute(route: string, hash: string): PageKey {
  for (const [path, page] of EXACT) if (route === path) return page;
  const datasetLike =
    route.startsWith('/tabulo/dataset/') ||
    hash.includes('/tabulo/dataset/') ||
    (route.includes('dataset') && route.includes('tabulo'));
  if (datasetLike) {
    if (route.includes('/group/') || hash.includes('/group/')) return 'group';
    if (route.includes('/datasource/') || hash.includes('/datasource/')) return 'datasource';
    return 'dataset';
  }
  return 'fallback';
}
