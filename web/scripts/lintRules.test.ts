// @vitest-environment node
// The folder layers of eslint.config.js on probe files placed in the real tree: each import is
// refused with its layer's message, or let through.
import path from 'node:path';
import { ESLint } from 'eslint';
import { beforeAll, describe, expect, it } from 'vitest';
import { patience } from '../src/testing/waits';

const web = path.resolve(import.meta.dirname, '..');
const CYCLE_RULE = 'import-x/no-cycle';
// The real configuration, and the same without the cycle rule. The cycle rule reads every module
// an import reaches (a probe importing app/pages reads the whole page tree): the cases of the other
// layers are linted without it, so that each costs the lint of its own few lines.
const linters = {
  full: new ESLint({ cwd: web }),
  layers: new ESLint({ cwd: web, overrideConfig: { rules: { [CYCLE_RULE]: 'off' } } }),
};

// The messages ESLint (`with` the full configuration, or without the cycle rule) gives `code` as
// the file `file` (relative to web/).
async function messagesOf(file: string, code: string, withRules: keyof typeof linters): Promise<string[]> {
  const [result] = await linters[withRules].lintText(code, { filePath: path.join(web, file) });
  return result.messages.map((m) => `${m.ruleId}: ${m.message}`);
}

const rulesFor = (wanted: string) => (wanted === 'Dependency cycle detected' ? 'full' : 'layers');

