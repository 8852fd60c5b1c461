import { describe, expect, it } from 'vitest';
import { authEntries, clearAuthEntries } from './authStorage';
import { HIDDEN, maskSecrets } from './maskSecrets';
import { mfaStatusLines } from './mfaStatus';

const TOKEN = 'eyJraWQiOiJhYmMiLCJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl';

function storageWith(entries: Record<string, string>): Storage {
  localStorage.clear();
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  return localStorage;
}

describe('sign-in storage entries', () => {
  const base = 'CognitoIdentityServiceProvider.client1';
  const entries = {
    [`${base}.ann.idToken`]: TOKEN,
    [`${base}.ann.refreshToken`]: 'refresh-secret',
    [`${base}.LastAuthUser`]: 'ann',
    [`${base}.ann.clockDrift`]: '',
    'amplify-signin-with-hostedUI': 'false',
    shareLogsWithKestrow: 'true',
    dismissedUpdateVersion: '2.26.0',
  };

  it('lists names and presence of the identity entries only, never a value', () => {
    const listed = authEntries(storageWith(entries));
    expect(listed).toEqual([
      { name: 'amplify-signin-with-hostedUI', present: true },
      { name: `${base}.ann.clockDrift`, present: false },
      { name: `${base}.ann.idToken`, present: true },
      { name: `${base}.ann.refreshToken`, present: true },
      { name: `${base}.LastAuthUser`, present: true },
    ]);
    expect(JSON.stringify(listed)).not.toContain(TOKEN);
    expect(JSON.stringify(listed)).not.toContain('refresh-secret');
  });

  it('clears the identity entries and keeps the others', () => {
    const storage = storageWith(entries);
    expect(clearAuthEntries(storage)).toBe(5);
    expect(Object.keys(localStorage).sort()).toEqual(['dismissedUpdateVersion', 'shareLogsWithKestrow']);
    expect(clearAuthEntries(storage)).toBe(0);
    expect(authEntries(null)).toEqual([]);
  });
});

describe('secrets in a shown configuration', () => {
  it('hides signing keys and passwords at any depth, keeps everything else and empty secrets', () => {
    const config = {
      aws: {
        region: 'eu-west-2',
        cognito: { userPoolId: 'eu-west-2_X', userPoolClientId: 'abc' },
        kms: { keyPurpose: 'DataEncryption' },
      },
      api: { kmsEndpoint: 'https://k', uploadEndpoint: 'https://u' },
      telemetry: { enabled: true, endpoint: 'https://t', hmacKey: 'a'.repeat(64) },
      proxies: [{ url: 'http://p', password: 'pw' }],
      signingKey: 'k',
      clientSecret: 's',
      token: '',
    };
    expect(maskSecrets(config)).toEqual({
      ...config,
      telemetry: { enabled: true, endpoint: 'https://t', hmacKey: HIDDEN },
      proxies: [{ url: 'http://p', password: HIDDEN }],
      signingKey: HIDDEN,
      clientSecret: HIDDEN,
      token: '',
    });
    expect(config.telemetry.hmacKey).toBe('a'.repeat(64));
  });
});

describe('the MFA status shown on the page', () => {
  it('shows the three flags and the attribute names, never the values', () => {
    const lines = mfaStatusLines({
      email: 'clerk@example.org',
      email_verified: 'true',
      phone_number_verified: 'false',
      sub: 'abc',
    });
    expect(lines.map((l) => `${l.label} ${l.value}`)).toEqual([
      'MFA enabled: not set',
      'Phone verified: ❌ No',
      'Email verified: ✅ Yes',
      'Attributes held: email, email_verified, phone_number_verified, sub',
    ]);
    expect(JSON.stringify(lines)).not.toContain('clerk@example.org');
  });
});
