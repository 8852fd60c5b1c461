// @vitest-environment node
// The identity client and the session helpers against the user-pool stand-in: the real client
// library speaking to a loopback server.
import { createRequire } from 'node:module';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildIdentityConfig } from '../config/embeddedConfig';
import { decodeJwtClaims } from './clients';
import {
  answerChallenge,
  configureIdentityClient,
  currentUser,
  signInWithPassword,
  signOutEverywhere,
} from './identityClient';
import { until } from '../../testing/waits';
import { getAvailableClientIds, getIdToken } from './session';

const require = createRequire(import.meta.url);
const { startUserPool } = require('../../../../tests/support/user_pool/server.cjs');
const { totpCode } = require('../../../../tests/support/user_pool/totp.cjs');

const SECRET = 'JBSWY3DPEHPK3PXP';
let pool: {
  url: string;
  poolId: string;
  clientId: string;
  calls: string[];
  close: () => Promise<void>;
  failNext: (action: string, name: string, message: string) => void;
};

beforeAll(async () => {
  pool = await startUserPool({
    tokenLifetimeSeconds: 2,
    users: [
      {
        username: 'ann',
        password: 'Secret-123',
        groups: ['BetaUsers', 'admins', 'Acme-Users'],
        mfa: 'totp',
        totpSecret: SECRET,
      },
      { username: 'bob', password: 'Secret-123', groups: ['Acme-Users'] },
    ],
  });
  configureIdentityClient(
    buildIdentityConfig({
      aws: {
        region: 'eu-west-2',
        cognito: { userPoolId: pool.poolId, userPoolClientId: pool.clientId, userPoolEndpoint: pool.url },
      },
    }),
  );
});
afterAll(() => pool.close());

describe('signing in against the user pool', () => {
  it('refuses a wrong password by its name', async () => {
    await expect(signInWithPassword('ann', 'wrong')).rejects.toMatchObject({ name: 'NotAuthorizedException' });
    await expect(signInWithPassword('nobody', 'x')).rejects.toMatchObject({ name: 'UserNotFoundException' });
  });

  it('asks for the authenticator code, then gives the clients of the token', async () => {
    const first = await signInWithPassword('ann', 'Secret-123');
    expect(first).toEqual({ isSignedIn: false, nextStep: { signInStep: 'CONFIRM_SIGN_IN_WITH_TOTP_CODE' } });
    await expect(answerChallenge('000000' === totpCode(SECRET) ? '111111' : '000000')).rejects.toMatchObject({
      name: 'CodeMismatchException',
    });
    const done = await answerChallenge(totpCode(SECRET));
    expect(done.isSignedIn).toBe(true);
    expect((await currentUser()).username).toBe('ann');
    expect(await getAvailableClientIds()).toEqual(['Acme', 'Beta']);
  });

  it('renews an expired identity token from the refresh token', async () => {
    // The sign-in's tokens (issued before this test began) live two seconds by the clock.
    const expired = Date.now() + 2000;
    await until(() => Date.now() > expired, "the sign-in's tokens to expire");
    const before = pool.calls.length;
    const token = await getIdToken();
    expect(pool.calls.slice(before)).toContain('GetTokensFromRefreshToken');
    const claims = decodeJwtClaims(token!)!;
    expect(claims['cognito:username']).toBe('ann');
    // A token issued since, not the expired one.
    expect(claims.iat as number).toBeGreaterThanOrEqual(Math.floor(expired / 1000));
    expect(claims.exp as number).toBeGreaterThan(claims.iat as number);
  });

  it('signs out everywhere: no token afterwards', async () => {
    await signOutEverywhere();
    expect(pool.calls).toContain('GlobalSignOut');
    expect(await getIdToken()).toBeNull();
    await expect(currentUser()).rejects.toMatchObject({ name: 'UserUnAuthenticatedException' });
  });

  it('a service failure reaches the caller by its name', async () => {
    pool.failNext('InitiateAuth', 'InvalidParameterException', 'Missing required parameter USERNAME');
    await expect(signInWithPassword('bob', 'Secret-123')).rejects.toMatchObject({ name: 'InvalidParameterException' });
    expect((await signInWithPassword('bob', 'Secret-123')).isSignedIn).toBe(true);
    expect(await getAvailableClientIds()).toEqual(['Acme']);
  });
});
