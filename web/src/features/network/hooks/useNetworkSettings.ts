// State of the "Network & proxy" tab: the proxy view with its two inputs, saving, and the
// connection test with its last report (a hook of its own). Held by the settings dialog, so the
// report outlives a change of tab; `reload` runs each time the dialog opens or closes.

import { useCallback, useRef, useState } from 'react';
import type { ConnectionTestReport, ProxySettingsView } from '../../../lib/native/generated';
import { messageOf } from '../../../lib/errors';
import { logger } from '../../../lib/telemetry/logger';
import { getProxySettings, setProxySettings } from '../api/network';
import { proxyAddressError, proxySaveArgs } from '../utils/proxySettings';
import { useConnectionTest } from './useConnectionTest';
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
  const loads = useRef(0);
  const test = useConnectionTest();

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

  return {
    view,
    address,
    bypass,
    manualShown,
    error,
    saved,
    saving,
    ...test,
    reload,
    setAddress,
    setBypass,
    showManual: () => setManualShown(true),
    clearInputs,
    save: () => void save(),
  };
}
