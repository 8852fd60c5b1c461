// The identity client's entries in the page's local storage (pages on the program's own scheme
// have no cookies, so its tokens live there). The diagnostics page lists their names and whether
// each holds anything, never their values. Pure apart from the storage it is handed.

const IDENTITY_CLIENT_NAME = 'amplify';

// Entries whose name mentions the user pool, sign-in or the identity client.
function isAuthEntry(name: string): boolean {
  return name.includes('Cognito') || name.includes('auth') || name.toLowerCase().includes(IDENTITY_CLIENT_NAME);
}

export interface AuthEntry {
  name: string;
  present: boolean;
}

export function authEntries(storage: Pick<Storage, 'length' | 'key' | 'getItem'> | null): AuthEntry[] {
  if (!storage) return [];
  const out: AuthEntry[] = [];
  for (let i = 0; i < storage.length; i++) {
    const name = storage.key(i);
    if (name === null || !isAuthEntry(name)) continue;
    const value = storage.getItem(name);
    out.push({ name: name.trim(), present: value !== null && value !== '' });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

// Removes every sign-in entry; answers how many went.
export function clearAuthEntries(storage: Pick<Storage, 'length' | 'key' | 'removeItem'> | null): number {
  if (!storage) return 0;
  const names: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const name = storage.key(i);
    if (name !== null && isAuthEntry(name)) names.push(name);
  }
  for (const name of names) storage.removeItem(name);
  return names.length;
}
