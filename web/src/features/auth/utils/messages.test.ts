// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { failureCode } from '../../../lib/session/identityClient';
import {
  loginErrorMessage,
  mfaErrorMessage,
  newPasswordErrorMessage,
  resetConfirmErrorMessage,
  resetRequestErrorMessage,
} from './messages';

const failure = (name?: string, message?: string) => Object.assign(new Error(message ?? ''), { name: name ?? '' });
const NETWORK = 'Network error. Please check your connection and try again.';

describe('sign-in failures', () => {
  it.each([
    ['NotAuthorizedException', 'Incorrect username or password.', 'Incorrect username or password. Please try again.'],
    ['UserNotFoundException', 'User does not exist.', 'User not found. Please check your username.'],
    [
      'UserNotConfirmedException',
      'x',
      'Your account is not confirmed. Please check your email for a confirmation link.',
    ],
    ['PasswordResetRequiredException', 'x', 'Your password must be reset. Redirecting to password reset...'],
    ['TooManyRequestsException', 'x', 'Too many login attempts. Please try again later.'],
    ['LimitExceededException', 'x', 'Too many login attempts. Please try again later.'],
    ['NetworkError', 'A network error has occurred.', NETWORK],
    ['SomethingElse', 'A network error has occurred.', NETWORK],
    ['InvalidParameterException', 'Missing required parameter USERNAME', 'Missing required parameter USERNAME'],
    ['InvalidParameterException', 'password is too long', 'password is too long'],
    ['InternalErrorException', 'Internal error.', 'An error occurred during login. Please try again.'],
    ['InternalErrorException', '', 'Login failed. Please try again.'],
  ])('%s "%s"', (name, message, expected) => {
    expect(loginErrorMessage(failure(name, message))).toBe(expected);
  });

  it('a failure that is no object still has a message', () => {
    expect(loginErrorMessage(undefined)).toBe('Login failed. Please try again.');
    expect(failureCode(undefined)).toBe('unknown');
    expect(failureCode(failure('CodeMismatchException'))).toBe('CodeMismatchException');
  });
});

describe('account page failures', () => {
  const cases: [string, (e: unknown) => string, string, string][] = [
    [
      'new password',
      newPasswordErrorMessage,
      'InvalidPasswordException',
      'Password does not meet the required criteria.',
    ],
    [
      'new password',
      newPasswordErrorMessage,
      'NotAuthorizedException',
      'Your password change was not authorized. Please try again.',
    ],
    ['new password', newPasswordErrorMessage, 'UserNotFoundException', 'User not found. Please log in again.'],
    ['new password', newPasswordErrorMessage, 'LimitExceededException', 'Too many attempts. Please try again later.'],
    ['new password', newPasswordErrorMessage, 'Other', 'Failed to change password. Please try again.'],
    [
      'reset request',
      resetRequestErrorMessage,
      'UserNotFoundException',
      'User account not found. Please check your email or username.',
    ],
    [
      'reset request',
      resetRequestErrorMessage,
      'InvalidParameterException',
      'Invalid email or username. Please try again.',
    ],
    [
      'reset request',
      resetRequestErrorMessage,
      'TooManyRequestsException',
      'Too many reset attempts. Please try again later.',
    ],
    [
      'reset request',
      resetRequestErrorMessage,
      'NotAuthorizedException',
      'Your account is disabled. Please contact support.',
    ],
    [
      'reset request',
      resetRequestErrorMessage,
      'UserNotConfirmedException',
      'Please confirm your email first before resetting your password.',
    ],
    ['reset request', resetRequestErrorMessage, 'Other', 'Failed to send reset code. Please try again.'],
    [
      'reset confirm',
      resetConfirmErrorMessage,
      'CodeMismatchException',
      'Invalid verification code. Please check and try again.',
    ],
    [
      'reset confirm',
      resetConfirmErrorMessage,
      'ExpiredCodeException',
      'Verification code has expired. Please request a new one.',
    ],
    [
      'reset confirm',
      resetConfirmErrorMessage,
      'InvalidPasswordException',
      'Password does not meet the required criteria.',
    ],
    [
      'reset confirm',
      resetConfirmErrorMessage,
      'UserNotFoundException',
      'User account not found. Please check and try again.',
    ],
    [
      'reset confirm',
      resetConfirmErrorMessage,
      'TooManyRequestsException',
      'Too many attempts. Please try again later.',
    ],
    ['reset confirm', resetConfirmErrorMessage, 'Other', 'Failed to reset password. Please try again.'],
  ];
  it.each(cases)('%s: %s', (_page, message, name, expected) => {
    expect(message(failure(name, 'service text'))).toBe(expected);
  });

  it.each([newPasswordErrorMessage, resetRequestErrorMessage, resetConfirmErrorMessage])(
    'an unlisted failure mentioning the network reads as a network error (%#)',
    (message) => {
      expect(message(failure('TypeError', 'Network request failed'))).toBe(NETWORK);
    },
  );

  it('the second-factor page shows the service text, or its own', () => {
    expect(mfaErrorMessage(failure('CodeMismatchException', 'Invalid code received for user'))).toBe(
      'Invalid code received for user',
    );
    expect(mfaErrorMessage(failure('CodeMismatchException', ''))).toBe('Invalid verification code.');
  });
});
