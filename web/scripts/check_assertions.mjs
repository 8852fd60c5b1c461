// Counts the type assertions of the page's own code, by its syntax tree: `x as T` and `<T>x`
// (a const assertion, `as const`, asserts no type and is not counted). Test files and the
// generated command types are left out. Fails above the limit, naming each assertion.
// Non-null assertions (`x!`) are not counted here.
//   node scripts/check_assertions.mjs [SRC_ROOT]   (default: src beside this script's folder)

import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

// Lowered as assertions give way to checked readers; it never rises.
export const LIMIT = 15;

const isConst = (node) => ts.isTypeReferenceNode(node.type) && node.type.typeName.getText() === 'const';

// The type assertions of one file's text: [{ line, text }].
export function assertionsIn(text, fileName) {
  const kind = fileName.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, kind);
  const found = [];
  const visit = (node) => {
    if ((ts.isAsExpression(node) || ts.isTypeAssertionExpression(node)) && !isConst(node)) {
      const { line } = file.getLineAndCharacterOfPosition(node.getStart(file));
      found.push({ line: line + 1, text: node.getText(file).replace(/\s+/g, ' ') });
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

const counted = (name) =>
  /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith('.d.ts') && name !== 'generated.ts';

function filesUnder(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(folder, e.name);
    return e.isDirectory() ? filesUnder(p) : counted(e.name) ? [p] : [];
  });
}

function main() {
  const root = path.resolve(process.argv[2] ?? path.join(import.meta.dirname, '..', 'src'));
  const all = filesUnder(root)
    .sort()
    .flatMap((p) => assertionsIn(fs.readFileSync(p, 'utf8'), p).map((a) => ({ ...a, file: path.relative(root, p) })));
  if (all.length > LIMIT) {
    console.log(`${all.length} type assertions in the page's code, more than ${LIMIT}:`);
    for (const a of all)
      console.log(`  ${a.file}:${a.line}: ${a.text.length > 120 ? `${a.text.slice(0, 117)}...` : a.text}`);
    process.exit(1);
  }
  console.log(`${all.length} type assertions in the page's code (at most ${LIMIT})`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === import.meta.filename) main();
