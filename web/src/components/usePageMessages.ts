// The state of a page's error box and success box: showing one clears the other; an error is
// logged at level error and a success at level info.

import { useCallback, useState } from 'react';
import { logger } from '../lib/telemetry/logger';

export interface StatusError {
  message: string;
  details?: string;
}

export function usePageMessages() {
  const [error, setError] = useState<StatusError | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const showError = useCallback((message: string, details?: string) => {
    logger.error(message, details ?? '');
    setSuccess(null);
    setError({ message, details });
  }, []);
  const showSuccess = useCallback((message: string) => {
    logger.info(message);
    setError(null);
    setSuccess(message);
  }, []);
  const clear = useCallback(() => {
    setError(null);
    setSuccess(null);
  }, []);
  return { error, success, showError, showSuccess, clear, dismissError: () => setError(null), dismissSuccess: () => setSuccess(null) };
}
