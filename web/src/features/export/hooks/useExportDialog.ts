// The export dialog's state and work: the chosen sources with the sign-ins entered for this run,
// the format and password, the run and its outcome, the upload it offers, and when a new export
// may start (a paused upload is told of first). The focus goes to the progress while the run
// lasts and then to the outcome.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useBusyReason } from '../../../lib/activity/ActivityProvider';
import type { DataSet } from '../../../lib/model/records';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { exportNameProblem, type ExportFormat } from '../../../lib/model/exportNaming';
import { exportLayout, pseudonymisation } from '../utils/groupFiles';
import { isBlankPassword } from '../../../lib/model/passwordKey';
import { useRunPassword, type SignIn } from '../../../lib/stores/useRunPassword';
import { useExportRun, useUploadBucket } from './useExportRun';

export function useExportDialog(
  dataSet: DataSet,
  onExportComplete?: (dataSet: DataSet, success: boolean, text: string) => void,
) {
  const { connections } = useConnectionStore();
  const [selected, setSelected] = useState<string[]>(() => dataSet.dataSources.map((s) => s.id));
  const [format, setFormat] = useState<ExportFormat>('ndjson');
  const [password, setPassword] = useState('');
  const bucket = useUploadBucket();
  const [uploading, setUploading] = useState(false);
  // The archive whose upload is paused in this dialog, and whether a new export waits for the
  // user to read what happens to it.
  const [pausedUpload, setPausedUpload] = useState<string | null>(null);
  const [askingToStart, setAskingToStart] = useState(false);
  const exportRun = useExportRun(dataSet, onExportComplete);
  const { running, result, error, start: run } = exportRun;
  useBusyReason('an export', running);
  const busy = running || uploading;

  const { progressBox, outcomeBox } = useFocusFollowsRun(running, result, error);

  const sourceIds = dataSet.dataSources.map((s) => s.id).join('|');
  useEffect(() => setSelected(dataSet.dataSources.map((s) => s.id)), [sourceIds]); // eslint-disable-line react-hooks/exhaustive-deps

  const { chosen, prompts } = useChosenSources(dataSet, selected);
  // Groups written as one file are listed with their members inside them.
  const layout = useMemo(() => exportLayout(dataSet, format), [dataSet, format]);
  const unconfigured = chosen.filter((s) => !s.configuration?.importConfiguration).length;
  const pseudonymises = pseudonymisation(layout, selected);
  const blank = isBlankPassword(password);

  const start = () => {
    setPausedUpload(null);
    return run(chosen, format, password, layout.groups, connections);
  };

  // A name the archive cannot carry is refused before anything runs.
  const nameProblem = exportNameProblem(dataSet.name);
  // A running upload would lose its panel (and with it its outcome) to a new export.
  const canStart = !running && !uploading && chosen.length > 0 && !blank && !nameProblem;
  // A paused upload stays saved when a new export replaces its panel: the user is told first.
  const requestStart = () => {
    if (!canStart) return;
    if (pausedUpload) setAskingToStart(true);
    else void start();
  };
  // Enter in the password field starts the export when the form allows it.
  const startOnEnter = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    e.preventDefault();
    requestStart();
  };

  return {
    ...exportRun,
    connections,
    selected,
    setSelected,
    format,
    setFormat,
    password,
    setPassword,
    bucket,
    uploading,
    setUploading,
    pausedUpload,
    setPausedUpload,
    askingToStart,
    setAskingToStart,
    progressBox,
    outcomeBox,
    busy,
    chosen,
    prompts,
    layout,
    unconfigured,
    pseudonymises,
    blank,
    start,
    nameProblem,
    canStart,
    requestStart,
    startOnEnter,
  };
}

// The start button is disabled while the run lasts, so the focus goes to the progress, and then
// to the outcome once there is one.
function useFocusFollowsRun(running: boolean, result: unknown, error: unknown) {
  const progressBox = useRef<HTMLDivElement>(null);
  const outcomeBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (running) progressBox.current?.focus();
  }, [running]);
  useEffect(() => {
    if (!running && (result || error)) outcomeBox.current?.focus();
  }, [running, result, error]);
  return { progressBox, outcomeBox };
}

// The chosen sources as the run reads them, with the sign-ins entered for this run, and the
// prompts for those that cannot sign in yet.
function useChosenSources(dataSet: DataSet, selected: string[]) {
  // Sign-ins entered here for sources that keep their own settings (the data set given to the
  // dialog is the one it opened with).
  const [entered, setEntered] = useState<Record<string, SignIn>>({});
  const runPassword = useRunPassword(dataSet.id);
  const chosen = dataSet.dataSources
    .filter((s) => selected.includes(s.id))
    .map((s) =>
      s.type === 'database' && entered[s.id]
        ? {
            ...s,
            configuration: { ...s.configuration, username: entered[s.id].userName, password: entered[s.id].password },
          }
        : s,
    );
  // The chosen database sources that cannot sign in for this run, one prompt per saved connection.
  const prompts = runPassword.promptsOf(chosen, (source, signIn) => {
    if (source.type === 'database' && !source.configuration.connectionId)
      setEntered((e) => ({ ...e, [source.id]: signIn }));
  });
  return { chosen, prompts };
}
