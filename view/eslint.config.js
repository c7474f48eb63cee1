// The lint of segscope-view's page script (ctest View.Lint), with the eslint that
// tests/view/package.json pins: in view/, ../tests/view/node_modules/.bin/eslint page
// The files of page/ are joined at build time into one function (assemble.cmake), so each
// may use what the others declare at their top level, and what the generated contract.js
// declares: those names are read from the files and given to each file as globals. A name
// declared by two files is an error here, as it would be when the page loads, and so is a
// top-level name that no file uses.
'use strict';
const fs = require('fs');
const path = require('path');
const espree = require(path.join(__dirname, '..', 'tests', 'view', 'node_modules', 'espree'));

const pageDir = path.join(__dirname, 'page');
// The generated module of shared rules: ctest names it; by hand, the first build that has one.
const contract = process.env.SEGSCOPE_CONTRACT_JS ||
  ['build-asan', 'build', 'build-dev'].map((b) => path.join(__dirname, '..', b, 'view', 'page', 'contract.js'))
    .find((f) => fs.existsSync(f));
if (!contract) throw new Error('no contract.js: build segscope-view first (or set SEGSCOPE_CONTRACT_JS)');
const files = fs.readdirSync(pageDir).filter((f) => f.endsWith('.js')).sort().map((f) => path.join(pageDir, f));

function topLevelNames(file) {
  const ast = espree.parse(fs.readFileSync(file, 'utf8'), { ecmaVersion: 2022, sourceType: 'script' });
  const names = [];
  for (const node of ast.body) {
    if (node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') names.push(node.id.name);
    else if (node.type === 'VariableDeclaration') for (const d of node.declarations) if (d.id.type === 'Identifier') names.push(d.id.name);
  }
  return names;
}
const declared = new Map([...files, contract].map((f) => [f, topLevelNames(f)]));
const owner = new Map();
for (const [file, names] of declared) {
  for (const n of names) {
    if (owner.has(n)) throw new Error(n + ' is declared by both ' + owner.get(n) + ' and ' + file);
    owner.set(n, file);
  }
}
// A top-level name of page/ that no file uses is dead code (the contract's names are the C++'s
// too, and some are for the tests only).
const sources = files.map((f) => fs.readFileSync(f, 'utf8')).join('\n');
const unused = files.flatMap((f) => declared.get(f))
  .filter((n) => (sources.match(new RegExp('\\b' + n + '\\b', 'g')) || []).length < 2);
if (unused.length) throw new Error('declared in view/page/ and used nowhere: ' + unused.join(', '));

// What the page uses of the browser.
const browser = ['window', 'document', 'performance', 'requestAnimationFrame', 'setTimeout', 'clearTimeout',
  'IntersectionObserver', 'Event', 'DataView', 'ImageData', 'HTMLElement', 'HTMLCanvasElement',
  'HTMLInputElement', 'HTMLTemplateElement', 'HTMLTableRowElement', 'CSS', 'location'];

const rules = {
  // mistakes
  'no-undef': 'error',
  'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }],
  'no-redeclare': 'error',
  'no-shadow-restricted-names': 'error',
  'no-dupe-keys': 'error',
  'no-duplicate-case': 'error',
  'no-fallthrough': 'error',
  'no-self-assign': 'error',
  'no-self-compare': 'error',
  'no-unreachable': 'error',
  'no-unsafe-negation': 'error',
  'no-cond-assign': 'error',
  'no-constant-condition': ['error', { checkLoops: false }],
  'no-func-assign': 'error',
  'no-const-assign': 'error',
  'no-use-before-define': ['error', { functions: false, classes: false, variables: false }],
  'use-isnan': 'error',
  'valid-typeof': 'error',
  'no-loss-of-precision': 'error',
  'no-global-assign': 'error',
  'no-implicit-globals': 'off',
  // habits of this code
  'eqeqeq': 'error',
  'no-var': 'error',
  'prefer-const': 'error',
  'no-eval': 'error',
  'no-implied-eval': 'error',
  'no-new-func': 'error',
  'no-with': 'error',
  'no-throw-literal': 'error',
  // texts of the files and reports reach the document as text, never as markup
  'no-restricted-properties': ['error',
    { property: 'innerHTML', message: 'texts go in as textContent' },
    { property: 'outerHTML', message: 'texts go in as textContent' },
    { property: 'insertAdjacentHTML', message: 'texts go in as textContent' },
    { object: 'document', property: 'write', message: 'texts go in as textContent' }],
  'no-restricted-syntax': ['error',
    { selector: 'ImportDeclaration', message: 'the page is one script joined at build time: no modules' },
    { selector: 'ExportNamedDeclaration', message: 'the page is one script joined at build time: no modules' }],
};

module.exports = files.map((file) => {
  const globals = {};
  for (const name of browser) globals[name] = 'readonly';
  for (const [other, names] of declared) if (other !== file) for (const n of names) globals[n] = 'readonly';
  return {
    files: [path.relative(__dirname, file)],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules,
  };
});
