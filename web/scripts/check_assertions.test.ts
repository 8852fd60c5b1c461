// @vitest-environment node
import { describe, expect, it } from 'vitest';
// @ts-expect-error: a plain script without type declarations
import { assertionsIn } from './check_assertions.mjs';

describe('counting type assertions by syntax tree', () => {
  it.each([
    ['an as-assertion', 'a.ts', 'const n = v as number;', ['v as number']],
    ['an angle-bracket assertion', 'a.ts', 'const n = <number>v;', ['<number>v']],
    [
      'both steps of a double assertion',
      'a.ts',
      'const n = v as unknown as number;',
      ['v as unknown as number', 'v as unknown'],
    ],
    ['an assertion inside JSX', 'a.tsx', 'export const C = () => <i title={v as string} />;', ['v as string']],
    ['no const assertion', 'a.ts', "const k = ['a', 'b'] as const;", []],
    ['no non-null assertion', 'a.ts', 'const n = v!;', []],
    ['no annotation or satisfies', 'a.ts', 'const n: number = 1; const m = { a: 1 } satisfies object;', []],
    ['nothing in a comment or text', 'a.ts', "// v as number\nconst s = 'v as number';", []],
  ])('%s', (_, file, code, wanted) => {
    expect(assertionsIn(code, file).map((a: { text: string }) => a.text)).toEqual(wanted);
  });
});
