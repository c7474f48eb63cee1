// Takes a PNG screenshot of a page written by segscope-view:
//   node tests/view/screenshot.js PAGE.html OUT.png [width] [height] [light|dark] [full]
'use strict';
const path = require('path');
const { launch } = require('./browser');

(async () => {
  const [page, out, w, h, theme, full] = process.argv.slice(2);
  if (!page || !out) {
    console.error('usage: node screenshot.js PAGE.html OUT.png [width] [height] [light|dark] [full]');
    process.exit(2);
  }
  const browser = await launch();
  try {
    const tab = await browser.newPage();
    await tab.setViewport({ width: Number(w) || 1200, height: Number(h) || 900 });
    await tab.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme === 'dark' ? 'dark' : 'light' }]);
    await tab.goto('file://' + path.resolve(page));
    await tab.evaluate(() => window.segscopeView.drawAll());
    await tab.screenshot({ path: out, fullPage: full === 'full' });
    const errors = await tab.evaluate(() => document.body.dataset.errors);
    console.log('data-errors=' + errors);
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e.message || e); process.exit(1); });
