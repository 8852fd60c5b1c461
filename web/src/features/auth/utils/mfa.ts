// The second-factor step: challenge kinds, how the phone and address are shown, and the context
// a sign-in carries from page to page (api/mfaSession.ts keeps it). No React.

export type ChallengeKind = 'sms' | 'email' | 'totp' | 'other';

export function challengeKind(type: string): ChallengeKind {
  switch (type) {
    case 'SMS_MFA':
    case 'CONFIRM_SIGN_IN_WITH_SMS_CODE':
      return 'sms';
    case 'EMAIL_MFA':
    case 'CONFIRM_SIGN_IN_WITH_EMAIL_CODE':
      return 'email';
    case 'SOFTWARE_TOKEN_MFA':
    case 'CONFIRM_SIGN_IN_WITH_TOTP_CODE':
      return 'totp';
    default:
      return 'other';
  }
}

function splitAddress(text: string): [string, string] | null {
  const at = text.indexOf('@');
  if (at <= 0 || at === text.length - 1) return null;
  return [text.slice(0, at), text.slice(at + 1)];
}

// "jane@x" -> "j**e@x"; a local part of at most 2 characters keeps its first character only.
export function maskEmail(text: string): string {
  const parts = splitAddress(text);
  if (!parts) return text;
  const [local, domain] = parts;
  const masked = local.length <= 2 ? local[0] + '*' : local[0] + '*'.repeat(local.length - 2) + local[local.length - 1];
  return `${masked}@${domain}`;
}

export function phoneShown(phone?: string | null): string {
  if (!phone) return 'your phone';
  if (phone.includes('*')) return phone;
  return phone.length >= 4 ? '***-***-' + phone.slice(-4) : phone;
}

export function emailShown(email?: string | null): string {
  if (!email) return 'your email';
  if (email.includes('*')) return email;
  const parts = splitAddress(email);
  if (parts && parts[0].length <= 2) return email;
  return maskEmail(email);
}

// The name a reset code went to, as the confirmation page shows it.
export function maskResetName(name: string): string {
  const at = name.indexOf('@');
  if (at >= 0) return name[0] + '***@' + name.slice(at + 1);
  return name.slice(0, 2) + '***' + name.slice(-2);
}

export interface MfaContext {
  email?: string;
  phoneNumber?: string;
  appName: string;
}

export const AUTHENTICATOR_APP = 'Google Authenticator';
