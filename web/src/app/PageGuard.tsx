// Shows a page only to a signed-in user (or to anyone, with `allowUnauthenticated`): a spinner
// while the sign-in state is read, nothing for a visitor who is not signed in.

import type { ComponentType } from 'react';
import { CenteredSpinner } from '../components/CenteredSpinner';
import { useAuth } from '../lib/session/AuthProvider';

interface GuardedPageProps {
  isAuthenticated: boolean;
}

export function PageGuard({
  page: Page,
  allowUnauthenticated = false,
}: {
  page: ComponentType<GuardedPageProps>;
  allowUnauthenticated?: boolean;
}) {
  const { isAuthenticated, isLoading } = useAuth();
  if (isLoading) return <CenteredSpinner fullScreen />;
  if (!isAuthenticated && !allowUnauthenticated) return null;
  return <Page isAuthenticated={isAuthenticated} />;
}
