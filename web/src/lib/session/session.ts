// The signed-in user's identity token and clients, the client chosen for this sign-in (kept in
// session storage) and the sign-out that every page uses. No React.

import { logger } from '../telemetry/logger';
import { readItem, removeItem, writeItem } from '../storage';
import { emitTelemetry, setTelemetryToken } from '../telemetry/client';
import { availableClientIds, decodeJwtClaims, groupsOfClaims } from './clients';
import { failureCode, sessionTokens, signOutEverywhere, signOutHere } from './identityClient';

// The current ID token, or null with a `token_refresh_failed` event.
export async function getIdToken(): Promise<string | null> {
  try {
    const { idToken } = await sessionTokens();
    if (idToken) return idToken;
    emitTelemetry('warn', 'token_refresh_failed', { code: 'no_token' });
    return null;
  } catch (error) {
    emitTelemetry('warn', 'token_refresh_failed', { code: failureCode(error) });
    return null;
  }
}

// The group names of the current ID token (empty when there is none or it does not decode).
async function getTokenGroups(): Promise<string[]> {
  const token = await getIdToken();
  return token ? groupsOfClaims(decodeJwtClaims(token)) : [];
}

export async function getAvailableClientIds(): Promise<string[]> {
  try {
    return availableClientIds(await getTokenGroups());
  } catch (error) {
    logger.error('Failed to get available client IDs:', error);
    return [];
  }
}

const SELECTED_CLIENT = 'selected-client';

export function getSelectedClient(): string | null {
  return readItem('session', SELECTED_CLIENT, (e) => logger.warn('Failed to read selected client:', e));
}

export function setSelectedClient(clientId: string): void {
  writeItem('session', SELECTED_CLIENT, clientId, (e) => logger.warn('Failed to store selected client:', e));
}

export function clearSelectedClient(): void {
  removeItem('session', SELECTED_CLIENT, (e) => logger.warn('Failed to clear selected client:', e));
}

// Signs out on every device (falling back to this one), forgets the chosen client and clears the
// native side's identity. Never fails.
export async function forceSignOut(): Promise<void> {
  try {
    await signOutEverywhere();
    clearSelectedClient();
    emitTelemetry('info', 'signed_out', { mode: 'global' });
    await setTelemetryToken(null, null);
  } catch (error) {
    logger.error('Error during force sign out:', error);
    try {
      await signOutHere();
      clearSelectedClient();
      emitTelemetry('info', 'signed_out', { mode: 'user' });
      await setTelemetryToken(null, null);
    } catch (fallbackError) {
      logger.error('Fallback sign out also failed:', fallbackError);
    }
  }
}

// Signs out everywhere, then goes to the sign-in page (`leave`) even when the sign-out failed.
export async function forceSignOutAndLeave(leave: () => void): Promise<void> {
  try {
    await forceSignOut();
  } catch (error) {
    logger.error('Error signing out:', error);
  }
  leave();
}

// Signs out on this computer only, forgets the chosen client and clears the native side's
// identity. Fails when the identity client cannot sign out.
export async function localSignOut(): Promise<void> {
  await signOutHere();
  clearSelectedClient();
  await setTelemetryToken(null, null);
  emitTelemetry('info', 'signed_out', { mode: 'user' });
}
