// The identity client: the user pool's published web client (secure-remote-password sign-in,
// second factor, new password, session tokens renewed from the refresh token, sign-out, password
// reset), configured from the web app's embedded configuration. Its tokens live in the page's
// local storage, kept in the program's data folder across restarts. Every other module reaches
// the user pool only through these functions.

import { Amplify } from 'aws-amplify';
import {
  confirmResetPassword,
  confirmSignIn,
  fetchAuthSession,
  fetchUserAttributes,
  getCurrentUser,
  resetPassword,
  signIn,
  signOut,
  type AuthUser,
  type SignInOutput,
} from 'aws-amplify/auth';
import { cognitoUserPoolsTokenProvider } from 'aws-amplify/auth/cognito';
import { defaultStorage } from 'aws-amplify/utils';
import type { IdentityConfig } from '../config/embeddedConfig';

export type { AuthUser };

export function configureIdentityClient(config: IdentityConfig): void {
  const { userPoolId, userPoolClientId, loginWith, userPoolEndpoint } = config.Auth.Cognito;
  Amplify.configure({
    Auth: { Cognito: { userPoolId, userPoolClientId, loginWith, ...(userPoolEndpoint ? { userPoolEndpoint } : {}) } },
  });
  cognitoUserPoolsTokenProvider.setKeyValueStorage(defaultStorage);
}

// The default flow: secure remote password.
export const signInWithPassword = (username: string, password: string): Promise<SignInOutput> =>
  signIn({ username, password });

// Answers the pending challenge: a second-factor code or the new password.
export const answerChallenge = (response: string): Promise<SignInOutput> =>
  confirmSignIn({ challengeResponse: response });

// Fails with the name "UserUnAuthenticatedException" when nobody is signed in.
export const currentUser = (): Promise<AuthUser> => getCurrentUser();

// The signed-in user's attributes from the user pool (its get-user operation).
export const currentUserAttributes = (): Promise<Record<string, string | undefined>> => fetchUserAttributes();

export interface SessionTokens {
  idToken: string | null;
  accessToken: string | null;
}

// The signed-in user's tokens, renewed when expired (no forced renewal).
export async function sessionTokens(): Promise<SessionTokens> {
  const { tokens } = await fetchAuthSession();
  return { idToken: tokens?.idToken?.toString() ?? null, accessToken: tokens?.accessToken?.toString() ?? null };
}

// The name of an identity service failure as telemetry reports it.
export function failureCode(e: unknown): string {
  const f: { name?: string } = typeof e === 'object' && e !== null ? e : {};
  return f.name || 'unknown';
}

export const signOutEverywhere = (): Promise<void> => signOut({ global: true });
export const signOutHere = (): Promise<void> => signOut();

export async function requestPasswordReset(username: string): Promise<void> {
  await resetPassword({ username });
}

export const confirmPasswordReset = (username: string, confirmationCode: string, newPassword: string): Promise<void> =>
  confirmResetPassword({ username, confirmationCode, newPassword });
