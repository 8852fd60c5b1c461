// The component rule of eslint.config.js: a component holds no I/O and no logging. Its steps that
// reach out of the page live in hooks, which call api/ modules; so a component may import only what
// the lists below name:
// - the UI packages;
// - other components (each held to this rule itself), hooks and the providers of lib/;
// - pure modules (the features' utils/, lib/model, lib/text, lib/layout, the theme, the error
//   texts, the route table, the redaction rules), and only while what they import, followed
//   through, is pure too;
// and the types of any module. Of the page's globals it may use the language's own, the timers,
// and the few members of `window` and `document` named below; nothing else (no console, fetch,
// storage, sockets, requests or the native bridge, however reached: `window.`, `globalThis.`,
// `self.`, a dynamic `import()` or `require`).

import fs from 'node:fs';
import path from 'node:path';

export const NO_IO = 'components hold no I/O or logging: move it into a hook (or an api/ module the hook calls).';

// Glob patterns over paths relative to `src/` without their extension: `*` is one name (or part of
// one), `**` any path.
const matcher = (patterns) => {
  const escape = (s) => s.replace(/[.+?^${}()|[\]\\]/g, '\\$&');
  const regexes = patterns.map(
    (p) =>
      new RegExp(
        `^${p
          .split('**')
          .map((part) => part.split('*').map(escape).join('[^/]*'))
          .join('.*')}$`,
      ),
  );
  return (id) => regexes.some((r) => r.test(id));
};

// The files the rule holds: every file of these folders but tests and the hooks folders in them.
export const COMPONENT_FILES = ['src/app/**', 'src/components/**', 'src/features/*/components/**'];
export const NOT_COMPONENT_FILES = ['src/app/hooks/**', 'src/components/hooks/**', 'src/**/*.test.*'];

const isComponent = matcher(['app/**', 'components/**', 'features/*/components/**']);
const isHook = matcher([
  'app/hooks/**',
  'components/hooks/**',
  'features/*/hooks/**',
  'lib/stores/use*',
  'lib/session/AuthProvider',
  'lib/session/IdentityClientProvider',
  'lib/activity/ActivityProvider',
  'lib/router/SpaRouter',
]);
const isPureFolder = matcher([
  'features/*/utils/**',
  'lib/model/**',
  'lib/text/**',
  'lib/layout/**',
  'lib/router/routes',
  'lib/theme',
  'lib/errors',
  'lib/telemetry/redaction',
]);
const isUiPackage = matcher(['react', '@mui/material', '@mui/material/**', '@mui/icons-material/**']);
// What pure modules may take from packages: styles, the PDF writer (in memory) and the fonts the
// build embeds.
const isPurePackage = matcher(['@mui/material/styles', 'jspdf', 'jspdf-autotable', '@dejavu/**']);

// The language's own globals and the timers.
const GLOBALS = new Set([
  'Array',
  'Boolean',
  'Date',
  'Error',
  'Infinity',
  'Intl',
  'JSON',
  'Map',
  'Math',
  'NaN',
  'Number',
  'Object',
  'Promise',
  'RegExp',
  'Set',
  'String',
  'Symbol',
  'TypeError',
  'WeakMap',
  'WeakSet',
  'undefined',
  'isNaN',
  'isFinite',
  'parseFloat',
  'parseInt',
  'encodeURIComponent',
  'decodeURIComponent',
  'setTimeout',
  'clearTimeout',
  'setInterval',
  'clearInterval',
  'requestAnimationFrame',
  'cancelAnimationFrame',
  'HTMLElement',
  'HTMLInputElement',
]);
// The members of these globals a component may use: where the page is, its title and focus.
const MEMBERS = {
  window: new Set(['location']),
  document: new Set(['title', 'activeElement', 'documentElement', 'querySelector', 'getElementById']),
};

const SUFFIXES = ['', '.ts', '.tsx', '.js', '.mjs', '/index.ts', '/index.tsx'];

// The file `spec` names from `importer`, or null.
function resolve(importer, spec) {
  const base = path.resolve(path.dirname(importer), spec.replace(/\?.*$/, ''));
  for (const s of SUFFIXES) {
    const file = base + s;
    if (fs.existsSync(file) && fs.statSync(file).isFile()) return file;
  }
  return null;
}

