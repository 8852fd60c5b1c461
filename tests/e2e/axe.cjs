// axe-core (web/node_modules/axe-core) run in the real window, and the page's outline as a reader is
// given it: what the accessibility checks of the end-to-end tests share.
const fs = require('node:fs');
const path = require('node:path');
const d = require('./driver.cjs');

const AXE = fs.readFileSync(path.resolve(__dirname, '../../web/node_modules/axe-core/axe.min.js'), 'utf8');

// The findings of axe on the page once it has come to rest (a colour part-way through its
// transition is no colour a reader sees), and the page's title and headings (those a reader is
// given: inside an open dialog, the dialog's).
async function audit(client) {
  await d.settled(client);
  if (!(await client.executeScript('return typeof window.axe', [])).startsWith('object')) await client.executeScript(AXE, []);
  const found = await d.inPage(
    client,
    `window.axe.run(document, { resultTypes: ['violations'] }).then((r) => done(JSON.stringify(r.violations.map((v) => ({
       id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.slice(0, 4).map((n) => n.target.join(' ') + ' | ' + (n.failureSummary || '').replace(/\\s+/g, ' ').slice(0, 200)) })))),
       (e) => done('threw: ' + e))`,
  );
  if (String(found).startsWith('threw')) throw new Error(`axe: ${found}`);
  const outline = await client.executeScript(
    `const scope = document.querySelector('[role="dialog"][aria-modal="true"], .MuiDialog-root [role="dialog"]') || document;
     const visible = (e) => e.getClientRects().length > 0 && !e.closest('[aria-hidden="true"]');
     return { title: document.title, headings: Array.from(scope.querySelectorAll('h1, h2, h3, h4, h5, h6, [role="heading"]')).filter(visible)
       .map((e) => ({ level: Number(e.getAttribute('aria-level') || e.tagName.slice(1)), text: e.innerText.trim().slice(0, 60) })), dialog: scope !== document };`,
    [],
  );
  return { violations: JSON.parse(found), ...outline };
}

// Heading levels that go down by one at a time (going back up any number is fine); a page has
// exactly one level-one heading, a dialog starts at level two.
function headingProblems({ headings, dialog }) {
  const problems = [];
  const ones = headings.filter((h) => h.level === 1).length;
  if (!dialog && ones !== 1) problems.push(`${ones} level-one headings`);
  let last = dialog ? 1 : 0;
  for (const h of headings) {
    if (h.level > last + 1) problems.push(`"${h.text}" is h${h.level} after h${last}`);
    last = h.level;
  }
  return problems;
}

module.exports = { audit, headingProblems };
