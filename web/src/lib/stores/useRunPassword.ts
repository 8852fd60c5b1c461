// The database sources of one data set that cannot sign in for this run (no password, no user name,
// or a password the server refused), and the prompt each shows where the source is used: a user
// name and password given there are tried on the server first, as the connection test does, and
// kept (with the saved connection the source reads through, or with the source itself) only once
// they work; until then the prompt keeps asking, saying why.

import { useCallback, useState } from 'react';
import { testDatabaseConnection } from '../database/connectionTest';
import { signInRefusals, useSignInRefusals } from '../database/signInRefusals';
import { inlineDatabaseConfig, toDatabaseConfig } from '../model/databaseConfig';
import { databaseFailureInWords, refusedSignIn } from '../model/databaseFailure';
import type { DataSource, DatabaseSource } from '../model/records';
import { signInNeed, signInOf, type SignInNeed } from '../model/runPassword';
import { logger } from '../telemetry/logger';
import { connectionStore } from './connectionStore';
import { dataSetStore } from './dataSetStore';
import { useConnectionStore } from './useConnectionStore';

export interface SignIn {
  userName: string;
  password: string;
}

// One prompt: what the source needs (null once a password given here worked: the prompt then says
// so), what it is for, how a sign-in is tried, and how the prompt goes away.
export interface SignInPrompt {
  key: string;
  need: SignInNeed | null;
  // The source's name, where the prompt stands for the source's own settings among several.
  sourceName?: string;
  // Tries the sign-in and keeps it when it works (unless `wanted` says the try was given up
  // meanwhile): null then, else why not, in words.
  onTry: (signIn: SignIn, wanted: () => boolean) => Promise<string | null>;
  onDismiss: () => void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Tries `signIn` on the server `source` reads from; the failure in words, or null when it worked.
async function trySignIn(source: DatabaseSource, need: SignInNeed, signIn: SignIn): Promise<string | null> {
  const given = { username: signIn.userName.trim(), password: signIn.password };
  const config =
    need.home.kind === 'connection'
      ? toDatabaseConfig({ ...need.home.connection, ...given })
      : inlineDatabaseConfig({ ...source.configuration, ...given });
  try {
    const r = await testDatabaseConnection(config);
    if (r.success) return null;
    logger.warn('The password given for this run did not work', r.error_details ?? r.message);
    return databaseFailureInWords(r.error_details || r.message || 'The connection failed.');
  } catch (e) {
    logger.warn('The password given for this run could not be tried', message(e));
    return databaseFailureInWords(message(e));
  }
}

// A command for a source failed: when its server refused the sign-in, the source asks for the
// password again wherever it is used.
export function noteSignInFailure(key: string | null, failure: string) {
  const refused = refusedSignIn(failure);
  if (key && refused) signInRefusals.refuse(key, `The server refused the password of the user "${refused.user}".`);
}

// `dataSetId`: where a sign-in of a source's own settings is kept (none: only with `keepOwn`).
export function useRunPassword(dataSetId?: string) {
  const { connections } = useConnectionStore();
  const refusals = useSignInRefusals();
  // The prompts whose sign-in worked here: they stay to say so until dismissed.
  const [accepted, setAccepted] = useState<ReadonlySet<string>>(new Set());

  const needOf = useCallback(
    (source: DataSource): SignInNeed | null =>
      source.type === 'database' ? signInNeed(source.id, source.configuration, connections, refusals) : null,
    [connections, refusals],
  );

  const keep = useCallback(
    (source: DatabaseSource, need: SignInNeed, signIn: SignIn, keepOwn?: (signIn: SignIn) => void) => {
      const fields = { username: signIn.userName.trim(), password: signIn.password };
      if (need.home.kind === 'connection') connectionStore.updateConnection(need.home.connection.id, fields);
      else if (keepOwn) keepOwn({ ...signIn, userName: fields.username });
      else if (dataSetId) dataSetStore.updateDataSourceConfig(dataSetId, source.id, fields);
      signInRefusals.clear(need.key);
    },
    [dataSetId],
  );

  // The prompt of `source`, or null when it needs none. `onKept` hears of a sign-in kept;
  // `keepOwn` keeps the sign-in of a source's own settings instead of the stored source (an
  // editor's draft).
  const promptOf = (
    source: DataSource,
    { onKept, keepOwn }: { onKept?: (signIn: SignIn) => void; keepOwn?: (signIn: SignIn) => void } = {},
  ): SignInPrompt | null => {
    if (source.type !== 'database') return null;
    const need = needOf(source);
    const key = need?.key ?? signInOf(source.id, source.configuration, connections)?.key;
    if (!key || (!need && !accepted.has(key))) return null;
    return {
      key,
      need,
      sourceName: need?.home.kind === 'source' ? source.name : undefined,
      onTry: async (signIn, wanted) => {
        if (!need) return null;
        const failure = await trySignIn(source, need, signIn);
        if (failure || !wanted()) return failure;
        keep(source, need, signIn, keepOwn);
        onKept?.(signIn);
        setAccepted((a) => new Set(a).add(key));
        return null;
      },
      onDismiss: () =>
        setAccepted((a) => {
          const next = new Set(a);
          next.delete(key);
          return next;
        }),
    };
  };

  // The prompts of `sources`, one per sign-in (sources reading through one saved connection share
  // it).
  const promptsOf = (sources: DataSource[], onKept?: (source: DataSource, signIn: SignIn) => void) => {
    const prompts = new Map<string, SignInPrompt>();
    for (const s of sources) {
      const p = promptOf(s, { onKept: onKept && ((signIn) => onKept(s, signIn)) });
      if (p && !prompts.has(p.key)) prompts.set(p.key, p);
    }
    return [...prompts.values()];
  };

  return { needOf, promptOf, promptsOf };
}
