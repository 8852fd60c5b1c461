// The saved SQL connections as pages use them, with the changes a page makes to them; the first
// use reads the stored list.

import { useEffect, useSyncExternalStore } from 'react';
import type { SqlConnection, SqlConnectionFields } from '../model/records';
import { connectionStore, type ConnectionStoreState } from './connectionStore';

// The connection as saved: a new one when `id` is null, else the one of that id with `fields`
// laid over it. Throws with the store's error when it cannot be saved.
function saveConnection(id: string | null, fields: SqlConnectionFields): SqlConnection {
  if (id === null) {
    const created = connectionStore.createConnection(fields);
    if (!created) throw new Error(connectionStore.getState().error ?? 'Failed to create SQL connection');
    return created;
  }
  const updated = connectionStore.updateConnection(id, fields) ? connectionStore.getConnectionById(id) : null;
  if (!updated) throw new Error(connectionStore.getState().error ?? 'Failed to update SQL connection');
  return updated;
}

const deleteConnection = (id: string) => connectionStore.deleteConnection(id);

export function useConnectionStore(): ConnectionStoreState & {
  saveConnection: typeof saveConnection;
  deleteConnection: typeof deleteConnection;
} {
  const state = useSyncExternalStore(connectionStore.subscribe, connectionStore.getState);
  useEffect(() => connectionStore.ensureLoaded(), []);
  return { ...state, saveConnection, deleteConnection };
}