// The module name of `file` relative to `src` without its extension.
const moduleId = (src, file) =>
  path
    .relative(src, file)
    .split(path.sep)
    .join('/')
    .replace(/\.[^./]+$/, '');

// What a module imports for its values (type-only imports left out), by its text.
const VALUE_IMPORTS = /(?:^|\n)\s*(?:import|export)\s+(?!type\b)(?:[^'"`;]*?\bfrom\s*)?['"]([^'"]+)['"]/g;
const DYNAMIC = /\b(?:import\s*\(|require\s*\()/;

function pureChecker(src) {
  const known = new Map();
  const isPure = (file) => {
    if (known.has(file)) return known.get(file);
    known.set(file, true); // a cycle among pure modules stays pure
    const text = fs.readFileSync(file, 'utf8');
    let pure = !DYNAMIC.test(text);
    for (const m of text.matchAll(VALUE_IMPORTS)) {
      if (!pure) break;
      const spec = m[1];
      if (!spec.startsWith('.')) {
        pure = isPurePackage(spec.replace(/\?.*$/, ''));
        continue;
      }
      const target = resolve(file, spec);
      pure = target !== null && isPureFolder(moduleId(src, target)) && isPure(target);
    }
    known.set(file, pure);
    return pure;
  };
  return isPure;
}

// Why a component may not import `spec` for its values, or null when it may.
function refusal(src, isPure, file, spec) {
  if (!spec.startsWith('.')) return isUiPackage(spec) ? null : `the package "${spec}"`;
  const target = resolve(file, spec);
  if (target === null) return null; // the compiler reports an import of nothing
  const id = moduleId(src, target);
  if (isComponent(id) || isHook(id)) return null;
  if (isPureFolder(id)) return isPure(target) ? null : `"${spec}", which reaches I/O or logging`;
  return `"${spec}"`;
}

const typeOnly = (node) =>
  node.importKind === 'type' ||
  node.exportKind === 'type' ||
  (node.specifiers?.length > 0 && node.specifiers.every((s) => s.importKind === 'type' || s.exportKind === 'type'));

const memberName = (m) =>
  m.computed ? (m.property.type === 'Literal' ? String(m.property.value) : null) : m.property.name;

export const componentRule = {
  meta: {
    type: 'problem',
    docs: { description: 'Components import only UI packages, components, hooks and pure modules.' },
    schema: [{ type: 'object', properties: { src: { type: 'string' } }, additionalProperties: false }],
    messages: { io: '{{what}}: {{rule}}' },
  },
  create(context) {
    const src = context.options[0]?.src ?? path.join(context.cwd, 'src');
    const isPure = pureChecker(src);
    const report = (node, what) => context.report({ node, messageId: 'io', data: { what, rule: NO_IO } });
    const checkSource = (node) => {
      if (!node.source || typeOnly(node)) return;
      const why = refusal(src, isPure, context.filename, String(node.source.value));
      if (why) report(node, `an import of ${why}`);
    };
    return {
      ImportDeclaration: checkSource,
      ExportNamedDeclaration: checkSource,
      ExportAllDeclaration: checkSource,
      ImportExpression: (node) => report(node, 'a dynamic import()'),
      TSImportEqualsDeclaration: (node) =>
        node.moduleReference.type === 'TSExternalModuleReference' && report(node, 'an import through require'),
      'Program:exit'() {
        for (const scope of context.sourceCode.scopeManager.scopes)
          for (const ref of scope.references) {
            const global =
              ref.resolved === null || (ref.resolved.scope.type === 'global' && ref.resolved.defs.length === 0);
            if (!global || ref.isValueReference === false) continue;
            const id = ref.identifier;
            const members = MEMBERS[id.name];
            if (members) {
              const parent = id.parent;
              const name = parent.type === 'MemberExpression' && parent.object === id ? memberName(parent) : null;
              if (name === null || !members.has(name)) report(id, `\`${id.name}${name ? `.${name}` : ''}\``);
            } else if (!GLOBALS.has(id.name)) report(id, `the global \`${id.name}\``);
          }
      },
    };
  },
};
