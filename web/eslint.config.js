// The page's lint rules: a modest set of standard checks, and the layers of its folders.
//
// Layers (the units are `app`, `components`, `lib` and each `lib/<x>`, each `features/<x>`, the
// tests' support `testing`, and the entry `main`):
// - `app` is imported only by `main` (pages are composed only in app);
// - `lib` and `components` import no feature;
// - a feature imports another only where import-rules.json allows it;
// - `lib/native` (the only way to the native commands) is reached only from `lib` and the
//   features' `api/` folders; its generated types are data shapes any file may name;
// - `testing` (the fake shell, the in-memory storage, the waits) is imported by tests only;
// - no cycle between files, type-only imports too;
// - components (every file of the `components` folders and `app`, their hooks folders apart) hold
//   no I/O or logging: they import only what scripts/componentRule.js lists (UI packages,
//   components, hooks and pure modules; the types of any module) and touch no global beyond the
//   language's own and a few of `window` and `document`;
// - no function of the page (tests apart) runs over a hundred lines, blank lines and comments
//   counted: a long component is split into a view and a state hook, a long hook by concern, a
//   long pure function into named passes.
// Cycles between units are refused by scripts/check_web_imports.py, which the build runs.

import fs from 'node:fs';
import path from 'node:path';
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import { COMPONENT_FILES, NOT_COMPONENT_FILES, componentRule } from './scripts/componentRule.js';

const here = import.meta.dirname;
const rules = JSON.parse(fs.readFileSync(path.join(here, 'import-rules.json'), 'utf8'));
const features = fs
  .readdirSync(path.join(here, 'src/features'), { withFileTypes: true })
  .filter((e) => e.isDirectory())
  .map((e) => e.name);
const TESTS = ['src/**/*.test.ts', 'src/**/*.test.tsx'];

// The zones no file of `target` may import from, for test files or the others.
function zones(tests) {
  const out = [
    {
      target: ['./src/components', './src/lib', './src/features'],
      from: './src/app',
      message: 'pages are composed only in app.',
    },
    {
      target: ['./src/components', './src/lib'],
      from: './src/features',
      message: 'lib and components import no feature.',
    },
    {
      target: ['./src/components', './src/app', './src/main.tsx', './src/features/*/!(api)/**'],
      from: './src/lib/native',
      except: ['./generated.ts'],
      message: "the native commands are reached only from lib and the features' api/ folders.",
    },
  ];
  if (!tests)
    out.push({
      target: ['./src/app', './src/components', './src/lib', './src/features', './src/main.tsx'],
      from: './src/testing',
      message: "the tests' support is imported by tests only.",
    });
  for (const feature of features) {
    const allowed = rules.features?.[feature] ?? [];
    for (const other of features) {
      if (other === feature || allowed.includes(other)) continue;
      out.push({
        target: `./src/features/${feature}`,
        from: `./src/features/${other}`,
        except: (rules.anyFeature?.[other] ?? []).map((f) => `./${f}.ts`),
        message: `import-rules.json does not let ${feature} import ${other}.`,
      });
    }
  }
  return { 'import-x/no-restricted-paths': ['error', { basePath: here, zones: out }] };
}

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'src/lib/native/generated.ts'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx,js,mjs}'],
    plugins: { 'import-x': importX, 'react-hooks': reactHooks },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.mjs'] })],
    },
    rules: {
      'import-x/no-cycle': ['error', { includeTypes: true }],
      'import-x/no-self-import': 'error',
      'import-x/no-duplicates': 'error',
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true },
      ],
      // The compiler knows every name in scope.
      'no-undef': 'off',
      // The report's file names drop control characters on purpose.
      'no-control-regex': 'off',
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-var': 'error',
      'prefer-const': 'error',
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: TESTS,
    rules: {
      ...zones(false),
      'max-lines-per-function': ['error', { max: 100, skipBlankLines: false, skipComments: false }],
    },
  },
  { files: TESTS, rules: zones(true) },
  {
    files: COMPONENT_FILES,
    ignores: NOT_COMPONENT_FILES,
    plugins: { tabulo: { rules: { 'component-imports': componentRule } } },
    rules: { 'tabulo/component-imports': ['error', { src: path.join(here, 'src') }] },
  },
);
