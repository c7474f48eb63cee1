// The browser half of bench/view_bench.sh, in headless Chromium (1400x900); times from
// performance.now() in the page.
//   node bench/view_bench.js one PAGE.html [runs]
//     a page of one connection whose graph has 10^6 items, opened on it (#c=LABEL): the time
//     from opening the page to its first drawn graph, and each redraw after the mouse zooms
//     and pans (a dragged rectangle, a pan with the right button, a wheel step, a step back).
//   node bench/view_bench.js many PAGE.html [runs]
//     a page of some 10^4 connections: the index's first paint, the browser's memory after
//     the page is loaded, opening connections, sorting and filtering the table, and zoom, pan
//     and back on an opened graph (from the mouse button's release or the key to the end of
//     the redraw). A page written before the table (one long page of every graph) is measured
//     the same way where it can be: a connection is opened by its index's link.
'use strict';
const fs = require('fs');
const path = require('path');
const { launch } = require('../tests/view/browser');

function median(a) { const s = a.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; }
const fmt = (v) => (v >= 100 ? v.toFixed(0) : v.toFixed(1));
function row(name, a, unit = 'ms') {
  if (!a.length) { console.log(name.padEnd(46) + 'n/a'.padStart(12)); return; }
  console.log(name.padEnd(46) + (fmt(median(a)) + ' ' + unit).padStart(12) +
    ('max ' + fmt(Math.max(...a)) + ' ' + unit).padStart(16) + ('  (' + a.length + ')'));
}

// The proportional memory (PSS, /proc/PID/smaps_rollup: each shared page counted in equal
// parts in the processes that share it, so that the sum is what they take together) of the
// browser and every process it started, in MB; of its renderers (the pages' processes)
// alone; and by the kind of process (--type=: renderer, gpu-process, utility, zygote; the
// browser's own).
function browserMB(browser) {
  const root = browser.process().pid;
  const parent = new Map();
  for (const p of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync('/proc/' + p + '/stat', 'utf8');
      parent.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (e) { /* gone */ }
  }
  const mine = (pid) => { for (let p = pid; p > 1; p = parent.get(p)) if (p === root) return true; return false; };
  let kb = 0, renderers = 0;
  const kinds = {};
  for (const pid of parent.keys()) {
    if (!mine(pid)) continue;
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync('/proc/' + pid + '/smaps_rollup', 'utf8'));
      if (!m) continue;
      kb += Number(m[1]);
      const type = /--type=([a-z-]+)/.exec(fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8'));
      const kind = type ? type[1] : pid === root ? 'browser' : 'other';
      if (kind === 'renderer') renderers += Number(m[1]);
      kinds[kind] = (kinds[kind] || 0) + Number(m[1]) / 1024;
    } catch (e) { /* gone */ }
  }
  return { all: kb / 1024, renderers: renderers / 1024, kinds };
}
const mb = (m) => m.all.toFixed(0) + ' MB (pages ' + m.renderers.toFixed(0) + ')';
const byKind = (m) => Object.keys(m.kinds).sort().map((k) => k + ' ' + m.kinds[k].toFixed(0)).join(', ');

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Times from each zoom's button release, pan step or key on the element to the end of the
// redraw it causes.
async function watch(page, sel) {
  await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const b = window.benchWatch = { t0: 0, ends: [] };
    // a zoom draws after the button's release, a pan at each move with the right button held
    el.addEventListener('pointerup', (e) => { if (e.button === 0) b.t0 = performance.now(); }, true);
    el.addEventListener('pointermove', (e) => { if (e.buttons & 2) b.t0 = performance.now(); }, true);
    el.addEventListener('keydown', () => { b.t0 = performance.now(); }, true);
    b.obs = new MutationObserver(() => { if (b.t0) b.ends.push(performance.now() - b.t0); b.t0 = 0; });
    b.obs.observe(el, { attributes: true, attributeFilter: ['data-drawn'] });
  }, sel);
  return async (act) => {
    const n = await page.evaluate(() => window.benchWatch.ends.length);
    await act();
    await page.waitForFunction((n) => window.benchWatch.ends.length > n, { timeout: 120000 }, n).catch(async (e) => {
      throw new Error(e.message + ' ' + sel + ' ' + JSON.stringify(await page.evaluate(() => ({ t0: window.benchWatch.t0, ends: window.benchWatch.ends }))));
    });
    await settle(page);
    return page.evaluate((n) => window.benchWatch.ends[n], n);
  };
}

