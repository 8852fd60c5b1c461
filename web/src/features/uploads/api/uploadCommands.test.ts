import { afterEach, expect, it } from 'vitest';
import { installFakeShell } from '../../../lib/native/fakeShell';
import { uploadViaBackendApi } from './uploadCommands';

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
});

it.each([
  [
    'an upload without a folder',
    () => uploadViaBackendApi('https://api', 'tok', '/a.tar.gz', 'c1', 'ds'),
    'upload_to_s3_via_backend_api',
    { apiUrl: 'https://api', authToken: 'tok', archivePath: '/a.tar.gz', clientId: 'c1', datasetName: 'ds', datasetFolder: null },
  ],
])('sends %s with the missing value as null', async (_name, run, cmd, args) => {
  const calls = installFakeShell();
  await run();
  expect(calls.filter((c) => c.cmd !== 'telemetry_emit')).toEqual([{ cmd, args }]);
});
