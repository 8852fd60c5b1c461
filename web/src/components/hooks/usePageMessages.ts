// The state of a page's error box and success box: showing one clears the other; an error is
// logged at level error and a success at level info.

import { useCallback, useMemo, useState } from 'react';
import { logger } from '../../lib/telemetry/logger';

interface StatusError {
  title: string;
  detail?: string;
  // The id of the element further down that says why (a refused query's line and caret): it is
  // brought into view instead of the box.
  reveal?: string;
}

// The bridge words a failed command with the same words the box's title uses ("Failed to preview
// CSV data: ..."): the detail then says only the reason.
function withoutTitle(title: string, detail?: string): string | undefined {
  const lead = `${title}: `;
  return detail?.startsWith(lead) ? detail.slice(lead.length) : detail;
}

export function usePageMessages() {
  const [error, setError] = useState<StatusError | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const showError = useCallback((title: string, detail?: string, options?: { reveal?: string }) => {
    logger.error(title, detail ?? '');
    setSuccess(null);
    setError({ title, detail: withoutTitle(title, detail), ...(options?.reveal ? { reveal: options.reveal } : {}) });
  }, []);
  const showSuccess = useCallback((title: string) => {
    logger.info(title);
    setError(null);
    setSuccess(title);
  }, []);
  const clear = useCallback(() => {
    setError(null);
    setSuccess(null);
  }, []);
  return useMemo(
    () => ({
      error,
      success,
      showError,
      showSuccess,
      clear,
      dismissError: () => setError(null),
      dismissSuccess: () => setSuccess(null),
    }),
    [error, success, showError, showSuccess, clear],
  );
}

export type PageMessages = ReturnType<typeof usePageMessages>;