// Zoom, pan and back on a graph by the mouse and keys: the time of each.
async function interact(page, sel, runs) {
  await page.$eval(sel, (e) => { e.scrollIntoView({ block: 'center' }); e.focus({ preventScroll: true }); });
  await settle(page);
  const timed = await watch(page, sel);
  const b = await (await page.$(sel + ' canvas.overlay')).boundingBox();
  const [l, t, w, h] = (await page.$eval(sel, (e) => e.dataset.plot)).split(' ').map(Number);
  const at = (fx, fy) => [b.x + l + w * fx, b.y + t + h * fy];
  const zoom = [], pan = [], back = [];
  for (let r = 0; r < runs; r++) {
    zoom.push(await timed(async () => {
      const [x0, y0] = at(0.3, 0.2), [x1, y1] = at(0.6, 0.8);
      await page.mouse.move(x0, y0); await page.mouse.down(); await page.mouse.move(x1, y1, { steps: 4 }); await page.mouse.up();
    }));
    // a pan: each step of a right-drag, from the move to its redraw
    const [x0, y0] = at(0.5, 0.5), [x1, y1] = at(0.3, 0.4);
    await page.mouse.move(x0, y0); await page.mouse.down({ button: 'right' });
    for (let k = 1; k <= 3; k++) pan.push(await timed(() => page.mouse.move(x0 + (x1 - x0) * k / 3, y0 + (y1 - y0) * k / 3)));
    await page.mouse.up({ button: 'right' });
    back.push(await timed(() => page.keyboard.press('b')));
    back.push(await timed(() => page.keyboard.press('b')));
  }
  return { zoom, pan, back };
}

async function one(browser, file, runs) {
  const first = [];
  let page;
  for (let r = 0; r < runs; r++) {
    if (page) await page.close();
    page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    await page.goto('file://' + file + '#c=a2b');
    await page.waitForFunction(() => window.segscopeView && window.segscopeView.timings.firstDraw !== null, { timeout: 60000 });
    first.push(await page.evaluate(() => window.segscopeView.timings.firstDraw));
  }
  const big = await page.evaluate(() => {
    const g = window.segscopeView.graphs;
    return g.reduce((b, o, i) => (o.meta.n > g[b].meta.n ? i : b), 0);
  });
  const full = await page.evaluate((i) => { const t = []; for (let k = 0; k < 10; k++) t.push(window.segscopeView.draw(i)); return t; }, big);
  const sel = '.graph[data-index="' + big + '"]';
  const draws = () => page.evaluate(() => window.segscopeView.timings.draws.length);
  const since = (n) => page.evaluate((n) => window.segscopeView.timings.draws.slice(n), n);
  await page.$eval(sel, (e) => { e.scrollIntoView(); e.focus({ preventScroll: true }); });
  await settle(page);
  const b = await (await page.$(sel + ' canvas.overlay')).boundingBox();
  const [l, t, w, h] = (await page.$eval(sel, (e) => e.dataset.plot)).split(' ').map(Number);
  const at = (fx, fy) => [b.x + l + w * fx, b.y + t + h * fy];
  const zoom = [], pan = [], wheel = [], back = [];
  for (let r = 0; r < runs; r++) {
    let n = await draws();
    let [x0, y0] = at(0.3, 0.2), [x1, y1] = at(0.6, 0.8);
    await page.mouse.move(x0, y0); await page.mouse.down(); await page.mouse.move(x1, y1, { steps: 4 }); await page.mouse.up();
    await settle(page); zoom.push(...await since(n));
    n = await draws();
    [x0, y0] = at(0.5, 0.5); [x1, y1] = at(0.3, 0.4);
    await page.mouse.move(x0, y0); await page.mouse.down({ button: 'right' });
    for (let s = 1; s <= 10; s++) { await page.mouse.move(x0 + (x1 - x0) * s / 10, y0 + (y1 - y0) * s / 10); await settle(page); }
    await page.mouse.up({ button: 'right' });
    await settle(page); pan.push(...await since(n));
    n = await draws();
    await page.mouse.move(...at(0.5, 0.5));
    for (let s = 0; s < 3; s++) { await page.mouse.wheel({ deltaY: 100 }); await settle(page); }
    wheel.push(...await since(n));
    n = await draws();
    for (let s = 0; s < 3; s++) { await page.keyboard.press('b'); await settle(page); }
    await page.keyboard.press('r'); await settle(page);
    back.push(...await since(n));
  }
  row('first graph drawn after opening the page', first);
  row('redraw of the whole graph', full);
  row('redraw after a dragged-rectangle zoom', zoom);
  row('redraw while panning (right-drag)', pan);
  row('redraw after a wheel step', wheel);
  row('redraw after a step back / reset', back);
  console.log('page errors'.padEnd(46) + String(await page.$eval('body', (e) => e.dataset.errors)).padStart(12));
}

