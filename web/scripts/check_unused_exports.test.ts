// @vitest-environment node
// The unused-export check on a small tree: each planted export is named (one its tests or the tests'
// support alone import, two dead modules that import each other), each one in use is not.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
// @ts-expect-error: a plain script without type declarations
import { unusedExports } from './check_unused_exports.mjs';

const tree: Record<string, string> = {
  'src/main.tsx': "import { App } from './app/App';\nexport const started = App;\n",
  'src/app/App.tsx': [
    "import { shown } from '../lib/text';",
    "import * as dates from '../lib/dates';",
    "import { Row } from '../lib/barrel';",
    'export async function App() {',
    "  const { late } = await import('../lib/late');",
    '  return [shown, dates.day, late] as Row[];',
    '}',
  ].join('\n'),
  'src/lib/text.ts': [
    'export const shown = 1;',
    // kept alive by its test alone
    'export const onlyTested = 2;',
    // exported, read by its own file only
    'export const ownUse = 3;',
    'export const twice = ownUse * 2;',
    // tested on its own, and used by its module
    'export const helper = (n: number) => n + 1;',
    'export const total = helper(twice);',
  ].join('\n'),
  'src/lib/text.test.ts': "import { helper, onlyTested } from './text';\nexport const t = [helper, onlyTested];\n",
  'src/lib/dates.ts': 'export const day = 1;\nexport const month = 2;\n',
  'src/lib/rows.ts': 'export type Row = string;\nexport type Column = string;\n',
  'src/lib/barrel.ts': "export type { Row, Column } from './rows';\n",
  'src/lib/late.ts': 'export const late = 1;\nexport const notTaken = 2;\n',
  // the tests' support: its imports count as a test's
  'src/testing/fake.ts':
    "import { total, helper } from '../lib/text';\nimport { drawn } from '../lib/draw';\n" +
    'export const fake = [total, helper, drawn];\nexport const spare = 1;\n',
  'src/lib/draw.ts': 'export const drawn = 1;\n',
  // two modules that import each other, and nothing the page runs imports either
  'src/lib/deadA.ts': "import { b } from './deadB';\nexport const a = b + 1;\n",
  'src/lib/deadB.ts': "import { a } from './deadA';\nexport const b = 1;\nexport const c = () => a;\n",
  'src/lib/native/generated.ts': 'export type Anything = string;\n',
};

const web = fs.mkdtempSync(path.join(os.tmpdir(), 'unused-exports-'));
for (const [file, text] of Object.entries(tree)) {
  fs.mkdirSync(path.dirname(path.join(web, file)), { recursive: true });
  fs.writeFileSync(path.join(web, file), text);
}
afterAll(() => fs.rmSync(web, { recursive: true, force: true }));

describe('exports no other module of the page imports', () => {
  it('names each planted one with its line, and no export in use', () => {
    expect(
      unusedExports(web).map((u: { file: string; line: number; name: string }) => `${u.file}:${u.line}: ${u.name}`),
    ).toEqual([
      'src/lib/barrel.ts:1: Column',
      'src/lib/dates.ts:2: month',
      'src/lib/deadA.ts:2: a',
      'src/lib/deadB.ts:2: b',
      'src/lib/deadB.ts:3: c',
      'src/lib/draw.ts:1: drawn',
      'src/lib/late.ts:2: notTaken',
      'src/lib/rows.ts:2: Column',
      'src/lib/text.ts:2: onlyTested',
      'src/lib/text.ts:3: ownUse',
      'src/lib/text.ts:4: twice',
      'src/lib/text.ts:6: total',
    ]);
  });
});
