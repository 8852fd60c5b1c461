// Update state of the whole interface: how the program is installed, how the last update attempt
// ended, whether a newer version exists, and an installation started from the prompt (its
// download, a refused package (kept refused across starts), a restart that waits for the running
// work).

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as updateCommands from '../api/updateCommands';
import type {
  InstallKind,
  LastUpdateResult,
  PreflightCheck,
  RefusedUpdate,
  UpdateProgress,
} from '../api/updateCommands';
import { readItem, writeItem } from '../../../lib/storage';

export type CheckState = 'checking' | 'available' | 'up-to-date' | 'error';
type UpdatePhase = 'idle' | 'preflight' | 'installing';

interface Updates {
  version: string | null;
  checkState: CheckState;
  lastFailure: LastUpdateResult | null;
  // The last attempt reached the running version: confirmed once, at this start.
  lastSuccess: LastUpdateResult | null;
  visible: boolean;
  phase: UpdatePhase;
  blockers: PreflightCheck[] | null;
  error: string | null;
  // The installation's latest progress while it runs.
  progress: UpdateProgress | null;
  // Why the offered package was refused, now or at an earlier start (it is not offered for
  // installing again until the feed offers another), or why this start's check could not download
  // it intact (`retryLater`: tried again at the next start).
  refused: string | null;
  retryLater: boolean;
  // The update is installed and the restart waits until the running work has finished.
  waiting: boolean;
  hasUpdate: boolean;
  managed: boolean;
  installDir: string | null;
  openPrompt: () => void;
  dismiss: () => void;
  dismissFailure: () => void;
  dismissSuccess: () => void;
  install: () => void;
}

const DISMISSED = 'dismissedUpdateVersion';

const UpdateContext = createContext<Updates | null>(null);

// Why the package of `offered` is not offered for installing: refused at an earlier start (it
// stays refused while the feed offers it), or not downloaded intact by this start's check; null
// otherwise.
async function keptRefusal(offered: string): Promise<RefusedUpdate | null> {
  try {
    const kept = await updateCommands.getRefusedUpdate();
    return kept?.version === offered ? kept : null;
  } catch (e) {
    console.debug('Refused-update lookup failed:', e);
    return null;
  }
}

// What this start learns once: how the program is installed, how the last attempt ended, and
// whether a newer version is offered (and whether its package was refused). `refuse` records a
// refusal met while installing.
function useStartupCheck() {
  const [version, setVersion] = useState<string | null>(null);
  const [checkState, setCheckState] = useState<CheckState>('checking');
  const [lastFailure, setLastFailure] = useState<LastUpdateResult | null>(null);
  const [lastSuccess, setLastSuccess] = useState<LastUpdateResult | null>(null);
  const [refused, setRefused] = useState<string | null>(null);
  const [retryLater, setRetryLater] = useState(false);
  const [visible, setVisible] = useState(false);
  const [installKind, setInstallKind] = useState<InstallKind | null>(null);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (async () => {
      try {
        setInstallKind(await updateCommands.getInstallKind());
      } catch (e) {
        console.debug('Install-kind lookup failed:', e);
      }
      try {
        const last = await updateCommands.getLastUpdateResult();
        if (last?.status === 'failed' || last?.status === 'success') {
          (last.status === 'failed' ? setLastFailure : setLastSuccess)(last);
          setVisible(true);
        }
      } catch (e) {
        console.debug('Last-update-result check failed:', e);
      }
      try {
        const offered = await updateCommands.checkForUpdate();
        if (offered) {
          // The version is made known with what became of its package, never before: a package
          // that did not arrive intact is not called available for a moment.
          const refusal = await keptRefusal(offered);
          if (refusal) {
            setRefused(refusal.reason);
            setRetryLater(refusal.retry_later);
          }
          setVersion(offered);
          setCheckState('available');
          if (readItem('local', DISMISSED) !== offered) setVisible(true);
        } else {
          setCheckState('up-to-date');
        }
      } catch (e) {
        console.debug('Update check failed:', e);
        setCheckState('error');
      }
    })();
  }, []);

  const refuse = useCallback((reason: string) => {
    setRefused(reason);
    setRetryLater(false);
  }, []);

  // After the note of the last attempt, the offer follows unless its version was dismissed.
  const dismissLast = useCallback(() => {
    setLastFailure(null);
    setLastSuccess(null);
    setVisible(version !== null && readItem('local', DISMISSED) !== version);
  }, [version]);

  return {
    version,
    checkState,
    lastFailure,
    lastSuccess,
    refused,
    retryLater,
    visible,
    setVisible,
    installKind,
    refuse,
    dismissLast,
  };
}

