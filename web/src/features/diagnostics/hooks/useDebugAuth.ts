// The sign-in diagnostics' state and work: the identity client's set-up, the signed-in user and
// the identity client's entries in local storage (names only), the MFA check written to the page
// console, and the reset of those entries.

import { useEffect, useRef, useState } from 'react';
import { messageOf } from '../../../lib/errors';
import { currentUser, currentUserAttributes, type AuthUser } from '../../../lib/session/identityClient';
import { useIdentityClient } from '../../../lib/session/IdentityClientProvider';
import { authEntries, clearAuthEntries, type AuthEntry } from '../utils/authStorage';
import { mfaStatusLines, type MfaStatusLine } from '../utils/mfaStatus';

interface Findings {
  configured: boolean;
  loading: boolean;
  configError: string | null;
  user: AuthUser | null;
  userError: string | null;
  entries: AuthEntry[];
}

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

async function collect(configured: boolean, loading: boolean, configError: string | null): Promise<Findings> {
  let user: AuthUser | null = null;
  let userError: string | null = null;
  if (configured) {
    try {
      user = await currentUser();
    } catch (e) {
      userError = messageOf(e);
    }
  } else {
    userError = configError ?? 'The identity client is not configured.';
  }
  return { configured, loading, configError, user, userError, entries: authEntries(pageStorage()) };
}

type MfaOutcome = { lines: MfaStatusLine[] } | { error: string };

async function debugMfaStatus(): Promise<MfaOutcome> {
  try {
    const user = await currentUser();
    const attributes = await currentUserAttributes();
    console.log('Current user:', user);
    console.log('User attributes:', attributes);
    console.log('MFA enabled:', attributes.mfa_enabled);
    console.log('Phone verified:', attributes.phone_number_verified);
    console.log('Email verified:', attributes.email_verified);
    console.log('Debug auth result:', { user, attributes, mfaEnabled: attributes.mfa_enabled === 'true' });
    return { lines: mfaStatusLines(attributes) };
  } catch (e) {
    console.error('Debug auth error:', e);
    console.log('Debug auth result:', null);
    return { error: messageOf(e) };
  }
}

function clearEntriesAndReload() {
  clearAuthEntries(pageStorage());
  window.location.reload();
}

export function useDebugAuth() {
  const { isConfigured, isLoading, error } = useIdentityClient();
  const [findings, setFindings] = useState<Findings | null>(null);
  const [mfa, setMfa] = useState<MfaOutcome | null>(null);
  const mfaBox = useRef<HTMLDivElement>(null);
  // The outcome appears below the buttons: bring it into sight.
  useEffect(() => {
    if (mfa) mfaBox.current?.scrollIntoView({ block: 'nearest' });
  }, [mfa]);

  useEffect(() => {
    if (isLoading || findings) return;
    let live = true;
    collect(isConfigured, isLoading, error).then((f) => live && setFindings(f));
    return () => {
      live = false;
    };
  }, [isConfigured, isLoading, error, findings]);

  const checkMfa = () => void debugMfaStatus().then(setMfa);
  return { isLoading, findings, mfa, mfaBox, checkMfa, clearEntriesAndReload };
}
