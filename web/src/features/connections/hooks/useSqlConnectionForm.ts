// The connection form's state and work: its values, picking a SQLite database file, testing the
// settings through the native side and saving, each outcome logged and kept for the button that led
// to it. The form shows what this answers.

import { useReducer, useState } from 'react';
import { pickFiles } from '../../../lib/platform/dialogs';
import { testDatabaseConnection } from '../../../lib/database/connectionTest';
import { logger } from '../../../lib/telemetry/logger';
import type { SqlConnection, SqlConnectionFields } from '../../../lib/model/records';
import {
  SQLITE_FILE_FILTERS,
  engineFields,
  failedTest,
  formReducer,
  initialFormValues,
  recordToSave,
  saveProblem,
  testConfigOf,
  testProblem,
  type ConnectionFormValues,
} from '../utils/connectionForm';
import { type Status } from '../components/Outcome';

export interface ConnectionFormInput {
  initialValues?: SqlConnection | null;
  onSave: (record: SqlConnectionFields) => Promise<void> | void;
}

export function useSqlConnectionForm({ initialValues, onSave }: ConnectionFormInput) {
  const [state, dispatch] = useReducer(formReducer, null, () => ({
    values: initialFormValues(initialValues),
    test: null,
  }));
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [testStatus, setTestStatus] = useState<Status>(null);
  const [saveStatus, setSaveStatus] = useState<Status>(null);
  const v = state.values;
  const fields = engineFields(v.dbType);
  const edit = (changes: Partial<ConnectionFormValues>) => {
    dispatch({ type: 'edit', changes });
    // What a test or a save said no longer speaks for the settings once they change.
    setTestStatus(null);
    setSaveStatus(null);
  };
  const failed = (set: (s: Status) => void, message: string, details?: string) => {
    logger.error(message, details);
    set({ kind: 'error', message, details });
  };

  async function browse() {
    try {
      const chosen = await pickFiles(false, SQLITE_FILE_FILTERS);
      if (chosen) edit({ database: chosen[0] });
    } catch (error) {
      failed(setTestStatus, 'Could not open the file picker.', error instanceof Error ? error.message : String(error));
    }
  }

  async function test() {
    const problem = testProblem(v);
    if (problem) return failed(setTestStatus, problem);
    setTestStatus(null);
    setSaveStatus(null);
    dispatch({ type: 'testStarted' });
    setTesting(true);
    try {
      const result = await testDatabaseConnection(testConfigOf(v));
      dispatch({ type: 'tested', result });
      if (result.success) {
        const message = `Database connection successful! (${result.connection_time_ms}ms)`;
        logger.info(message);
        setTestStatus({ kind: 'success', message });
      }
    } catch (error) {
      logger.error('Database connection error:', error);
      dispatch({ type: 'tested', result: failedTest(error) });
    } finally {
      setTesting(false);
    }
  }

  async function save() {
    const problem = saveProblem(v, state.test);
    if (problem) return failed(setSaveStatus, problem);
    setSaveStatus(null);
    setSaving(true);
    try {
      await onSave(recordToSave(v, new Date()));
    } catch (error) {
      failed(setSaveStatus, 'Failed to save connection', error instanceof Error ? error.message : String(error));
    } finally {
      setSaving(false);
    }
  }

  return { browse, dispatch, edit, fields, save, saveStatus, saving, state, test, testStatus, testing, v };
}
