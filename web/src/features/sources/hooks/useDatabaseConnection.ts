// The database source editor's connection: the saved connection it reads through or the settings
// kept inline, the connection's test, and the source's sign-in for this run (the prompt that asks
// for a password, and a command's failure said in words).

import { useState } from 'react';
import { testDatabaseConnection } from '../../../lib/database/connectionTest';
import { logger } from '../../../lib/telemetry/logger';
import type { DatabaseSource, SqlConnection } from '../../../lib/model/records';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import type { ConnectionTestResult } from '../../connections/utils/connectionForm';
import { inlineDatabaseConfig, toDatabaseConfig } from '../../../lib/model/databaseConfig';
import type { usePageMessages } from '../../../components/hooks/usePageMessages';
import { inlineConnectionProblem, inlineFieldsOf, type InlineFields } from '../utils/databaseSources';
import { signInOf } from '../../../lib/model/runPassword';
import { databaseFailureInWords } from '../../../lib/model/databaseFailure';
import { noteSignInFailure, useRunPassword } from '../../../lib/stores/useRunPassword';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const LINKED: ConnectionTestResult = { success: true, message: 'Linked connection', connection_time_ms: 0 };

// `onConnected` is told of each test that succeeded.
export function useDatabaseConnection(
  dataSource: DatabaseSource,
  status: ReturnType<typeof usePageMessages>,
  onConnected: () => void,
) {
  const stored = dataSource.configuration;
  const { connections } = useConnectionStore();
  const [linkedId, setLinkedId] = useState<string | null>(stored.connectionId ?? null);
  const linked = linkedId ? (connections.find((c) => c.id === linkedId) ?? null) : null;
  const [inline, setInline] = useState<InlineFields>(() => inlineFieldsOf(stored));
  const [testResult, setTest] = useState<ConnectionTestResult | null>(null);
  const [testing, setTesting] = useState(false);
  // A saved connection counts as tested (its form tested it) once the store has read it: a page
  // opened on the editor itself reads the store after its first drawing.
  const test = testResult ?? (linked && !testing ? LINKED : null);
  const signIn = useDatabaseSignIn(dataSource, connections, linked, inline, setInline);
  const { failed } = signIn;

  const config = () => (linked ? toDatabaseConfig(linked) : inlineDatabaseConfig({ ...inline }));

  // Another saved connection: its test is still to come.
  function choose(id: string) {
    setLinkedId(id);
    setTest(null);
  }

  async function runTest() {
    if (!linked) {
      const problem = inlineConnectionProblem(inline);
      if (problem) return status.showError(problem);
    }
    setTest(null);
    setTesting(true);
    try {
      const r = await testDatabaseConnection(config());
      setTest(r.success ? r : { ...r, error_details: failed(r.error_details || r.message || 'Connection failed') });
      if (r.success) {
        onConnected();
        status.showSuccess(`Connection successful! (${r.connection_time_ms}ms)`);
      }
    } catch (e) {
      logger.error('Connection test error:', e);
      setTest({
        success: false,
        message: 'Connection failed',
        error_details: failed(message(e)),
        connection_time_ms: 0,
      });
    } finally {
      setTesting(false);
    }
  }

  return { connections, linked, inline, setInline, test, testing, config, choose, runTest, ...signIn };
}

// The source's sign-in for this run, where it has none (or the server refused it): `prompt` asks
// for it above the editor. `failed` says a command's failure in words, and notes a refused sign-in
// so that the prompt asks again.
function useDatabaseSignIn(
  dataSource: DatabaseSource,
  connections: SqlConnection[],
  linked: SqlConnection | null,
  inline: InlineFields,
  setInline: (change: (f: InlineFields) => InlineFields) => void,
) {
  const runPassword = useRunPassword();
  const asUsed = { ...dataSource, configuration: linked ? { connectionId: linked.id } : { ...inline } };
  const prompt = runPassword.promptOf(asUsed, {
    keepOwn: (signIn) => setInline((f) => ({ ...f, username: signIn.userName, password: signIn.password })),
  });
  const lacksPassword = !!runPassword.needOf(asUsed) && !prompt?.need?.refused;
  const inWords = (details: string) => {
    const words = databaseFailureInWords(details);
    return lacksPassword ? `${words} (No password was entered for this run: enter it above.)` : words;
  };
  const failed = (details: string) => {
    noteSignInFailure(prompt?.key ?? signInOf(dataSource.id, asUsed.configuration, connections)?.key ?? null, details);
    return inWords(details);
  };
  return { prompt, failed };
}
