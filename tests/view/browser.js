// Headless Chromium for the page's browser tests and the benchmark: Debian's chromium
// (or the one SEGSCOPE_CHROMIUM names), driven by puppeteer-core from this folder's
// node_modules. Either missing is an error that says what to install.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

function findChromium() {
  const named = process.env.SEGSCOPE_CHROMIUM;
  if (named) {
    if (fs.existsSync(named)) return named;
    throw new Error('SEGSCOPE_CHROMIUM names ' + named + ', which does not exist');
  }
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (e) { /* not here */ }
    }
  }
  throw new Error('chromium is not installed: apt-get install -y --no-install-recommends chromium ' +
    '(or set SEGSCOPE_CHROMIUM to a Chromium binary)');
}

function loadPuppeteer() {
  try {
    return require(path.join(__dirname, 'node_modules', 'puppeteer-core'));
  } catch (e) {
    throw new Error('puppeteer-core is not installed: npm ci --prefix tests/view (' + e.message + ')');
  }
}

// A fresh browser with its own profile directory; close() removes the directory too.
async function launch() {
  const executablePath = findChromium();
  const puppeteer = loadPuppeteer();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'segscope-view-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--user-data-dir=' + profile, '--allow-file-access-from-files'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath, args, headless: true,
    userDataDir: profile, pipe: true, protocolTimeout: 120000 });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try { await close(); } finally { fs.rmSync(profile, { recursive: true, force: true }); }
  };
  return browser;
}

module.exports = { launch, findChromium };
