// The route pages written next to the root page by the build, each an entry page of one route
// ("[name]" is a literal folder name for a dynamic segment). Read by the build configuration too,
// so this module imports nothing.

export const STATIC_PAGE_PATHS = [
  '/auth/confirm-reset-password',
  '/auth/forgot-password',
  '/auth/login',
  '/auth/mfa-challenge',
  '/auth/new-password',
  '/tabulo',
  '/tabulo/csv-import',
  '/tabulo/dataset/[datasetId]',
  '/tabulo/dataset/[datasetId]/datasource/[datasourceId]',
  '/tabulo/dataset/[datasetId]/group/[groupId]',
  '/tabulo/decrypt',
  '/tabulo/test-onedrive',
  '/debug-auth',
  '/env-test',
  '/404',
] as const;

export type StaticPagePath = (typeof STATIC_PAGE_PATHS)[number];

export const NOT_FOUND_TITLE = '404: This page could not be found';
