// What the sign-in and account pages say when the identity service refuses: one table per page,
// keyed by the failure's name. Pure; no React.

interface Failure {
  name?: string;
  message?: string;
}

const asFailure = (e: unknown): Failure => (typeof e === 'object' && e !== null ? (e as Failure) : {});

const NETWORK = 'Network error. Please check your connection and try again.';
const mentionsNetwork = (f: Failure) => /network/i.test(f.message ?? '');

function fromTable(e: unknown, table: Record<string, string>, otherwise: string): string {
  const f = asFailure(e);
  if (f.name && table[f.name]) return table[f.name];
  if (mentionsNetwork(f)) return NETWORK;
  return otherwise;
}

export const PASSWORD_RESET_REQUIRED = 'Your password must be reset. Redirecting to password reset...';
export const NOT_CONFIRMED = 'Your account is not confirmed. Please check your email for a confirmation link.';

export function loginErrorMessage(e: unknown): string {
  const f = asFailure(e);
  switch (f.name) {
    case 'NotAuthorizedException':
      return 'Incorrect username or password. Please try again.';
    case 'UserNotFoundException':
      return 'User not found. Please check your username.';
    case 'UserNotConfirmedException':
      return NOT_CONFIRMED;
    case 'PasswordResetRequiredException':
      return PASSWORD_RESET_REQUIRED;
    case 'TooManyRequestsException':
    case 'LimitExceededException':
      return 'Too many login attempts. Please try again later.';
    case 'NetworkError':
      return NETWORK;
  }
  if (mentionsNetwork(f)) return NETWORK;
  if (f.message && /username|password/i.test(f.message)) return f.message;
  if (f.message) return 'An error occurred during login. Please try again.';
  return 'Login failed. Please try again.';
}

export function newPasswordErrorMessage(e: unknown): string {
  return fromTable(
    e,
    {
      InvalidPasswordException: 'Password does not meet the required criteria.',
      NotAuthorizedException: 'Your password change was not authorized. Please try again.',
      UserNotFoundException: 'User not found. Please log in again.',
      TooManyRequestsException: 'Too many attempts. Please try again later.',
      LimitExceededException: 'Too many attempts. Please try again later.',
    },
    'Failed to change password. Please try again.',
  );
}

export function resetRequestErrorMessage(e: unknown): string {
  return fromTable(
    e,
    {
      UserNotFoundException: 'User account not found. Please check your email or username.',
      InvalidParameterException: 'Invalid email or username. Please try again.',
      LimitExceededException: 'Too many reset attempts. Please try again later.',
      TooManyRequestsException: 'Too many reset attempts. Please try again later.',
      NotAuthorizedException: 'Your account is disabled. Please contact support.',
      UserNotConfirmedException: 'Please confirm your email first before resetting your password.',
    },
    'Failed to send reset code. Please try again.',
  );
}

export function resetConfirmErrorMessage(e: unknown): string {
  return fromTable(
    e,
    {
      CodeMismatchException: 'Invalid verification code. Please check and try again.',
      ExpiredCodeException: 'Verification code has expired. Please request a new one.',
      InvalidPasswordException: 'Password does not meet the required criteria.',
      UserNotFoundException: 'User account not found. Please check and try again.',
      TooManyRequestsException: 'Too many attempts. Please try again later.',
      LimitExceededException: 'Too many attempts. Please try again later.',
    },
    'Failed to reset password. Please try again.',
  );
}

// The second-factor page shows the service's own text, or a fixed one.
export function mfaErrorMessage(e: unknown): string {
  return asFailure(e).message || 'Invalid verification code.';
}
