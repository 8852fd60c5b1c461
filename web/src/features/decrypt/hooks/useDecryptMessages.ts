// The decrypt page's one message at a time: an error with its details or a success, each logged
// as it is shown.

import { useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';

export interface DecryptMessage {
  message: string;
  details?: string;
}

export function useDecryptMessages() {
  const [error, setErrorState] = useState<DecryptMessage | null>(null);
  const [success, setSuccessState] = useState<string | null>(null);
  const setError = (message: string, details?: string) => {
    logger.error(message, details ?? '');
    setSuccessState(null);
    setErrorState({ message, details });
  };
  const setSuccess = (message: string) => {
    logger.info(message);
    setErrorState(null);
    setSuccessState(message);
  };
  const clearError = () => setErrorState(null);
  const clearSuccess = () => setSuccessState(null);
  return { error, success, setError, setSuccess, clearError, clearSuccess };
}
