// The page script's parts for node's tests: the files that the build joins (all but index.js,
// which starts the page), each run as a strict script in this process's context, whose
// top-level names the scripts share as the joined script's files share one scope (and whose
// arrays and objects are the test's own); lib.NAME is what the parts declare as NAME. ctest names the files
// (SEGSCOPE_PAGE_SCRIPTS, joined by the path delimiter, in the build's order); by hand, the
// generated contract.js of the first build that has one, then view/page/ in the build's order.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const root = path.join(__dirname, '..', '..');

function scripts() {
  if (process.env.SEGSCOPE_PAGE_SCRIPTS) return process.env.SEGSCOPE_PAGE_SCRIPTS.split(path.delimiter);
  const contract = ['build-asan', 'build', 'build-dev'].map((b) => path.join(root, b, 'view', 'page', 'contract.js'))
    .find((f) => fs.existsSync(f));
  if (!contract) throw new Error('no contract.js: build segscope-view first (or set SEGSCOPE_PAGE_SCRIPTS)');
  const order = fs.readFileSync(path.join(root, 'view', 'CMakeLists.txt'), 'utf8')
    .match(/set\(VIEW_PAGE_PARTS ([^)]*)\)/)[1].trim().split(/\s+/);
  return [contract, ...order.map((f) => path.join(root, 'view', 'page', f))];
}

for (const file of scripts()) {
  if (path.basename(file) === 'index.js') continue;
  vm.runInThisContext("'use strict';" + fs.readFileSync(file, 'utf8'), { filename: file });
}

module.exports = new Proxy({}, { get: (_, name) => vm.runInThisContext(String(name)) });
