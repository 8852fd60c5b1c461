// The saved SQL connections as pages use them; the first use reads the stored list.

import { useEffect, useSyncExternalStore } from 'react';
import { connectionStore, type ConnectionStoreState, type SqlConnectionStore } from './connectionStore';

export function useConnectionStore(): ConnectionStoreState & { store: SqlConnectionStore } {
  const state = useSyncExternalStore(connectionStore.subscribe, connectionStore.getState);
  useEffect(() => connectionStore.ensureLoaded(), []);
  return { ...state, store: connectionStore };
}
