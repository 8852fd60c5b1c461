// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { maskRoute, pageForRoute, parseRoute, readRawRoute } from './routes';

describe('raw route of the page address', () => {
  it.each([
    ['fragment wins over the route query', '#/tabulo/uploads', '?route=/tabulo/decrypt', '/tabulo/uploads'],
    ['empty fragment falls back to the route query', '', '?route=/tabulo/decrypt', '/tabulo/decrypt'],
    ['a bare "#" counts as empty', '#', '?route=/tabulo/decrypt', '/tabulo/decrypt'],
    ['neither gives the root', '', '', '/'],
  ])('%s', (_name, hash, search, expected) => {
    expect(readRawRoute({ hash, search })).toBe(expected);
  });
});

describe('parsing a route', () => {
  it.each([
    [
      'group route with a query',
      '/tabulo/dataset/ds-1/group/g-7?x=1',
      '/tabulo/dataset/ds-1/group/g-7',
      { datasetId: 'ds-1', groupId: 'g-7', x: '1' },
    ],
    [
      'data source route with the joining group',
      '/tabulo/dataset/ds-1/datasource/new?group=g-2',
      '/tabulo/dataset/ds-1/datasource/new',
      { datasetId: 'ds-1', datasourceId: 'new', group: 'g-2' },
    ],
    ['a trailing "dataset" sets no id', '/tabulo/dataset', '/tabulo/dataset', {}],
    [
      'a query parameter overwrites an id of the same name',
      '/tabulo/dataset/a?datasetId=b',
      '/tabulo/dataset/a',
      { datasetId: 'b' },
    ],
    [
      'the first occurrence of a word counts',
      '/tabulo/dataset/a/dataset/b',
      '/tabulo/dataset/a/dataset/b',
      { datasetId: 'a' },
    ],
    [
      'query values are decoded',
      '/auth/login?redirect=%2Ftabulo%2Fdecrypt',
      '/auth/login',
      { redirect: '/tabulo/decrypt' },
    ],
  ])('%s', (_name, raw, path, params) => {
    expect(parseRoute(raw)).toEqual({ path, params });
  });
});

describe('route masking for telemetry', () => {
  it.each([
    ['/tabulo/dataset/ds-1/group/g-7?x=1', '/tabulo/dataset/:datasetId/group/:groupId'],
    ['/tabulo/dataset/ds-1/datasource/src-9', '/tabulo/dataset/:datasetId/datasource/:datasourceId'],
    ['/tabulo/dataset', '/tabulo/dataset'],
    ['/tabulo/dataset/', '/tabulo/dataset/'],
    ['#/tabulo/decrypt#part', '/tabulo/decrypt'],
    ['?redirect=/x', '/'],
    ['', '/'],
    ['/auth/mfa-challenge?type=CONFIRM_SIGN_IN_WITH_TOTP_CODE', '/auth/mfa-challenge'],
  ])('%s is reported as %s', (route, masked) => {
    expect(maskRoute(route)).toBe(masked);
  });
});

describe('page of a route', () => {
  it.each([
    ['/', '', 'home'],
    ['', '', 'home'],
    ['/auth/login', '', 'login'],
    ['/auth/mfa-challenge', '', 'mfaChallenge'],
    ['/auth/forgot-password', '', 'forgotPassword'],
    ['/auth/confirm-reset-password', '', 'confirmResetPassword'],
    ['/auth/new-password', '', 'newPassword'],
    ['/debug-auth', '', 'debugAuth'],
    ['/env-test', '', 'envTest'],
    ['/tabulo', '', 'tabulo'],
    ['/tabulo/decrypt', '', 'decrypt'],
    ['/tabulo/connections', '', 'connections'],
    ['/tabulo/uploads', '', 'uploads'],
    ['/tabulo/', '', 'fallback'],
    ['/tabulo/dataset/ds-1', '', 'dataset'],
    ['/tabulo/dataset/ds-1/group/g-1', '', 'group'],
    ['/tabulo/dataset/ds-1/datasource/s-1', '', 'datasource'],
    ['/tabulo/dataset/ds-1/datasource/new', '', 'datasource'],
    // The address already shows the next route while the router still holds the previous one.
    ['/tabulo/dataset/ds-1', '#/tabulo/dataset/ds-1/group/g-1', 'group'],
    ['/somewhere', '', 'fallback'],
  ])('%s (hash %s) shows %s', (route, hash, page) => {
    expect(pageForRoute(route, hash)).toBe(page);
  });
});
