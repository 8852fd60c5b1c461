// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  availableClientIds,
  chooseClient,
  clientIdFromGroup,
  decodeJwtClaims,
  groupForClient,
  groupsOfClaims,
  normaliseClientId,
} from './clients';

const b64url = (text: string) => Buffer.from(text, 'utf8').toString('base64url');
const token = (claims: object) => `${b64url('{"alg":"RS256"}')}.${b64url(JSON.stringify(claims))}.sig`;

afterEach(() => vi.restoreAllMocks());

describe('clients from groups', () => {
  it.each([
    ['Acme-Users', 'Acme'],
    ['acme-USERS', 'acme'],
    ['BetaUsers', 'Beta'],
    ['betausers', 'beta'],
    ['GammaUSERS', null],
    ['admins', null],
    ['Users', null],
    ['St-Mary-users', 'St-Mary'],
  ])('%s gives %s', (group, client) => {
    expect(clientIdFromGroup(group)).toBe(client);
  });

  it('sorts the clients by character code and ignores other groups', () => {
    expect(availableClientIds(['BetaUsers', 'admins', 'Acme-Users', 'acme-users'])).toEqual(['Acme', 'Beta', 'acme']);
  });

  it('keeps the first group of a client id', () => {
    expect(availableClientIds(['Acme-Users', 'AcmeUsers'])).toEqual(['Acme']);
    expect(groupForClient(['Acme-Users', 'AcmeUsers'], 'Acme')).toBe('Acme-Users');
  });

  it.each([
    [['Acme-Users', 'acme-users'], 'ACME', 'Acme-Users'],
    [['acme-users', 'Acme-Users'], 'ACME', 'acme-users'],
    [['Acme-Users'], null, 'Acme-Users'],
    [['Acme-Users', 'BetaUsers'], null, null],
    [['Acme-Users', 'BetaUsers'], 'beta', 'BetaUsers'],
    [['Acme-Users'], 'Gamma', null],
    [['admins'], 'Acme', null],
    [[], null, null],
  ])('groupForClient(%j, %s) is %s', (groups, chosen, group) => {
    expect(groupForClient(groups as string[], chosen as string | null)).toBe(group);
  });

  it.each([
    ['Acme-Users', 'acme'],
    ['BetaUsers', 'beta'],
    ['GAMMA', 'gamma'],
  ])('normaliseClientId(%s) is %s', (name, id) => {
    expect(normaliseClientId(name)).toBe(id);
  });

  it.each([
    [['Acme'], null, 'Acme'],
    [['Acme'], 'Other', 'Acme'],
    [['Acme', 'Beta'], 'Beta', 'Beta'],
    [['Acme', 'Beta'], 'Gone', null],
    [['Acme', 'Beta'], null, null],
    [[], 'Acme', null],
  ])('chooseClient(%j, %s) is %s', (available, stored, chosen) => {
    expect(chooseClient(available as string[], stored as string | null)).toBe(chosen);
  });
});

describe('identity token claims', () => {
  it('reads the groups of a token, with UTF-8 text intact', () => {
    const claims = decodeJwtClaims(token({ 'cognito:groups': ['Zürich-Users'], sub: 'u1' }));
    expect(groupsOfClaims(claims)).toEqual(['Zürich-Users']);
  });

  it('a token without groups has none', () => {
    expect(groupsOfClaims(decodeJwtClaims(token({ sub: 'u1' })))).toEqual([]);
  });

  it.each([['a.b'], ['a.b.c.d'], ['x.!!!.y'], [`x.${b64url('[1,2]')}.y`]])('%s gives no claims and logs', (bad) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(decodeJwtClaims(bad)).toBeNull();
    expect(error.mock.calls[0][0]).toBe('[ERROR] Failed to decode JWT:');
  });
});
