// Who is signed in, the clients the account works for and the client chosen for this sign-in.
// The state is read once the identity client is ready, again after every completed sign-in and
// after every sign-out; the native side is handed the identity token and chosen client whenever
// either changes.

import { Hub } from 'aws-amplify/utils';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { emitTelemetry, setTelemetryToken } from '../telemetry/client';
import { currentUser, failureCode, type AuthUser } from './identityClient';
import {
  clearSelectedClient,
  getAvailableClientIds,
  getIdToken,
  getSelectedClient,
  setSelectedClient,
} from './session';
import { chooseClient } from './clients';
import { useIdentityClient } from './IdentityClientProvider';

interface Auth {
  user: AuthUser | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  availableClients: string[];
  selectedClient: string | null;
  selectClient: (clientId: string) => void;
  switchClient: () => void;
  canSwitchClient: boolean;
  clientSelectionRequired: boolean;
  refetch: () => Promise<void>;
}

interface SignInState {
  user: AuthUser | null;
  isAuthenticated: boolean;
  availableClients: string[];
  selectedClient: string | null;
}

const SIGNED_OUT: SignInState = { user: null, isAuthenticated: false, availableClients: [], selectedClient: null };

const AuthContext = createContext<Auth | null>(null);

export function AuthProvider({ children }: { children: ReactNode }) {
  const identity = useIdentityClient();
  const [state, setState] = useState<SignInState>(SIGNED_OUT);
  const [checking, setChecking] = useState(true);

  const refetch = useCallback(async () => {
    try {
      const user = await currentUser();
      const availableClients = await getAvailableClientIds();
      const selectedClient = chooseClient(availableClients, getSelectedClient());
      if (selectedClient !== null && availableClients.length === 1) setSelectedClient(selectedClient);
      setState({ user, isAuthenticated: true, availableClients, selectedClient });
      if (selectedClient !== null)
        emitTelemetry('info', 'client_selected', { clients: String(availableClients.length) });
    } catch (error) {
      if (failureCode(error) !== 'UserUnAuthenticatedException')
        emitTelemetry('warn', 'auth_check_failed', { code: failureCode(error) });
      setState(SIGNED_OUT);
    } finally {
      setChecking(false);
    }
  }, []);

  useEffect(() => {
    if (identity.isLoading) return;
    // An identity client that could not be configured leaves nobody signed in: the sign-in pages
    // show why, instead of every page waiting for ever.
    if (!identity.isConfigured) {
      setState(SIGNED_OUT);
      setChecking(false);
      return;
    }
    void refetch();
    return Hub.listen('auth', ({ payload }) => {
      if (payload.event === 'signedOut') void refetch();
    });
  }, [identity.isConfigured, identity.isLoading, refetch]);

  // Hand the identity to the native side; a newer hand-over replaces one still fetching its token.
  const handOver = useRef(0);
  useEffect(() => {
    const turn = ++handOver.current;
    if (!state.isAuthenticated) {
      void setTelemetryToken(null, null);
      return;
    }
    const client = state.selectedClient;
    getIdToken()
      .catch(() => null)
      .then((token) => {
        if (turn === handOver.current) void setTelemetryToken(token, client);
      });
  }, [state.isAuthenticated, state.selectedClient]);

  const clientCount = state.availableClients.length;
  const selectClient = useCallback(
    (clientId: string) => {
      setSelectedClient(clientId);
      setState((s) => ({ ...s, selectedClient: clientId }));
      emitTelemetry('info', 'client_selected', { clients: String(clientCount) });
    },
    [clientCount],
  );

  const switchClient = useCallback(() => {
    clearSelectedClient();
    setState((s) => ({ ...s, selectedClient: null }));
  }, []);

  const value = useMemo<Auth>(() => {
    const several = state.isAuthenticated && state.availableClients.length > 1;
    return {
      ...state,
      isLoading: identity.isLoading || checking,
      selectClient,
      switchClient,
      canSwitchClient: several,
      clientSelectionRequired: several && state.selectedClient === null,
      refetch,
    };
  }, [state, identity.isLoading, checking, selectClient, switchClient, refetch]);

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): Auth {
  const auth = useContext(AuthContext);
  if (!auth) throw new Error('useAuth must be used within an AuthProvider');
  return auth;
}
