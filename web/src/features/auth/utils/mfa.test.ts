import { describe, expect, it } from 'vitest';
import { challengeKind, emailShown, maskEmail, maskResetName, phoneShown } from './mfa';

describe('how addresses and phones are shown', () => {
  it.each([
    ['jane.doe@nhs.net', 'j******e@nhs.net'],
    ['ab@x.org', 'a*@x.org'],
    ['a@x.org', 'a*@x.org'],
    ['abc@x.org', 'a*c@x.org'],
    ['no-at-sign', 'no-at-sign'],
    ['@x.org', '@x.org'],
    ['jane@', 'jane@'],
  ])('maskEmail(%s) is %s', (text, masked) => {
    expect(maskEmail(text)).toBe(masked);
  });

  it.each([
    [undefined, 'your email'],
    ['j***@x.org', 'j***@x.org'],
    ['ab@x.org', 'ab@x.org'],
    ['jane@x.org', 'j**e@x.org'],
  ])('emailShown(%s) is %s', (email, shown) => {
    expect(emailShown(email)).toBe(shown);
  });

  it.each([
    [undefined, 'your phone'],
    ['+*******1234', '+*******1234'],
    ['+447700900123', '***-***-0123'],
    ['123', '123'],
  ])('phoneShown(%s) is %s', (phone, shown) => {
    expect(phoneShown(phone)).toBe(shown);
  });

  it.each([
    ['analyst', 'an***st'],
    ['jane.doe@nhs.net', 'j***@nhs.net'],
  ])('maskResetName(%s) is %s', (name, masked) => {
    expect(maskResetName(name)).toBe(masked);
  });

  it.each([
    ['SMS_MFA', 'sms'],
    ['CONFIRM_SIGN_IN_WITH_SMS_CODE', 'sms'],
    ['EMAIL_MFA', 'email'],
    ['CONFIRM_SIGN_IN_WITH_EMAIL_CODE', 'email'],
    ['SOFTWARE_TOKEN_MFA', 'totp'],
    ['CONFIRM_SIGN_IN_WITH_TOTP_CODE', 'totp'],
    ['CONTINUE_SIGN_IN_WITH_MFA_SELECTION', 'other'],
  ])('challenge %s is %s', (type, kind) => {
    expect(challengeKind(type)).toBe(kind);
  });
});
