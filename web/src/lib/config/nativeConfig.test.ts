// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { buildIdentityConfig, readEmbeddedConfig } from './embeddedConfig';
import { detectConfigMismatch, differingIdentityFields, installedConfigInForce } from './nativeConfig';

const config = (userPoolId: string, userPoolClientId: string, region: string) => ({
  aws: { region, cognito: { userPoolId, userPoolClientId } },
});

describe('configuration mismatch', () => {
  it.each([
    [config('p', 'c', 'r'), config('p', 'c', 'r'), []],
    [config('p', 'c', 'r'), config('p2', 'c', 'r'), ['userPoolId']],
    [config('p', 'c', 'r'), config('p2', 'c2', 'r2'), ['userPoolId', 'userPoolClientId', 'region']],
    [config('p', 'c', 'r'), { aws: { region: 'r' } }, ['userPoolId', 'userPoolClientId']],
    [
      { ...config('p', 'c', 'r'), api: { uploadEndpoint: 'a' } },
      { ...config('p', 'c', 'r'), api: { uploadEndpoint: 'b' } },
      [],
    ],
  ])('%j against %j', (a, b, fields) => {
    expect(differingIdentityFields(a, b)).toEqual(fields);
  });

  it('outside the desktop shell there is nothing to compare', async () => {
    await expect(detectConfigMismatch()).resolves.toBeNull();
  });

  it('recognises the refusal to save while the installed copy is in force', () => {
    expect(
      installedConfigInForce(
        'Failed to save config: Cannot save the configuration: the installed configuration at "/opt/tabulo/config.json" is in force and would still be used instead of the saved one.',
      ),
    ).toBe(true);
    expect(installedConfigInForce('Failed to save config: Failed to write config file: disk full')).toBe(false);
  });
});

describe('identity client configuration', () => {
  it('defaults the sign-in identifiers and points at a configured endpoint', () => {
    const built = buildIdentityConfig({
      aws: {
        region: 'eu-west-2',
        cognito: { userPoolId: 'eu-west-2_A', userPoolClientId: 'c1', userPoolEndpoint: 'http://127.0.0.1:9' },
      },
    });
    expect(built.Auth).toMatchObject({ region: 'eu-west-2', userPoolId: 'eu-west-2_A', userPoolWebClientId: 'c1' });
    expect(built.Auth.Cognito).toEqual({
      userPoolId: 'eu-west-2_A',
      userPoolClientId: 'c1',
      region: 'eu-west-2',
      loginWith: { username: true, email: false, phone: false },
      userPoolEndpoint: 'http://127.0.0.1:9',
    });
    expect(buildIdentityConfig({ auth: { loginWith: { email: true } } }).app.loginWith).toEqual({
      username: true,
      email: true,
      phone: false,
    });
  });
});

describe('the embedded configuration read member by member', () => {
  it.each<[string, Record<string, unknown>, unknown]>([
    [
      'members of their kinds kept, unknown ones riding along',
      { aws: { region: 'r', cognito: { userPoolId: 'p', extra: 1 } }, other: [1] },
      { aws: { region: 'r', cognito: { userPoolId: 'p', extra: 1 } }, other: [1] },
    ],
    [
      'a member of another kind left out',
      { aws: { region: 7, cognito: 'x' }, financialYear: { startMonth: '4', startDay: 1 } },
      { aws: {}, financialYear: { startDay: 1 } },
    ],
    [
      'a part that is no record left out',
      { auth: [], api: null, telemetry: { enabled: 'yes', endpoint: '' } },
      { telemetry: { endpoint: '' } },
    ],
  ])('%s', (_name, value, read) => {
    expect(readEmbeddedConfig(value)).toEqual(read);
  });

  it('keeps the default sign-in identifiers for a flag of another kind', () => {
    expect(
      buildIdentityConfig(readEmbeddedConfig({ auth: { loginWith: { email: 'true', phone: true } } })).app.loginWith,
    ).toEqual({ username: true, email: false, phone: true });
  });
});
