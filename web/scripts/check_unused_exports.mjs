// Fails on an export of the page's code that the page does not use: a function kept alive by its
// tests alone, a name exported that only its own file uses, or a module the page never reaches.
// An import counts only from a module the page reaches: the entry (`src/main.tsx`) and
// `vite.config.ts` (an importer, not checked), then every module an import that counts names, so
// that two modules that import each other and nothing else reaches are both named. An import from
// a test, or from the tests' support (`src/testing`, whose own exports serve the tests and are not
// checked), counts only for a name its own module uses too (a helper tested on its own). Read from
// the syntax: named, default and namespace imports (a namespace counts the names read from it, or
// all of them where it is passed on whole), dynamic imports (the names destructured from them),
// `typeof import(...)`, and re-exports, which count only when their own name is imported. The
// generated command types and the entry are left out.
//   node scripts/check_unused_exports.mjs [WEB_ROOT]   (default: the folder above this script)

import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

const isTest = (file) => /\.test\.tsx?$/.test(file);
const isSource = (name) => /\.tsx?$/.test(name) && !name.endsWith('.d.ts');

function filesUnder(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(folder, e.name);
    return e.isDirectory() ? filesUnder(p) : isSource(e.name) ? [p] : [];
  });
}

// The names a module exports, each with the line that exports it, from its own syntax:
// Map name -> { line, from?: [module, name] } (`from` for a re-export), and `all` for `export *`.
function exportsOf(file, resolve) {
  const names = new Map();
  const all = [];
  const lineOf = (node) => file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1;
  const exported = (node) => ts.getCombinedModifierFlags(node) & ts.ModifierFlags.Export;
  const isDefault = (node) => ts.getCombinedModifierFlags(node) & ts.ModifierFlags.Default;
  for (const s of file.statements) {
    if (ts.isExportDeclaration(s)) {
      const target = s.moduleSpecifier ? resolve(s.moduleSpecifier.text, file.fileName) : null;
      if (!s.exportClause) {
        if (target) all.push(target);
      } else if (ts.isNamedExports(s.exportClause)) {
        for (const e of s.exportClause.elements) {
          const own = (e.propertyName ?? e.name).text;
          names.set(e.name.text, { line: lineOf(e), from: target ? [target, own] : null });
        }
      } else if (ts.isNamespaceExport(s.exportClause)) {
        names.set(s.exportClause.name.text, { line: lineOf(s), from: target ? [target, '*'] : null });
      }
    } else if (ts.isExportAssignment(s)) {
      names.set('default', { line: lineOf(s) });
    } else if (ts.isVariableStatement(s) && exported(s)) {
      for (const d of s.declarationList.declarations)
        for (const n of bindingNames(d.name)) names.set(n, { line: lineOf(d) });
    } else if (
      (ts.isFunctionDeclaration(s) ||
        ts.isClassDeclaration(s) ||
        ts.isInterfaceDeclaration(s) ||
        ts.isTypeAliasDeclaration(s) ||
        ts.isEnumDeclaration(s)) &&
      exported(s)
    ) {
      names.set(isDefault(s) ? 'default' : s.name.text, { line: lineOf(s) });
    }
  }
  // The names the file itself reads, beside declaring and exporting them.
  const declared = new Set();
  for (const s of file.statements)
    if (s.name && ts.isIdentifier(s.name)) declared.add(s.name);
    else if (ts.isVariableStatement(s))
      for (const d of s.declarationList.declarations) if (ts.isIdentifier(d.name)) declared.add(d.name);
  const read = new Set();
  const visit = (node) => {
    if (ts.isIdentifier(node) && names.has(node.text) && !declared.has(node) && !ts.isExportSpecifier(node.parent))
      read.add(node.text);
    ts.forEachChild(node, visit);
  };
  visit(file);
  return { names, all, read };
}

function bindingNames(name) {
  if (ts.isIdentifier(name)) return [name.text];
  return name.elements.flatMap((e) => (ts.isOmittedExpression(e) ? [] : bindingNames(e.name)));
}

