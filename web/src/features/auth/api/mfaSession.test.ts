import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearMfaContext, readChallengeType, readMfaContext, storeChallengeType, storeMfaContext } from './mfaSession';

afterEach(() => {
  sessionStorage.clear();
  vi.restoreAllMocks();
});

describe('the sign-in carried in session storage', () => {
  it('keeps the challenge and its context until cleared', () => {
    storeChallengeType('CONFIRM_SIGN_IN_WITH_TOTP_CODE');
    storeMfaContext({ email: 'j**e@x.org', appName: 'Google Authenticator' });
    expect(readChallengeType()).toBe('CONFIRM_SIGN_IN_WITH_TOTP_CODE');
    expect(readMfaContext()).toEqual({ email: 'j**e@x.org', phoneNumber: undefined, appName: 'Google Authenticator' });
    clearMfaContext();
    expect(readChallengeType()).toBeNull();
    expect(readMfaContext()).toEqual({ appName: 'Google Authenticator' });
  });

  it('an unreadable context is empty, with a warning', () => {
    sessionStorage.setItem('mfa-user-attributes', '{not json');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(readMfaContext()).toEqual({ appName: 'Google Authenticator' });
    expect(warn.mock.calls[0][0]).toBe('[WARN] Failed to retrieve MFA context:');
  });
});
