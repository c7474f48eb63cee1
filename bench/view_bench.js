// The browser half of bench/view_bench.sh: opens the page in headless Chromium and measures
// with performance.now() the time from navigation to the first drawn graph, and the redraw
// after zooms and pans (by the mouse: a dragged rectangle, a pan with the right button, a
// wheel step, and a step back; and whole-graph redraws).
//   node bench/view_bench.js PAGE.html [runs]
'use strict';
const path = require('path');
const { launch } = require('../tests/view/browser');

function median(a) { const s = a.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; }

(async () => {
  const file = path.resolve(process.argv[2]);
  const runs = Number(process.argv[3]) || 5;
  const browser = await launch();
  try {
    const first = [];
    let page;
    for (let r = 0; r < runs; r++) {
      if (page) await page.close();
      page = await browser.newPage();
      await page.setViewport({ width: 1400, height: 900 });
      await page.goto('file://' + file);
      await page.waitForFunction(() => window.segscopeView && window.segscopeView.timings.firstDraw !== null, { timeout: 60000 });
      first.push(await page.evaluate(() => window.segscopeView.timings.firstDraw));
    }
    const errors = await page.$eval('body', (b) => b.dataset.errors);
    const full = await page.evaluate(() => { const t = []; for (let i = 0; i < 10; i++) t.push(window.segscopeView.draw(0)); return t; });
    // Interactions with the mouse; each redraw's own time is what the page measured.
    const ov = await page.$('.graph canvas.overlay');
    const b = await ov.boundingBox();
    const plot = (await page.$eval('.graph', (e) => e.dataset.plot)).split(' ').map(Number);
    const [l, t, w, h] = plot;
    const at = (fx, fy) => [b.x + l + w * fx, b.y + t + h * fy];
    const draws = () => page.evaluate(() => window.segscopeView.timings.draws.length);
    const lastDraws = (from) => page.evaluate((from) => window.segscopeView.timings.draws.slice(from), from);
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const zoom = [], pan = [], wheel = [], back = [];
    await page.focus('.graph');
    for (let r = 0; r < runs; r++) {
      let n = await draws();
      let [x0, y0] = at(0.3, 0.2), [x1, y1] = at(0.6, 0.8);
      await page.mouse.move(x0, y0); await page.mouse.down(); await page.mouse.move(x1, y1, { steps: 4 }); await page.mouse.up();
      await settle(); zoom.push(...await lastDraws(n));
      n = await draws();
      [x0, y0] = at(0.5, 0.5); [x1, y1] = at(0.3, 0.4);
      await page.mouse.move(x0, y0); await page.mouse.down({ button: 'right' });
      for (let s = 1; s <= 10; s++) { await page.mouse.move(x0 + (x1 - x0) * s / 10, y0 + (y1 - y0) * s / 10); await settle(); }
      await page.mouse.up({ button: 'right' });
      await settle(); pan.push(...await lastDraws(n));
      n = await draws();
      await page.mouse.move(...at(0.5, 0.5));
      for (let s = 0; s < 3; s++) { await page.mouse.wheel({ deltaY: 100 }); await settle(); }
      wheel.push(...await lastDraws(n));
      n = await draws();
      for (let s = 0; s < 3; s++) { await page.keyboard.press('b'); await settle(); }
      await page.keyboard.press('r'); await settle();
      back.push(...await lastDraws(n));
    }
    const row = (name, a) => console.log(name.padEnd(44) + (median(a).toFixed(1) + ' ms').padStart(12) +
      ('max ' + Math.max(...a).toFixed(1) + ' ms').padStart(16) + ('  (' + a.length + ' redraws)'));
    console.log('first graph drawn after opening'.padEnd(44) + (median(first).toFixed(0) + ' ms').padStart(12) +
      ('max ' + Math.max(...first).toFixed(0) + ' ms').padStart(16));
    row('redraw of the whole graph', full);
    row('redraw after a dragged-rectangle zoom', zoom);
    row('redraw while panning (right-drag)', pan);
    row('redraw after a wheel step', wheel);
    row('redraw after a step back / reset', back);
    console.log('page errors'.padEnd(44) + String(errors).padStart(12));
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e.message || e); process.exit(1); });