async function many(browser, file, runs) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto('about:blank');
  await settle(page);
  const memBlank = browserMB(browser);
  const t0 = Date.now();
  await page.goto('file://' + file, { waitUntil: 'load', timeout: 600000 });
  const loadS = (Date.now() - t0) / 1000;
  const table = await page.evaluate(() => Boolean(window.segscopeView && window.segscopeView.rows));
  await page.waitForFunction(() => window.segscopeView, { timeout: 600000 });
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length, { timeout: 60000 });
  const paint = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime);
  const shown = table ? await page.evaluate(() => window.segscopeView.timings.indexShown) : null;
  await settle(page);
  const gc = async () => { const c = await page.target().createCDPSession(); await c.send('HeapProfiler.collectGarbage'); await c.detach(); };
  await gc();
  const memLoad = browserMB(browser);
  console.log(('index first paint (' + (table ? 'table' : 'page') + ')').padEnd(46) + (fmt(paint) + ' ms').padStart(12));
  if (table) console.log('table shown (its rows laid out)'.padEnd(46) + (fmt(shown) + ' ms').padStart(12));
  console.log('page loaded (load event)'.padEnd(46) + (loadS.toFixed(1) + ' s').padStart(12));
  console.log('browser memory on a blank page (PSS)'.padEnd(46) + mb(memBlank).padStart(24));
  console.log('browser memory after load, after a GC (PSS)'.padEnd(46) + mb(memLoad).padStart(24));
  console.log('  the page\'s own: after load less blank'.padEnd(46) + ((memLoad.all - memBlank.all).toFixed(0) + ' MB').padStart(24));
  console.log('  by process, blank (MB)'.padEnd(46) + byKind(memBlank));
  console.log('  by process, after load (MB)'.padEnd(46) + byKind(memLoad));

  // Connections opened: evenly through the table.
  const open = [];
  if (table) {
    const n = await page.evaluate(() => window.segscopeView.rows.length);
    for (let k = 0; k < 20; k++) {
      const id = Math.floor((k + 0.5) * n / 20);
      open.push(await page.evaluate(async (id) => {
        const t = performance.now();
        await window.segscopeView.open(id);
        await new Promise((r) => requestAnimationFrame(() => r()));
        return performance.now() - t;
      }, id));
    }
    // The table, sorted and filtered, then the worst connection opened by the keyboard.
    await page.evaluate(() => { location.hash = ''; });
    await settle(page);
    const sort = [], filter = [];
    for (let r = 0; r < runs; r++) {
      for (const [key, dir] of [['rexmt_ba', -1], ['bytes_ba', -1], ['a', 1], ['num', 1]]) {
        sort.push(await page.evaluate((k, d) => { const t = performance.now(); window.segscopeView.sort(k, d); return performance.now() - t; }, key, dir));
      }
      for (const f of ['rexmt > 0', '10.1.2', 'bytes_ba > 1M and ooo > 0', '']) {
        filter.push(await page.evaluate((f) => { const t = performance.now(); window.segscopeView.filter(f); return performance.now() - t; }, f));
      }
    }
    row('sort the table (' + n + ' rows, with its redraw)', sort);
    row('filter the table (with its redraw)', filter);
    await page.evaluate(() => window.segscopeView.sort('rexmt_ba', -1));
    const worst = await page.evaluate(() => window.segscopeView.rows[window.segscopeView.order[0]].label);
    const t1 = Date.now();
    await page.click('#conns tbody tr:not(.pad)');
    await page.waitForFunction((l) => document.body.dataset.open === l && document.querySelector('#connview .graph[data-drawn]'), { timeout: 60000 }, worst);
    console.log(('most retransmissions (' + worst + '): opened by a click').padEnd(46) + ((Date.now() - t1) + ' ms').padStart(12));
  } else {
    const n = await page.$$eval('section.group', (s) => s.length);
    for (let k = 0; k < 5; k++) {
      const gi = Math.floor((k + 0.5) * n / 5);
      open.push(await page.evaluate(async (gi) => {
        const t = performance.now();
        location.hash = '#grp' + gi;
        const sec = document.getElementById('grp' + gi);
        await new Promise((r) => {
          const test = () => (Array.from(sec.querySelectorAll('.graph')).filter((g) => g.getBoundingClientRect().top < window.innerHeight)
            .every((g) => g.dataset.drawn) ? r() : setTimeout(test, 5));
          test();
        });
        return performance.now() - t;
      }, gi));
    }
  }
  row('open a connection, its graphs drawn', open);
  // the page of every graph: one a tenth of the way down (further down, at tens of millions
  // of pixels, the browser places the pointer's events only roughly)
  const sel = table ? '#connview .graph[data-index="0"]' : await page.evaluate(() => {
    const secs = document.querySelectorAll('section.group');
    return '#' + secs[Math.floor(secs.length / 10)].id + ' .graph';
  });
  const it = await interact(page, sel, runs);
  row('zoom (dragged rectangle) on an opened graph', it.zoom);
  row('pan (right-drag) on an opened graph', it.pan);
  row('back (key b) on an opened graph', it.back);
  await gc();  // what the page holds, not what it let go
  const memEnd = browserMB(browser);
  console.log('browser memory at the end, after a GC (PSS)'.padEnd(46) + mb(memEnd).padStart(24));
  console.log('  the page\'s own: at the end less blank'.padEnd(46) + ((memEnd.all - memBlank.all).toFixed(0) + ' MB').padStart(24));
  console.log('page errors'.padEnd(46) + String(await page.$eval('body', (e) => e.dataset.errors)).padStart(12));
}

(async () => {
  const [mode, file, runsText] = process.argv.slice(2);
  if (!['one', 'many'].includes(mode) || !file) {
    console.error('usage: node bench/view_bench.js one|many PAGE.html [runs]');
    process.exit(2);
  }
  const runs = Number(runsText) || 5;
  const browser = await launch();
  try {
    await (mode === 'one' ? one : many)(browser, path.resolve(file), runs);
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e.message || e); process.exit(1); });
