import { afterEach, expect, it } from 'vitest';
import { installFakeShell } from '../../../testing/fakeShell';
import { debugFileAccess } from './debugCommands';

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
});

it('names the debug command before the answer of a release build', async () => {
  installFakeShell();
  window.__TABULO_INTERNALS__!.invoke = async (cmd: string) => {
    if (cmd === 'telemetry_emit') return null;
    throw 'Debug commands are disabled in release builds.';
  };
  await expect(debugFileAccess('a')).rejects.toThrow(
    new Error('Failed to debug file access: Debug commands are disabled in release builds.'),
  );
});
