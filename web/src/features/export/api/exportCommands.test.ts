import { afterEach, expect, it } from 'vitest';
import { installFakeShell } from '../../../testing/fakeShell';
import { generateDatasetKey } from './exportCommands';

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
});

it('sends a data key request without a client with the client as null', async () => {
  const calls = installFakeShell();
  await generateDatasetKey('token');
  expect(calls.filter((c) => c.cmd !== 'telemetry_emit')).toEqual([
    { cmd: 'generate_dataset_key', args: { idToken: 'token', clientId: null } },
  ]);
});
