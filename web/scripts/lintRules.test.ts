// @vitest-environment node
// The folder layers of eslint.config.js on probe files placed in the real tree: each import is
// refused with its layer's message, or let through.
import path from 'node:path';
import { ESLint } from 'eslint';
import { beforeAll, describe, expect, it } from 'vitest';

const web = path.resolve(import.meta.dirname, '..');
const eslint = new ESLint({ cwd: web });

// The messages ESLint gives `code` as the file `file` (relative to web/).
async function messagesOf(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: path.join(web, file) });
  return result.messages.map((m) => `${m.ruleId}: ${m.message}`);
}

describe('the page folders keep their layers', { timeout: 60_000 }, () => {
  // Loading the rules and the TypeScript parser takes the first lint; a crowded machine needs long.
  beforeAll(() => messagesOf('src/main.tsx', ''), 180_000);

  it.each([
    ['lib reaching a feature', 'src/lib/model/probe.ts', "import { focusRing } from '../../features/export/utils/focusRing';", 'lib and components import no feature'],
    ['a shared component reaching app', 'src/components/Probe.tsx', "import { PAGES } from '../app/pages';", 'pages are composed only in app'],
    ['a component calling the native bridge', 'src/features/decrypt/components/Probe.tsx', "import { invokeCommand } from '../../../lib/native/invoke';", "reached only from lib and the features' api/ folders"],
    ['a page using the fake shell', 'src/features/decrypt/components/Probe.tsx', "import { installFakeShell } from '../../../lib/native/fakeShell';", "reached only from lib and the features' api/ folders"],
    ['a feature the rules do not allow', 'src/features/preview/components/Probe.tsx', "import { filterColumnsOf } from '../../sources/utils/filterColumns';", 'import-rules.json does not let preview import sources'],
    ['a part of a feature outside what any feature may use', 'src/features/decrypt/api/probe.ts', "import { exactRowTotal } from '../../preview/utils/rowTotals';", 'import-rules.json does not let decrypt import preview'],
    ['a cycle between files', 'src/features/decrypt/components/DecryptCard.tsx', "import { ColumnPicker } from './ColumnPicker';\nexport const picker = ColumnPicker;", 'Dependency cycle detected'],
    ['a cycle through a type-only import', 'src/features/decrypt/components/DecryptCard.tsx', "import type { ColumnPicker } from './ColumnPicker';\nexport type Picker = typeof ColumnPicker;", 'Dependency cycle detected'],
  ])('refuses %s', async (_, file, code, wanted) => {
    expect((await messagesOf(file, `${code}\n`)).join('\n')).toContain(wanted);
  });

  it.each([
    ['generated types from a component', 'src/features/decrypt/components/Probe.tsx', "import type { DecryptBatchResult } from '../../../lib/native/generated';\nexport type R = DecryptBatchResult;"],
    ['the bridge from an api/ folder', 'src/features/decrypt/api/probe.ts', "import { invokeCommand } from '../../../lib/native/invoke';\nexport const call = invokeCommand;"],
    ['the fake shell from a test', 'src/features/decrypt/components/Probe.test.tsx', "import { installFakeShell } from '../../../lib/native/fakeShell';\nexport const fake = installFakeShell;"],
    ['a feature the rules allow', 'src/features/datasets/components/Probe.tsx', "import { focusRing } from '../../export/utils/focusRing';\nexport const ring = focusRing;"],
    ['what every feature may use', 'src/features/decrypt/api/probe.ts', "import { previewCsvData } from '../../preview/api/sourceCommands';\nexport const read = previewCsvData;"],
    ['app from the entry', 'src/main.tsx', "import { PAGES } from './app/pages';\nexport const pages = PAGES;"],
  ])('lets through %s', async (_, file, code) => {
    expect(await messagesOf(file, `${code}\n`)).toEqual([]);
  });
});
