// Offers the identity client's start-up state to every page: configured or not, still loading,
// and the configuration error.

import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { startIdentityClient, type IdentityClientState } from './startup';

const INITIAL: IdentityClientState = { isConfigured: false, isLoading: true, error: null };
const IdentityClientContext = createContext<IdentityClientState>(INITIAL);

export function IdentityClientProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<IdentityClientState>(INITIAL);
  useEffect(() => {
    let live = true;
    startIdentityClient().then((s) => live && setState(s));
    return () => {
      live = false;
    };
  }, []);
  return <IdentityClientContext.Provider value={state}>{children}</IdentityClientContext.Provider>;
}

export function useIdentityClient(): IdentityClientState {
  return useContext(IdentityClientContext);
}
