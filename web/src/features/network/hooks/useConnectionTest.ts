// The connection test of the "Network & proxy" tab: running it, its last report (or why it could
// not run), and copying the report as text, confirmed for a moment.

import { useCallback, useState } from 'react';
import type { ConnectionTestReport } from '../../../lib/native/generated';
import { messageOf } from '../../../lib/errors';
import { logger } from '../../../lib/telemetry/logger';
import { testConnection } from '../api/network';
import { connectionReportText } from '../utils/connectionReport';
import { useFlash } from './useFlash';

export function useConnectionTest() {
  const [testing, setTesting] = useState(false);
  const [report, setReport] = useState<ConnectionTestReport | null>(null);
  const [testError, setTestError] = useState<string | null>(null);
  const [copied, flashCopied, clearCopied] = useFlash(2000);

  const runTest = useCallback(async () => {
    setReport(null);
    setTestError(null);
    clearCopied();
    setTesting(true);
    try {
      const r = await testConnection();
      setReport(r);
      if (r.ok) logger.info('Connection test passed');
      else logger.warn('Connection test failed:', r.verdict);
    } catch (e) {
      const message = messageOf(e);
      setTestError(message);
      logger.warn('Connection test could not run:', message);
    } finally {
      setTesting(false);
    }
  }, [clearCopied]);

  const copyReport = useCallback(async () => {
    if (!report) return;
    try {
      await navigator.clipboard.writeText(connectionReportText(report));
      flashCopied();
    } catch (e) {
      logger.warn('Failed to copy connection report:', e);
    }
  }, [report, flashCopied]);

  return {
    testing,
    report,
    testError,
    copied,
    runTest: () => void runTest(),
    copyReport: () => void copyReport(),
  };
}
