// The home page's state and work: back to the sign-in page when no one is signed in, and signing
// out (a failure logged).

import { useEffect, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useAuth } from '../../../lib/session/AuthProvider';
import { forceSignOut } from '../../../lib/session/session';

export function useHomePage() {
  const { isAuthenticated, isLoading } = useAuth();
  const { navigate } = useSpaRouter();
  const [mounted, setMounted] = useState(false);

  useEffect(() => setMounted(true), []);
  useEffect(() => {
    if (!isLoading && !isAuthenticated) navigate(ROUTES.login);
  }, [isLoading, isAuthenticated, navigate]);

  async function signOut() {
    try {
      await forceSignOut();
    } catch (error) {
      logger.error('Error signing out:', error);
    }
    navigate(ROUTES.login);
  }

  return { isAuthenticated, isLoading, mounted, navigate, signOut };
}
