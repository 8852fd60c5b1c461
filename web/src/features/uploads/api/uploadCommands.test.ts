import { afterEach, expect, it } from 'vitest';
import { installFakeShell } from '../../../testing/fakeShell';
import { uploadViaBackendApi } from './uploadCommands';

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
});

it('sends an upload without a folder with the folder as null', async () => {
  const calls = installFakeShell();
  await uploadViaBackendApi('https://api', 'tok', '/a.tar.gz', 'c1', 'ds');
  expect(calls.filter((c) => c.cmd !== 'telemetry_emit')).toEqual([
    {
      cmd: 'upload_to_s3_via_backend_api',
      args: {
        apiUrl: 'https://api',
        authToken: 'tok',
        archivePath: '/a.tar.gz',
        clientId: 'c1',
        datasetName: 'ds',
        datasetFolder: null,
      },
    },
  ]);
});
