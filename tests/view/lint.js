// The lint of the page's script (ctest View.Lint): eslint, pinned in package.json, over
// view/page/*.js with the flat config view/eslint.config.js. Any warning fails it too.
'use strict';
const path = require('path');

let ESLint;
try {
  ({ ESLint } = require(path.join(__dirname, 'node_modules', 'eslint')));
} catch (e) {
  console.log('eslint is not installed: npm ci --prefix tests/view (' + e.message + ')');
  process.exit(1);
}

(async () => {
  const eslint = new ESLint({ cwd: path.join(__dirname, '..', '..', 'view') });
  const results = await eslint.lintFiles(['page']);
  const formatter = await eslint.loadFormatter('stylish');
  const text = await formatter.format(results);
  if (text) console.log(text);
  const problems = results.reduce((n, r) => n + r.errorCount + r.warningCount, 0);
  console.log(results.length + ' files linted, ' + problems + ' problems');
  process.exit(problems || !results.length ? 1 : 0);
})().catch((e) => { console.log(String(e && e.stack || e)); process.exit(1); });
