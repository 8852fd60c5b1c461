// Clients of a signed-in user, read from the group claim of the identity token: which group names
// name a client, the sorted client list, the group sent with an upload and the client chosen for
// this sign-in when there is nothing to choose. Pure functions; no React.

import { logger } from '../telemetry/logger';

const isClaims = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// The claims of a JSON Web Token, or null (with an error log) when it is not one.
export function decodeJwtClaims(token: string): Record<string, unknown> | null {
  try {
    const parts = token.split('.');
    if (parts.length !== 3) throw new Error(`expected 3 parts, found ${parts.length}`);
    const binary = atob(parts[1].replace(/-/g, '+').replace(/_/g, '/'));
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const claims: unknown = JSON.parse(new TextDecoder().decode(bytes));
    if (!isClaims(claims)) throw new Error('claims are not an object');
    return claims;
  } catch (error) {
    logger.error('Failed to decode JWT:', error);
    return null;
  }
}

export function groupsOfClaims(claims: Record<string, unknown> | null): string[] {
  const groups = claims?.['cognito:groups'];
  return Array.isArray(groups) ? groups.filter((g): g is string => typeof g === 'string') : [];
}

// The client a group name gives: "<client>-users" in any case, else "<client>Users" or
// "<client>users"; null for any other group.
export function clientIdFromGroup(group: string): string | null {
  const hyphen = /^(.+)-users$/i.exec(group);
  if (hyphen) return hyphen[1];
  const plain = /^(.+)(Users|users)$/.exec(group);
  return plain ? plain[1] : null;
}

// Client id -> the first group that gives it.
function clientGroupMap(groups: string[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const group of groups) {
    const id = clientIdFromGroup(group);
    if (id !== null && !map.has(id)) map.set(id, group);
  }
  return map;
}

export function availableClientIds(groups: string[]): string[] {
  return [...clientGroupMap(groups).keys()].sort();
}

export function normaliseClientId(nameOrId: string): string {
  return (clientIdFromGroup(nameOrId) ?? nameOrId).toLowerCase();
}

// The group name that an upload sends for the chosen client.
export function groupForClient(groups: string[], chosen: string | null): string | null {
  const map = clientGroupMap(groups);
  if (map.size === 0) return null;
  if (chosen === null) return map.size === 1 ? [...map.values()][0] : null;
  const wanted = chosen.toLowerCase();
  for (const [id, group] of map) if (id.toLowerCase() === wanted) return group;
  return null;
}

// The client chosen without asking: the only one, or a stored choice that is still available.
export function chooseClient(available: string[], stored: string | null): string | null {
  if (available.length === 1) return available[0];
  if (available.length > 1 && stored !== null && available.includes(stored)) return stored;
  return null;
}
