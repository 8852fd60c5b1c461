// The second-factor page's state and work: the challenge the identity client asks, answering it,
// and its telemetry.

import { failureCode, answerChallenge } from '../../../lib/session/identityClient';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { emitTelemetry } from '../../../lib/telemetry/client';
import { useAuth } from '../../../lib/session/AuthProvider';
import { useAuthSubmit, useLater, useLeaveWhenSignedIn } from './useAuthPage';
import { mfaErrorMessage } from '../utils/messages';
import { clearMfaContext, readChallengeType, readMfaContext, storeChallengeType } from '../api/mfaSession';
import { AUTHENTICATOR_APP, challengeKind, type MfaContext } from '../utils/mfa';
import { routeAfterSignIn, withRedirect } from '../utils/redirect';

export function useMfaChallengePage() {
  const { refetch } = useAuth();
  const { params, navigate } = useSpaRouter();
  const redirect = params.redirect || null;
  const { pause } = useLater();
  const [type, setType] = useState<string | null>(null);
  const [context, setContext] = useState<MfaContext>({ appName: AUTHENTICATOR_APP });
  const [code, setCode] = useState('');
  const { busy, error, run } = useAuthSubmit('Verification');
  const announced = useRef<string | null>(null);

  useLeaveWhenSignedIn(routeAfterSignIn(redirect), true, clearMfaContext);

  useEffect(() => {
    const given = params.type;
    if (given) storeChallengeType(given);
    const t = given || readChallengeType();
    if (!t) {
      navigate(ROUTES.login);
      return;
    }
    setType(t);
    if (announced.current !== t) {
      announced.current = t;
      emitTelemetry('info', 'mfa_challenge', { type: challengeKind(t) });
      setContext(readMfaContext());
    }
  }, [params.type, navigate]);

  const cancel = () => {
    clearMfaContext();
    navigate(withRedirect(ROUTES.login, redirect));
  };

  const verify = (e: FormEvent) => {
    e.preventDefault();
    if (!type || code.length !== 6) return;
    const kind = challengeKind(type);
    void run(
      async () => {
        const result = await answerChallenge(code);
        if (!result.isSignedIn) {
          emitTelemetry('warn', 'mfa_failed', { type: kind, code: 'incomplete' });
          return;
        }
        emitTelemetry('info', 'mfa_succeeded', { type: kind });
        await refetch();
        clearMfaContext();
        await pause(100);
        navigate(routeAfterSignIn(redirect));
      },
      (failure) => {
        emitTelemetry('warn', 'mfa_failed', { type: kind, code: failureCode(failure) });
        return mfaErrorMessage(failure);
      },
    );
  };

  return { busy, cancel, code, context, error, setCode, type, verify };
}
