// The error box and the success box of a source editor: showing one logs it and clears the other.

import { useCallback, useMemo, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';

export interface StatusError {
  title: string;
  detail?: string;
}

// The bridge words a failed command with the same words the box's title uses ("Failed to preview
// CSV data: ..."): the detail then says only the reason.
export function withoutTitle(title: string, detail?: string): string | undefined {
  const lead = `${title}: `;
  return detail?.startsWith(lead) ? detail.slice(lead.length) : detail;
}

export function useStatusMessages() {
  const [error, setError] = useState<StatusError | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const showError = useCallback((title: string, detail?: string) => {
    logger.error(title, detail ?? '');
    setError({ title, detail: withoutTitle(title, detail) });
    setSuccess(null);
  }, []);
  const showSuccess = useCallback((title: string) => {
    logger.info(title);
    setSuccess(title);
    setError(null);
  }, []);
  const clear = useCallback(() => {
    setError(null);
    setSuccess(null);
  }, []);
  return useMemo(
    () => ({ error, success, showError, showSuccess, clear, dismissError: () => setError(null), dismissSuccess: () => setSuccess(null) }),
    [error, success, showError, showSuccess, clear],
  );
}