// An installation started from the prompt: the checks before it, its download and installing (with
// their progress), and how it ended. Nothing starts while one runs, for a managed installation, or
// for a refused package.
function useInstallation(managed: boolean, refused: string | null, refuse: (reason: string) => void) {
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [phase, setPhase] = useState<UpdatePhase>('idle');
  const [blockers, setBlockers] = useState<PreflightCheck[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refusedNow = useRef(false);
  const busy = useRef(false);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    updateCommands
      .onUpdateProgress((p) => {
        if (p.status === 'refused') refusedNow.current = true;
        else setProgress(p);
      })
      .then((u) => {
        if (gone) void u();
        else unlisten = () => void u();
      })
      .catch(() => {});
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const install = useCallback(async () => {
    if (busy.current || managed || refused) return;
    busy.current = true;
    refusedNow.current = false;
    setError(null);
    setBlockers(null);
    setProgress(null);
    setPhase('preflight');
    try {
      const report = await updateCommands.checkUpdatePreflight();
      if (!report.ok) {
        setBlockers(report.checks.filter((c) => !c.passed));
        setPhase('idle');
        busy.current = false;
        return;
      }
      setPhase('installing');
      await updateCommands.downloadAndInstallUpdate();
    } catch (e) {
      console.error('Update installation failed:', e);
      const text = e instanceof Error ? e.message : String(e);
      if (refusedNow.current) refuse(text);
      else setError(text);
      setProgress(null);
      setPhase('idle');
      busy.current = false;
    }
  }, [managed, refused, refuse]);

  return { progress, phase, blockers, error, install };
}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const check = useStartupCheck();
  const { version, checkState, lastFailure, lastSuccess, refused, retryLater, visible, setVisible } = check;
  const { installKind, refuse, dismissLast } = check;
  const managed = installKind?.managed ?? false;
  const { progress, phase, blockers, error, install } = useInstallation(managed, refused, refuse);

  const dismiss = useCallback(() => {
    if (version) writeItem('local', DISMISSED, version);
    setVisible(false);
  }, [version, setVisible]);

  const value = useMemo<Updates>(
    () => ({
      version,
      checkState,
      lastFailure,
      lastSuccess,
      visible,
      phase,
      blockers,
      error,
      progress,
      refused,
      retryLater,
      waiting: progress?.status === 'waiting',
      hasUpdate: version !== null,
      managed,
      installDir: installKind?.install_dir ?? null,
      openPrompt: () => setVisible(true),
      dismiss,
      dismissFailure: dismissLast,
      dismissSuccess: dismissLast,
      install: () => void install(),
    }),
    [
      version,
      checkState,
      lastFailure,
      lastSuccess,
      visible,
      phase,
      blockers,
      error,
      progress,
      refused,
      retryLater,
      managed,
      installKind,
      setVisible,
      dismiss,
      dismissLast,
      install,
    ],
  );
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function useUpdates(): Updates {
  const updates = useContext(UpdateContext);
  if (!updates) throw new Error('useUpdates must be used within an UpdateProvider');
  return updates;
}

// The update state when an update provider is above the caller, else null.
export function useUpdatesIfPresent(): Updates | null {
  return useContext(UpdateContext);
}
