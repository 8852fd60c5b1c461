// The sign-in carried across the sign-in pages in session storage: the challenge asked for and
// its context (where the code went, the authenticator app), and the name a password reset is for.

import { logger } from '../../../lib/telemetry/logger';
import { readItem, removeItem, writeItem } from '../../../lib/storage';
import { isPlainObject } from '../../../lib/model/storedSources';
import { AUTHENTICATOR_APP, type MfaContext } from '../utils/mfa';

const CHALLENGE_TYPE = 'mfa-challenge-type';
const MFA_CONTEXT = 'mfa-user-attributes';
const RESET_NAME = 'reset-email';

export const readChallengeType = () => readItem('session', CHALLENGE_TYPE);
export const storeChallengeType = (type: string) => writeItem('session', CHALLENGE_TYPE, type);

export function storeMfaContext(context: MfaContext): void {
  writeItem('session', MFA_CONTEXT, JSON.stringify(context));
}

export function readMfaContext(): MfaContext {
  try {
    const text = readItem('session', MFA_CONTEXT, (e) => {
      throw e;
    });
    if (!text) return { appName: AUTHENTICATOR_APP };
    const parsed: unknown = JSON.parse(text);
    const value = isPlainObject(parsed) ? parsed : {};
    return {
      email: typeof value.email === 'string' ? value.email : undefined,
      phoneNumber: typeof value.phoneNumber === 'string' ? value.phoneNumber : undefined,
      appName: typeof value.appName === 'string' && value.appName ? value.appName : AUTHENTICATOR_APP,
    };
  } catch (error) {
    logger.warn('Failed to retrieve MFA context:', error);
    return { appName: AUTHENTICATOR_APP };
  }
}

export function clearMfaContext(): void {
  removeItem('session', CHALLENGE_TYPE);
  removeItem('session', MFA_CONTEXT);
}

export const readResetName = () => readItem('session', RESET_NAME);
export const storeResetName = (name: string) => writeItem('session', RESET_NAME, name);
export const clearResetName = () => removeItem('session', RESET_NAME);
