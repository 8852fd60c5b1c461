// State of the "Network & proxy" tab: the proxy view with its two inputs, saving, and the
// connection test with its last report. Held by the settings dialog, so the report outlives a
// change of tab; `reload` runs each time the dialog opens or closes.

import { useCallback, useRef, useState } from 'react';
import type { ConnectionTestReport, ProxySettingsView } from '../../../lib/native/generated';
import { messageOf } from '../../../lib/errors';
import { logger } from '../../../lib/telemetry/logger';
import { getProxySettings, setProxySettings, testConnection } from '../api/network';
import { connectionReportText } from '../utils/connectionReport';
import { proxyAddressError, proxySaveArgs } from '../utils/proxySettings';
import { useFlash } from './useFlash';

export interface NetworkSettings {
  view: ProxySettingsView | null;
  address: string;
  bypass: string;
  manualShown: boolean;
  error: string | null;
  saved: boolean;
  saving: boolean;
  testing: boolean;
  report: ConnectionTestReport | null;
  testError: string | null;
  copied: boolean;
  reload: () => void;
  setAddress: (text: string) => void;
  setBypass: (text: string) => void;
  showManual: () => void;
  clearInputs: () => void;
  save: () => void;
  runTest: () => void;
  copyReport: () => void;
}

export function useNetworkSettings(): NetworkSettings {
  const [view, setView] = useState<ProxySettingsView | null>(null);
  const [address, setAddressText] = useState('');
  const [bypass, setBypass] = useState('');
  const [manualShown, setManualShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, flashSaved] = useFlash(3000);
  const [testing, setTesting] = useState(false);
  const [report, setReport] = useState<ConnectionTestReport | null>(null);
  const [testError, setTestError] = useState<string | null>(null);
  const [copied, flashCopied, clearCopied] = useFlash(2000);
  const loads = useRef(0);

  // A loaded view opens the manual form exactly when a proxy is saved; after a save the form stays
  // as the user left it, so its confirmation stays in sight.
  const show = useCallback((v: ProxySettingsView, afterSave = false) => {
    setView(v);
    setAddressText(v.proxyUrl ?? '');
    setBypass(v.noProxy ?? '');
    if (!afterSave) setManualShown(!!v.proxyUrl);
  }, []);

  const reload = useCallback(() => {
    const load = ++loads.current;
    setError(null);
    getProxySettings()
      .then((v) => load === loads.current && show(v))
      .catch((e) => {
        if (load !== loads.current) return;
        logger.debug('Network settings unavailable', e);
        setView(null);
      });
  }, [show]);

  const setAddress = useCallback((text: string) => {
    setAddressText(text);
    setError(null);
  }, []);

  const clearInputs = useCallback(() => {
    setAddressText('');
    setBypass('');
    setError(null);
  }, []);

  const save = useCallback(async () => {
    const invalid = proxyAddressError(address);
    if (invalid) {
      setError(invalid);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const args = proxySaveArgs(address, bypass);
      await setProxySettings(args.proxyUrl, args.noProxy);
      show(await getProxySettings(), true);
      flashSaved();
      logger.info('Proxy settings saved');
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setSaving(false);
    }
  }, [address, bypass, show, flashSaved]);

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
    view,
    address,
    bypass,
    manualShown,
    error,
    saved,
    saving,
    testing,
    report,
    testError,
    copied,
    reload,
    setAddress,
    setBypass,
    showManual: () => setManualShown(true),
    clearInputs,
    save: () => void save(),
    runTest: () => void runTest(),
    copyReport: () => void copyReport(),
  };
}