describe('the page folders keep their layers', () => {
  // Loading the rules and the TypeScript parser takes the first lint of each configuration.
  beforeAll(
    () => Promise.all([messagesOf('src/main.tsx', '', 'full'), messagesOf('src/main.tsx', '', 'layers')]),
    patience(60_000),
  );

  it.each([
    [
      'lib reaching a feature',
      'src/lib/model/probe.ts',
      "import { focusRing } from '../../features/export/utils/focusRing';",
      'lib and components import no feature',
    ],
    [
      'a shared component reaching app',
      'src/components/Probe.tsx',
      "import { PAGES } from '../app/pages';",
      'pages are composed only in app',
    ],
    [
      'a component calling the native bridge',
      'src/features/decrypt/components/Probe.tsx',
      "import { invokeCommand } from '../../../lib/native/invoke';",
      "reached only from lib and the features' api/ folders",
    ],
    [
      'a page using the fake shell',
      'src/features/decrypt/components/Probe.tsx',
      "import { installFakeShell } from '../../../testing/fakeShell';",
      "the tests' support is imported by tests only",
    ],
    [
      'a feature the rules do not allow',
      'src/features/preview/components/Probe.tsx',
      "import { filterColumnsOf } from '../../sources/utils/filterColumns';",
      'import-rules.json does not let preview import sources',
    ],
    [
      'a part of a feature outside what any feature may use',
      'src/features/decrypt/api/probe.ts',
      "import { exactRowTotal } from '../../preview/utils/rowTotals';",
      'import-rules.json does not let decrypt import preview',
    ],
    [
      'a component logging',
      'src/features/decrypt/components/Probe.tsx',
      "import { logger } from '../../../lib/telemetry/logger';\nexport const l = logger;",
      'components hold no I/O or logging',
    ],
    [
      'a component sending telemetry',
      'src/features/auth/components/Probe.tsx',
      "import { emitTelemetry } from '../../../lib/telemetry/client';\nexport const t = emitTelemetry;",
      'components hold no I/O or logging',
    ],
    [
      'a component calling its api/ module',
      'src/features/uploads/components/Probe.tsx',
      "import { UploadController } from '../api/uploadController';\nexport const u = UploadController;",
      'components hold no I/O or logging',
    ],
    [
      "a component calling another feature's api/ module",
      'src/features/sources/components/Probe.tsx',
      "import { previewCsvData } from '../../preview/api/sourceCommands';\nexport const p = previewCsvData;",
      'components hold no I/O or logging',
    ],
    [
      'a component opening a file dialog',
      'src/features/sources/components/Probe.tsx',
      "import { openFileDialog } from '../../../lib/platform/dialogs';\nexport const o = openFileDialog;",
      'components hold no I/O or logging',
    ],
    [
      'a shared component logging',
      'src/components/Probe.tsx',
      "import { logger } from '../lib/telemetry/logger';\nexport const l = logger;",
      'components hold no I/O or logging',
    ],
    [
      'app logging',
      'src/app/Probe.tsx',
      "import { logger } from '../lib/telemetry/logger';\nexport const l = logger;",
      'components hold no I/O or logging',
    ],
    [
      'a component changing the data set store',
      'src/features/groups/components/Probe.tsx',
      "import { dataSetStore } from '../../../lib/stores/dataSetStore';\nexport const s = dataSetStore;",
      'components hold no I/O or logging',
    ],
    [
      'a component changing the connection store',
      'src/features/connections/components/Probe.tsx',
      "import { connectionStore } from '../../../lib/stores/connectionStore';\nexport const s = connectionStore;",
      'components hold no I/O or logging',
    ],
    [
      'a shared component writing storage through the stores',
      'src/components/Probe.tsx',
      "import { storageService } from '../lib/stores/storageService';\nexport const s = storageService;",
      'components hold no I/O or logging',
    ],
    [
      'a component signing out',
      'src/features/uploads/components/Probe.tsx',
      "import { forceSignOutAndLeave } from '../../../lib/session/session';\nexport const s = forceSignOutAndLeave;",
      'components hold no I/O or logging',
    ],
    [
      'a component sending an upload event',
      'src/features/uploads/components/Probe.tsx',
      "import { emitUploadEvent } from '../api/uploadEvents';\nexport const e = emitUploadEvent;",
      'components hold no I/O or logging',
    ],
    [
      'a component writing to the console',
      'src/features/decrypt/components/Probe.tsx',
      "export const f = () => console.error('x');",
      'the global `console`: components hold no I/O or logging',
    ],
    [
      'a component reading local storage',
      'src/features/decrypt/components/Probe.tsx',
      "export const f = () => localStorage.getItem('x');",
      'components hold no I/O or logging',
    ],
    [
      'a component fetching',
      'src/features/decrypt/components/Probe.tsx',
      "export const f = () => window.fetch('/x');",
      'components hold no I/O or logging',
    ],
    // Ways to I/O a list of what components may not import let through.
    [
      'a component importing a module at run time',
      'src/features/uploads/components/Probe.tsx',
      "export const load = () => import('../api/uploadController');",
      'a dynamic import(): components hold no I/O or logging',
    ],
    [
      'a component fetching through globalThis',
      'src/features/decrypt/components/Probe.tsx',
      "export const f = () => globalThis.fetch('/x');",
      'the global `globalThis`: components hold no I/O or logging',
    ],
    [
      'a component sending a request',
      'src/features/decrypt/components/Probe.tsx',
      'export const f = () => new XMLHttpRequest();',
      'the global `XMLHttpRequest`: components hold no I/O or logging',
    ],
    [
      'a component sending a beacon',
      'src/features/decrypt/components/Probe.tsx',
      "export const f = () => navigator.sendBeacon('/x', 'y');",
      'the global `navigator`: components hold no I/O or logging',
    ],
    [
      'a component opening a browser database',
      'src/features/decrypt/components/Probe.tsx',
      "export const f = () => indexedDB.open('x');",
      'the global `indexedDB`: components hold no I/O or logging',
    ],
    [
      'a component writing to the console through window',
      'src/features/decrypt/components/Probe.tsx',
      "export const f = () => window.console.log('x');",
      '`window.console`: components hold no I/O or logging',
    ],
    [
      'a .ts file of a components folder logging',
      'src/features/decrypt/components/probe.ts',
      "import { logger } from '../../../lib/telemetry/logger';\nexport const l = logger;",
      'components hold no I/O or logging',
    ],
    [
      'a component calling the user pool through its package',
      'src/features/auth/components/Probe.tsx',
      "import { fetchAuthSession } from 'aws-amplify/auth';\nexport const f = fetchAuthSession;",
      'an import of the package "aws-amplify/auth": components hold no I/O or logging',
    ],
    [
      'a component reading the native configuration',
      'src/features/config/components/Probe.tsx',
      "import { loadNativeConfig } from '../../../lib/config/nativeConfig';\nexport const l = loadNativeConfig;",
      'components hold no I/O or logging',
    ],
    [
      'a component using a utils/ module that writes storage',
      'src/features/uploads/components/Probe.tsx',
      "import { pendingUploads } from '../utils/pendingUploads';\nexport const p = pendingUploads;",
      'which reaches I/O or logging: components hold no I/O or logging',
    ],
    [
      'a component opening a socket',
      'src/features/decrypt/components/Probe.tsx',
      "export const f = () => new WebSocket('ws://127.0.0.1:1');",
      'the global `WebSocket`: components hold no I/O or logging',
    ],
    [
      'a component reading cookies',
      'src/components/Probe.tsx',
      'export const f = () => document.cookie;',
      '`document.cookie`: components hold no I/O or logging',
    ],
    [
      'a component reading storage through self',
      'src/app/Probe.tsx',
      "export const f = () => self.localStorage.getItem('x');",
      'the global `self`: components hold no I/O or logging',
    ],
    [
      'a component requiring a module',
      'src/features/uploads/components/Probe.tsx',
      "export const f = () => require('../api/uploadController');",
      'the global `require`: components hold no I/O or logging',
    ],
    [
      'a cycle between files',
      'src/features/decrypt/components/DecryptCard.tsx',
      "import { ColumnPicker } from './ColumnPicker';\nexport const picker = ColumnPicker;",
      'Dependency cycle detected',
    ],
    [
      'a cycle through a type-only import',
      'src/features/decrypt/components/DecryptCard.tsx',
      "import type { ColumnPicker } from './ColumnPicker';\nexport type Picker = typeof ColumnPicker;",
      'Dependency cycle detected',
    ],
  ])('refuses %s', async (_, file, code, wanted) => {
    expect((await messagesOf(file, `${code}\n`, rulesFor(wanted))).join('\n')).toContain(wanted);
  });

  it.each([
    [
      'generated types from a component',
      'src/features/decrypt/components/Probe.tsx',
      "import type { DecryptBatchResult } from '../../../lib/native/generated';\nexport type R = DecryptBatchResult;",
    ],
    [
      'the bridge from an api/ folder',
      'src/features/decrypt/api/probe.ts',
      "import { invokeCommand } from '../../../lib/native/invoke';\nexport const call = invokeCommand;",
    ],
    [
      'the fake shell from a test',
      'src/features/decrypt/components/Probe.test.tsx',
      "import { installFakeShell } from '../../../testing/fakeShell';\nexport const fake = installFakeShell;",
    ],
    [
      'a feature the rules allow',
      'src/features/datasets/components/Probe.tsx',
      "import { focusRing } from '../../export/utils/focusRing';\nexport const ring = focusRing;",
    ],
    [
      'what every feature may use',
      'src/features/decrypt/api/probe.ts',
      "import { previewCsvData } from '../../preview/api/sourceCommands';\nexport const read = previewCsvData;",
    ],
    [
      'a hook logging and calling its api/ module',
      'src/features/uploads/hooks/useProbe.ts',
      "import { logger } from '../../../lib/telemetry/logger';\nimport { uploadHistory } from '../utils/uploadHistory';\nexport const u = [logger, uploadHistory];",
    ],
    [
      "a component naming an api/ module's type",
      'src/features/uploads/components/Probe.tsx',
      "import type { UploadProgress } from '../api/uploadController';\nexport type P = UploadProgress;",
    ],
    [
      'a component reading and changing the stores through their hooks',
      'src/features/groups/components/Probe.tsx',
      "import { useDataSetEdits, useDataSetStore } from '../../../lib/stores/useDataSetStore';\nimport { useConnectionStore } from '../../../lib/stores/useConnectionStore';\nexport const h = [useDataSetEdits, useDataSetStore, useConnectionStore];",
    ],
    [
      "a component naming a store's type",
      'src/features/groups/components/Probe.tsx',
      "import type { DataSetStoreState } from '../../../lib/stores/dataSetStore';\nexport type S = DataSetStoreState;",
    ],
    [
      'a hook changing the data set store',
      'src/features/groups/hooks/useProbe.ts',
      "import { dataSetStore } from '../../../lib/stores/dataSetStore';\nexport const s = dataSetStore;",
    ],
    [
      'a component using where the page is, its title and a pure module',
      'src/features/datasets/components/Probe.tsx',
      "import { plural } from '../../../lib/text/plural';\nexport const f = () => [window.location.hash, (document.title = 'x'), plural, Math.max(1, 2)];",
    ],
    [
      'a hook of the shared components logging',
      'src/components/hooks/useProbe.ts',
      "import { logger } from '../../lib/telemetry/logger';\nexport const l = logger;",
    ],
    ['app from the entry', 'src/main.tsx', "import { PAGES } from './app/pages';\nexport const pages = PAGES;"],
  ])('lets through %s', async (_, file, code) => {
    expect(await messagesOf(file, `${code}\n`, 'layers')).toEqual([]);
  });
});