// Every (module, name) `file` imports: [[module, name]], name '*' for a whole namespace.
function importsOf(file, resolve) {
  const out = [];
  const namespaces = new Map(); // local name -> module
  const note = (spec, name) => {
    const target = resolve(spec, file.fileName);
    if (target) out.push([target, name]);
    return target;
  };
  const visit = (node) => {
    if (ts.isImportDeclaration(node) && node.importClause) {
      const spec = node.moduleSpecifier.text;
      const c = node.importClause;
      if (c.name) note(spec, 'default');
      if (c.namedBindings && ts.isNamedImports(c.namedBindings))
        for (const e of c.namedBindings.elements) note(spec, (e.propertyName ?? e.name).text);
      if (c.namedBindings && ts.isNamespaceImport(c.namedBindings)) {
        const target = resolve(spec, file.fileName);
        if (target) namespaces.set(c.namedBindings.name.text, target);
      }
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      const spec = node.argument.literal.text;
      note(spec, node.qualifier ? firstName(node.qualifier) : '*');
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments[0] &&
      ts.isStringLiteral(node.arguments[0])
    ) {
      const spec = node.arguments[0].text;
      const pattern = destructuredFrom(node);
      if (pattern) for (const e of pattern.elements) note(spec, (e.propertyName ?? e.name).getText(file));
      else note(spec, '*');
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  // A namespace import counts the names read from it, or every name where it is used otherwise.
  if (namespaces.size) {
    const read = (node) => {
      if (ts.isIdentifier(node) && namespaces.has(node.text) && !ts.isNamespaceImport(node.parent)) {
        const p = node.parent;
        const target = namespaces.get(node.text);
        if ((ts.isPropertyAccessExpression(p) || ts.isQualifiedName(p)) && (p.expression ?? p.left) === node)
          out.push([target, (p.name ?? p.right).text]);
        else out.push([target, '*']);
      }
      ts.forEachChild(node, read);
    };
    read(file);
  }
  return out;
}

const firstName = (q) => (ts.isIdentifier(q) ? q.text : firstName(q.left));

// `const { a, b } = await import('x')`: the pattern the call's result is destructured by.
function destructuredFrom(call) {
  let n = call.parent;
  if (n && ts.isAwaitExpression(n)) n = n.parent;
  while (n && ts.isParenthesizedExpression(n)) n = n.parent;
  return n && ts.isVariableDeclaration(n) && ts.isObjectBindingPattern(n.name) ? n.name : null;
}

// The unused exports of the web folder `web`: [{ file, line, name }], files relative to it.
export function unusedExports(web) {
  const src = path.join(web, 'src');
  const files = filesUnder(src).sort();
  const importers = [...files, path.join(web, 'vite.config.ts')].filter((f) => fs.existsSync(f));
  const options = { moduleResolution: ts.ModuleResolutionKind.Bundler, allowImportingTsExtensions: true };
  const host = ts.createCompilerHost(options);
  const resolve = (spec, from) => {
    const r = ts.resolveModuleName(spec, from, options, host).resolvedModule;
    return r && !r.isExternalLibraryImport ? path.resolve(r.resolvedFileName) : null;
  };
  const parse = (f) =>
    ts.createSourceFile(f, fs.readFileSync(f, 'utf8'), ts.ScriptTarget.Latest, true, f.endsWith('x') ? 4 : 3);
  const parsed = new Map(importers.map((f) => [f, parse(f)]));

  const rel = (f) => path.relative(web, f).split(path.sep).join('/');
  const checked = (f) =>
    f.startsWith(src + path.sep) &&
    !isTest(f) &&
    !rel(f).startsWith('src/testing/') &&
    rel(f) !== 'src/main.tsx' &&
    rel(f) !== 'src/lib/native/generated.ts';

  const exports = new Map(files.map((f) => [f, exportsOf(parsed.get(f), resolve)]));
  const imports = new Map(importers.map((f) => [f, importsOf(parsed.get(f), resolve)]));
  const forTests = (f) => isTest(f) || rel(f).startsWith('src/testing/');
  const used = new Set(); // "module\0name"
  const pending = [];
  // A module the page reaches: its imports count.
  const reached = new Set();
  const reach = (f) => {
    if (reached.has(f) || forTests(f)) return;
    reached.add(f);
    for (const [module, name] of imports.get(f) ?? []) if (module !== f) mark(module, name);
  };
  const mark = (module, name) => {
    const key = `${module}\0${name}`;
    if (used.has(key)) return;
    used.add(key);
    pending.push([module, name]);
    reach(module);
  };
  const byTests = new Set();
  for (const f of importers.filter(forTests))
    for (const [module, name] of imports.get(f)) byTests.add(`${module}\0${name}`);
  for (const entry of ['src/main.tsx', 'vite.config.ts']) reach(path.join(web, entry));
  // A re-export passes its use on: to the name it forwards, or through `export *` to the module
  // that has the name; a whole namespace uses every name.
  while (pending.length) {
    const [module, name] = pending.pop();
    const ex = exports.get(module);
    if (!ex) continue;
    if (name === '*') {
      for (const n of ex.names.keys()) mark(module, n);
      for (const m of ex.all) mark(m, '*');
      continue;
    }
    const own = ex.names.get(name);
    if (own?.from) mark(own.from[0], own.from[1]);
    else if (!own) for (const m of ex.all) mark(m, name);
  }

  const out = [];
  for (const f of files.filter(checked))
    for (const [name, { line }] of exports.get(f).names) {
      const key = `${f}\0${name}`;
      if (!used.has(key) && !(byTests.has(key) && exports.get(f).read.has(name)))
        out.push({ file: rel(f), line, name });
    }
  return out;
}

function main() {
  const web = path.resolve(process.argv[2] ?? path.join(import.meta.dirname, '..'));
  const found = unusedExports(web);
  if (found.length) {
    console.log(`${found.length} exports of the page's code that no other module of it imports:`);
    for (const u of found) console.log(`  ${u.file}:${u.line}: ${u.name}`);
    process.exit(1);
  }
  console.log("every export of the page's code is imported by another module of it");
}

if (process.argv[1] && path.resolve(process.argv[1]) === import.meta.filename) main();
