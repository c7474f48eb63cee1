// The page in a real browser: segscope -G on the sample capture, segscope-view on its graph
// files (as one page, as a folder, and as one page that grows beyond its limit), then headless
// Chromium opens each from disk and checks the table of connections (its columns, sorting,
// the filter, virtual scrolling of 10^4 rows), opening and closing connections (by click, keys
// and the URL's fragment), that every graph has as many items as its file has drawing commands
// in the page and in the folder alike, that a dragged rectangle zooms and one step back
// restores the ranges, the readout (relative, the file's values beside), the linked time axes,
// the fit to the data, the empty graph, full window, and that a screenshot of each graph's
// area is not blank; a table of connection records sorted by the verdict and the timeouts;
// then pages of hostile files and reports, in which nothing runs.
//   node browser_test.js SEGSCOPE SEGSCOPE_VIEW CAPTURE
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');
const { launch } = require('./browser');

let passed = 0, failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log('ok   ' + name);
  } catch (e) {
    failed++;
    console.log('FAIL ' + name + '\n     ' + String(e && e.stack || e).split('\n').join('\n     '));
  }
}

// Drawing commands of a graph file: the page's item count.
function commands(text) {
  const lines = text.split('\n');
  let n = 0;
  for (let i = 0; i < lines.length; i++) {
    const w = lines[i].split(/\s+/)[0];
    if (w === 'title' || w === 'xlabel' || w === 'ylabel' || w === 'xunits' || w === 'yunits') { i++; continue; }
    if (/^(line|dline|dot|\.|plus|\+|x|box|diamond|[udlr]arrow|[udlrhv]tick)$/.test(w)) n++;
    else if (/^[abclr]text$/.test(w)) { n++; i++; }
  }
  return n;
}

// A PNG's pixels (8-bit RGB or RGBA, not interlaced), enough for Chromium's screenshots.
function decodePng(buf) {
  assert.strictEqual(buf.readUInt32BE(0), 0x89504e47, 'not a PNG');
  let pos = 8, width = 0, height = 0, type = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos), tag = buf.toString('ascii', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (tag === 'IHDR') {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4); type = data[9];
      assert.strictEqual(data[8], 8, 'bit depth');
      assert.strictEqual(data[12], 0, 'interlace');
    } else if (tag === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const bpp = type === 6 ? 4 : type === 2 ? 3 : 0;
  assert.ok(bpp, 'colour type ' + type);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp, out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? out[y * stride + x - bpp] : 0, b = y ? out[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y ? out[(y - 1) * stride + x - bpp] : 0;
      let v = line[x];
      if (f === 1) v += a; else if (f === 2) v += b; else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) { const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      out[y * stride + x] = v & 255;
    }
  }
  return { width, height, bpp, data: out };
}

// Waits for the connection `label` to be open and its first graph drawn.
async function opened(page, label) {
  await page.waitForFunction((l) => document.body.dataset.open === l, { timeout: 5000 }, label).catch(async () => {
    throw new Error('not opened: ' + label + ', open: ' + await page.evaluate(() => document.body.dataset.open + ' ' + location.hash));
  });
  await page.waitForFunction((l) => document.body.dataset.open === l &&
    document.querySelector('#connview .graph[data-drawn]'), { timeout: 20000 }, label);
}
async function openByFragment(page, label) {
  await page.evaluate((l) => { location.hash = 'c=' + encodeURIComponent(l); }, label);
  await opened(page, label);
}
// The table's rows as shown: each row's cells' texts.
const shownRows = (page) => page.$$eval('#conns tbody tr:not(.pad)', (trs) => trs.map((tr) => Array.from(tr.children, (td) => td.textContent)));
const headings = (page) => page.$$eval('#conns thead th', (ths) => ths.map((th) => th.textContent));

// Every graph of every connection of a page, as "FILE=ITEMS" by connection label: each opened.
async function allItems(page) {
  const labels = await page.evaluate(() => window.segscopeView.rows.map((r) => r.label));
  const out = {};
  for (const l of labels) {
    await page.evaluate((x) => { location.hash = 'c=' + encodeURIComponent(x); }, l);
    await page.waitForFunction((x) => document.body.dataset.open === x, { timeout: 20000 }, l);
    out[l] = await page.$$eval('#connview .graph', (els) => els.map((e) => e.dataset.file + '=' + e.dataset.items));
  }
  return out;
}

(async () => {
  const [segscope, view, capture] = process.argv.slice(2).map((a) => a && path.resolve(a));
  if (!segscope || !view || !capture) {
    console.error('usage: node browser_test.js SEGSCOPE SEGSCOPE_VIEW CAPTURE');
    process.exit(2);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'segscope-view-browser-'));
  let browser;
  try {
    const report = execFileSync(segscope, ['-n', '-G', capture], { cwd: dir });
    fs.writeFileSync(path.join(dir, 'report.txt'), report);
    // A time sequence graph whose sequence numbers wrap past 2^32.
    let wrap = 'timeval unsigned\ntitle\nwrap\nxlabel\ntime\nylabel\nsequence number\n';
    for (let i = 0; i < 8; i++) {
      const t = '1797936491.' + String(6753 + 10 * i), a = (4294960000 + 1448 * i) % 4294967296;
      const b = (a + 1448) % 4294967296;
      wrap += `darrow ${t} ${a}\nuarrow ${t} ${b}\nline ${t} ${a} ${t} ${b}\n`;
    }
    fs.writeFileSync(path.join(dir, 'wrap.xpl'), wrap + 'go\n');
    // Doubles travel as their 64 bits, signed integers as differences.
    fs.writeFileSync(path.join(dir, 'doubles.xpl'),
      'double signed\ndot 1.5 -3\nline -2.25e-3 7 3.5e10 -9 red\nx 0.1 42\natext 1e-300 0\nhi\ngo\n');
    // A graph without a sample, as segscope writes one for a direction without RTT samples.
    fs.writeFileSync(path.join(dir, 'empty.xpl'), 'timeval double\ntitle\nnone (rtt samples)\nxlabel\ntime\nylabel\nrtt (ms)\ngo\n');
    execFileSync(view, ['--report', 'report.txt'], { cwd: dir, stdio: ['ignore', 'inherit', 'inherit'] });
    execFileSync(view, ['--report', 'report.txt', '-o', 'folder/'], { cwd: dir, stdio: ['ignore', 'inherit', 'inherit'] });
    // beyond a page limit of 2 KB: the folder grown/ and grown.html leading to it
    execFileSync(view, ['--report', 'report.txt', '--page-limit', '2k', '-o', 'grown.html'], { cwd: dir, stdio: ['ignore', 'ignore', 'ignore'] });
    const files = fs.readdirSync(dir).filter((f) => f.endsWith('.xpl')).sort();
    assert.ok(files.length >= 6, 'graph files: ' + files.length);

    browser = await launch();
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 900 });
    const consoleErrors = [];
    page.on('pageerror', (e) => consoleErrors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
    const requests = [];
    page.on('request', (r) => { if (!r.url().startsWith('file:')) requests.push(r.url()); });
    await page.goto('file://' + path.join(dir, 'segscope-graphs.html'), { waitUntil: 'load' });
    await page.waitForFunction(() => window.segscopeView && window.segscopeView.timings.indexShown !== null);

    await check('the page opens on the table of connections, no graph drawn yet', async () => {
      assert.strictEqual(await page.$eval('body', (b) => b.dataset.errors), '0');
      assert.strictEqual(await page.$eval('#connview', (e) => e.hidden), true);
      assert.strictEqual(await page.$$eval('.graph', (e) => e.length), 0);
      assert.deepStrictEqual(await headings(page), ['#', 'connection', 'host a', 'host b', 'pkts a→b', 'pkts b→a',
        'state', 'graphs', 'items']);
      const rows = await shownRows(page);
      assert.deepStrictEqual(rows.map((r) => r[1]), ['a2b', 'c2d', 'e2f', 'doubles.xpl', 'empty.xpl', 'wrap.xpl']);
      assert.deepStrictEqual(rows[0].slice(0, 7), ['1', 'a2b', '127.0.0.1:59098', '127.0.0.1:80', '10', '7', 'complete']);
      assert.strictEqual(await page.$eval('#count', (e) => e.textContent), '6 connections');
    });

    await check('sorting by a column, and the other way by a second click', async () => {
      const th = async (title) => (await page.$$('#conns thead th'))[(await headings(page)).indexOf(title)];
      await (await th('pkts b→a')).click();
      let rows = await shownRows(page);
      assert.deepStrictEqual(rows.slice(0, 3).map((r) => r[1]), ['e2f', 'a2b', 'c2d']);  // most first
      assert.deepStrictEqual(rows.slice(3).map((r) => r[5]), ['', '', '']);  // without a value: last
      await (await th('pkts b→a')).click();
      rows = await shownRows(page);
      assert.deepStrictEqual(rows.slice(0, 3).map((r) => r[1]), ['c2d', 'a2b', 'e2f']);
      await (await th('host b')).click();  // by address, then port: 127.0.0.1:80 before :7007
      rows = await shownRows(page);
      assert.deepStrictEqual(rows.slice(0, 3).map((r) => r[1]), ['a2b', 'c2d', 'e2f']);
      await (await th('#')).click();
    });

    await check('the filter: words and comparisons, and a text that is no filter', async () => {
      const filter = async (text) => {
        await page.$eval('#filter', (e, t) => { e.value = t; e.dispatchEvent(new Event('input')); }, text);
        return (await shownRows(page)).map((r) => r[1]);
      };
      await page.type('#filter', 'e2f');  // as typed, a key at a time
      assert.deepStrictEqual((await shownRows(page)).map((r) => r[1]), ['e2f']);
      assert.deepStrictEqual(await filter('pkts_ab >= 10'), ['a2b', 'e2f']);
      assert.deepStrictEqual(await filter(':7007 or doubles'), ['e2f', 'doubles.xpl']);
      assert.deepStrictEqual(await filter('not complete'), ['doubles.xpl', 'empty.xpl', 'wrap.xpl']);
      assert.strictEqual(await page.$eval('#count', (e) => e.textContent), '3 of 6 connections');
      await filter('rexmit > 0');
      assert.ok(/no column "rexmit"/.test(await page.$eval('#filter-error', (e) => e.textContent)));
      assert.ok(await page.$eval('#filter', (e) => e.classList.contains('bad')));
      assert.strictEqual((await shownRows(page)).length, 3);  // the last filter stays
      await filter('');
      assert.strictEqual((await shownRows(page)).length, 6);
      await page.$eval('#filter', (e) => e.blur());
    });

    await check('a click on a row opens its connection, the data direction first; Escape and back return', async () => {
      const row = (await page.$$('#conns tbody tr:not(.pad)'))[0];
      await row.click();
      await opened(page, 'a2b');
      assert.strictEqual(await page.evaluate(() => location.hash), '#c=a2b');
      assert.strictEqual(await page.$eval('#tableview', (e) => e.hidden), true);
      const graphs = await page.$$eval('#connview .graph', (els) => els.map((e) => e.dataset.file));
      assert.deepStrictEqual(graphs, ['b2a_tsg.xpl', 'b2a_rtt.xpl', 'b2a_tput.xpl', 'a2b_tsg.xpl', 'a2b_rtt.xpl', 'a2b_tput.xpl']);
      assert.strictEqual(await page.$eval('#connview .clabel', (e) => e.textContent), 'a2b');
      assert.ok((await page.$eval('#connview details.report summary', (e) => e.textContent)).includes('1: 127.0.0.1:59098'));
      // the heading below the top bar, not under it
      const top = await page.$eval('header.top', (e) => e.getBoundingClientRect().bottom);
      assert.ok(await page.$eval('#connview .chead', (e, t) => e.getBoundingClientRect().top >= t - 1, top));
      // the graph's height follows the window
      const h = await page.$eval('#connview .plot', (e) => e.clientHeight);
      assert.ok(h > 900 * 0.6 && h < 900, 'plot height ' + h);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('tableview').hidden);
      assert.strictEqual(await page.$$eval('.graph', (e) => e.length), 0);  // released
      assert.deepStrictEqual((await page.$$eval('#conns tbody tr.sel', (t) => t.map((r) => r.children[1].textContent))), ['a2b']);
      await page.goBack();
      await opened(page, 'a2b');
      await page.goBack();
      await page.waitForFunction(() => !document.getElementById('tableview').hidden);
    });

    await check('keys: Enter opens the chosen row, n and p the next and previous of the table\'s order', async () => {
      await page.$eval('#filter', (e) => e.blur());
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await opened(page, 'c2d');
      await page.keyboard.press('n');
      await opened(page, 'e2f');
      await page.keyboard.press('p');
      await page.keyboard.press('p');
      await opened(page, 'a2b');
      // with a filter, the next is the next shown
      await page.keyboard.press('Escape');
      await page.type('#filter', 'complete');
      await page.$eval('#filter', (e) => e.blur());
      await page.keyboard.press('n');
      await opened(page, 'c2d');
      await page.keyboard.press('n');
      await opened(page, 'e2f');
      await page.keyboard.press('n');  // the last: stays
      await opened(page, 'e2f');
      await page.keyboard.press('Escape');
      await page.$eval('#filter', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
    });

    await check('the URL\'s fragment opens its connection when the page is opened', async () => {
      const p2 = await browser.newPage();
      await p2.goto('file://' + path.join(dir, 'segscope-graphs.html') + '#c=c2d', { waitUntil: 'load' });
      await opened(p2, 'c2d');
      assert.strictEqual(await p2.$eval('#tableview', (e) => e.hidden), true);
      await p2.close();
    });

    let inPage;
    await check('data-items of every graph equals the commands in its file', async () => {
      inPage = await allItems(page);
      const shown = Object.values(inPage).flat();
      assert.deepStrictEqual(shown.map((s) => s.split('=')[0]).sort(), files);
      for (const s of shown) {
        const [file, items] = s.split('=');
        assert.strictEqual(Number(items), commands(fs.readFileSync(path.join(dir, file), 'utf8')), file);
      }
    });

    await check('the folder and the grown page, opened from file://, show the same items for every graph', async () => {
      assert.ok(fs.readdirSync(path.join(dir, 'folder')).some((f) => /^data-\w{6}$/.test(f)));
      for (const entry of [path.join(dir, 'folder', 'index.html'), path.join(dir, 'grown.html')]) {
        const p2 = await browser.newPage();
        const errs = [];
        p2.on('pageerror', (e) => errs.push(String(e)));
        await p2.goto('file://' + entry, { waitUntil: 'load' });
        await p2.waitForFunction(() => window.segscopeView && window.segscopeView.timings.indexShown !== null, { timeout: 20000 });
        assert.ok(await p2.evaluate(() => /\/(folder|grown)\/index\.html$/.test(location.pathname)), entry);
        assert.deepStrictEqual(await allItems(p2), inPage, entry);
        assert.strictEqual(await p2.$eval('body', (b) => b.dataset.errors), '0');
        assert.deepStrictEqual(errs, []);
        await p2.close();
      }
    });

    await openByFragment(page, 'a2b');
    await page.evaluate(() => window.segscopeView.drawAll());
    const sel = '.graph[data-file="a2b_tsg.xpl"]';
    const state = () => page.$eval(sel, (e) => ({ x: e.dataset.xrange, y: e.dataset.yrange, plot: e.dataset.plot }));
    const box = async () => (await page.$(sel + ' canvas.overlay')).boundingBox();
    async function toScreen(xs, y) {  // file coordinates to page pixels
      const s = await state(), b = await box();
      const [x0, x1] = s.x.split(' ').map(Number), [y0, y1] = s.y.split(' ').map(Number);
      const [l, t, w, h] = s.plot.split(' ').map(Number);
      return [b.x + l + (xs - x0) / (x1 - x0) * w, b.y + t + (y1 - y) / (y1 - y0) * h];
    }

    await check('a short direction opens fitted to its data; the whole range on request', async () => {
      await page.$eval(sel, (e) => e.scrollIntoView());
      assert.strictEqual(await page.$eval(sel, (e) => e.dataset.fitted), '1');
      const fitted = await state();
      const span = (r) => { const [a, c] = r.split(' ').map(Number); return c - a; };
      assert.ok(span(fitted.y) < 1000, 'fitted to 142 bytes: ' + fitted.y);
      await page.click(sel + ' button.fit');
      await page.waitForFunction((s) => document.querySelector(s).dataset.fitted === '0', {}, sel);
      assert.ok(span((await state()).y) > 60000, 'with the window edge: ' + (await state()).y);
      assert.strictEqual(await page.$eval(sel + ' button.fit', (b) => b.textContent), 'fit to data');
      await page.$eval(sel, (e) => e.focus());
      await page.keyboard.press('w');
      await page.waitForFunction((s) => document.querySelector(s).dataset.fitted === '1', {}, sel);
      assert.strictEqual((await state()).y, fitted.y);
      // graphs of other kinds have nothing to fit
      assert.strictEqual(await page.$eval('.graph[data-file="b2a_rtt.xpl"]', (e) => e.dataset.fitted), '0');
    });

    await check('doubles and signed integers read back exactly', async () => {
      await openByFragment(page, 'doubles.xpl');
      const got = await page.evaluate(() => {
        const g = window.segscopeView.graphs[0];
        const o = g.meta.y.o;
        return { x1: Array.from(g.X1), y1: Array.from(g.Y1, (v) => v + o), x2: g.X2[1], y2: g.Y2[1] + o,
          col: Array.from(g.col), text: g.meta.tx[g.textIndex.get(3)] };
      });
      assert.deepStrictEqual(got, { x1: [1.5, -2.25e-3, 0.1, 1e-300], y1: [-3, 7, 42, 0], x2: 3.5e10, y2: -9,
        col: [0, 2, 0, 0], text: 'hi' });
    });

    await check('an empty graph says "no samples", with no ticks and no time of day', async () => {
      await openByFragment(page, 'empty.xpl');
      const g = await page.$eval('.graph', (e) => ({ items: e.dataset.items, ticks: e.dataset.ticks }));
      assert.deepStrictEqual(g, { items: '0', ticks: '0 0' });
      const png = decodePng(await (await page.$('.graph .plot')).screenshot());
      assert.ok(png.width > 0);
      assert.ok(await page.evaluate(() => !/UTC/.test(document.querySelector('.graph').textContent)));
    });

    await openByFragment(page, 'a2b');
    await page.evaluate(() => window.segscopeView.drawAll());

    await check('a dragged rectangle zooms, one step back restores the ranges', async () => {
      await page.$eval(sel, (e) => e.scrollIntoView());
      const before = await state();
      const b = await box();
      const [l, t, w, h] = before.plot.split(' ').map(Number);
      await page.mouse.move(b.x + l + w * 0.2, b.y + t + h * 0.2);
      await page.mouse.down();
      await page.mouse.move(b.x + l + w * 0.5, b.y + t + h * 0.6, { steps: 5 });
      await page.mouse.up();
      await page.waitForFunction((s, x) => document.querySelector(s).dataset.xrange !== x, {}, sel, before.x);
      const zoomed = await state();
      const span = (r) => { const [a, c] = r.split(' ').map(Number); return c - a; };
      assert.ok(span(zoomed.x) < span(before.x) * 0.4, 'x narrower: ' + zoomed.x + ' vs ' + before.x);
      assert.ok(span(zoomed.y) < span(before.y) * 0.5, 'y narrower: ' + zoomed.y + ' vs ' + before.y);
      // the other graphs of the connection follow in time
      const rtt = await page.$eval('.graph[data-file="a2b_rtt.xpl"]', (e) => e.dataset.xrange);
      assert.strictEqual(span(rtt).toFixed(6), span(zoomed.x).toFixed(6));
      await page.mouse.click(b.x + l + w * 0.5, b.y + t + h * 0.5);  // a click: one step back
      await page.waitForFunction((s, x) => document.querySelector(s).dataset.xrange === x, {}, sel, before.x);
      const back = await state();
      assert.strictEqual(back.x, before.x);
      assert.strictEqual(back.y, before.y);
    });

    await check('zoom below the x axis changes only x; keys zoom and reset', async () => {
      const before = await state();
      const b = await box();
      const [l, t, w, h] = before.plot.split(' ').map(Number);
      await page.mouse.move(b.x + l + w * 0.1, b.y + t + h + 10);
      await page.mouse.down();
      await page.mouse.move(b.x + l + w * 0.3, b.y + t + h + 20, { steps: 3 });
      await page.mouse.up();
      const z = await state();
      assert.notStrictEqual(z.x, before.x);
      assert.strictEqual(z.y, before.y);
      await page.keyboard.press('r');
      await page.waitForFunction((s, x) => document.querySelector(s).dataset.xrange === x, {}, sel, before.x);
      await page.keyboard.press('+');
      await page.waitForFunction((s, x) => document.querySelector(s).dataset.xrange !== x, {}, sel, before.x);
      await page.keyboard.press('b');
      await page.waitForFunction((s, x) => document.querySelector(s).dataset.xrange === x, {}, sel, before.x);
    });

    await check('the readout shows a known item relative, as the axes, with the file\'s values beside', async () => {
      // the SYN's diamond: the first drawing command of the file
      const text = fs.readFileSync(path.join(dir, 'a2b_tsg.xpl'), 'utf8');
      const m = /^diamond (\d+)\.(\d+) (\d+)$/m.exec(text);
      assert.ok(m, 'a diamond in the file');
      const xs = Number(m[1]) + Number(m[2]) / 10000, seq = Number(m[3]);
      const [px, py] = await toScreen(xs, seq);
      await page.mouse.move(px, py);
      const r = await page.$eval(sel + ' .readout', (e) => ({ text: e.textContent, ...e.dataset }));
      const us = (s) => { const [a, b = ''] = s.split('.'); return Number(a) * 1e6 + Number((b + '000000').slice(0, 6)); };
      assert.strictEqual(us(r.itemX), us(m[1] + '.' + m[2]), r.text);
      assert.strictEqual(Number(r.itemY), seq, r.text);
      assert.ok(/diamond|atext|uarrow|line/.test(r.itemKind), r.itemKind);
      // the item relative to the graph's first point and first sequence number (the SYN's own)
      assert.strictEqual(r.itemRelX, '0.000000 s', r.text);
      assert.strictEqual(r.itemRelY, '+0', r.text);
      assert.ok(r.text.includes('at 0.000000 s +0 (in the file ' + r.itemX + ' ' + seq + ')'), r.text);
      // the pointer's own coordinates, within a pixel, as seconds since the first point
      const tm = /t = (-?\d+\.\d+) s \((\d\d):(\d\d):(\d\d)\.(\d{6}) UTC\)/.exec(r.text);
      assert.ok(tm, r.text);
      const s = await state();
      const [x0, x1] = s.x.split(' ').map(Number);
      const perPixel = (x1 - x0) / Number(s.plot.split(' ')[2]);
      assert.ok(Math.abs(Number(tm[1])) <= perPixel * 1.5, 'seconds since the first point: ' + tm[1]);
      const day = ((Math.floor(xs) % 86400) + 86400) % 86400;
      assert.strictEqual(Number(tm[2]) * 3600 + Number(tm[3]) * 60 + Number(tm[4]), day);
      // y relative to the first sequence number, the number as in the file beside it
      const ym = /y = ([+-]\d+) \((\d+)\)/.exec(r.text);
      assert.ok(ym, r.text);
      const [y0, y1] = s.y.split(' ').map(Number);
      const yPerPixel = (y1 - y0) / Number(s.plot.split(' ')[3]);
      assert.ok(Math.abs(Number(ym[1])) <= yPerPixel * 1.5, r.text);
      assert.ok(Math.abs(Number(ym[2]) - seq) <= yPerPixel * 1.5, r.text);
    });

    await check('the readout\'s time of day carries a fraction that rounds up to the next second', async () => {
      // a view of about a microsecond whose pixel 100 lies 0.3 us before a whole second
      const at = await page.evaluate((f) => {
        const sv = window.segscopeView, i = sv.graphs.findIndex((o) => o.meta.name === f), g = sv.graphs[i];
        const second = Math.ceil(g.meta.x.o / 1e6) * 1e6 + 1e6, rel = second - 0.3 - g.meta.x.o;
        const per = 0.001;  // microseconds per pixel
        sv.setView(i, { x0: rel - 100 * per, x1: rel + (g.pw - 100) * per });
        return { second, pl: g.pl, pt: g.pt, ph: g.ph };
      }, 'a2b_tsg.xpl');
      const b = await box();
      await page.mouse.move(b.x + at.pl + 100, b.y + at.pt + at.ph / 2);
      const text = await page.$eval(sel + ' .readout', (e) => e.textContent);
      const tm = /\((\d\d):(\d\d):(\d\d)\.(\d+) UTC\)/.exec(text);
      assert.ok(tm, text);
      const day = (at.second / 1e6) % 86400;
      assert.deepStrictEqual([Number(tm[1]) * 3600 + Number(tm[2]) * 60 + Number(tm[3]), tm[4]], [day, '000000'], text);
      await page.keyboard.press('r');
    });

    await check('the key l unlinks the time axes and, linking them again, lines them up', async () => {
      const rtt = '.graph[data-file="a2b_rtt.xpl"]';
      const span = (r) => { const [a, c] = r.split(' ').map(Number); return c - a; };
      const spans = async () => [span((await state()).x), span(await page.$eval(rtt, (e) => e.dataset.xrange))];
      await page.$eval(sel, (e) => e.focus());
      await page.keyboard.press('l');
      assert.strictEqual(await page.$eval('#connview input.link-x', (e) => e.checked), false);
      const [tsg0] = await spans();
      await page.keyboard.press('+');
      await page.waitForFunction((s, x) => document.querySelector(s).dataset.xrange.split(' ').map(Number)
        .reduce((a, c) => c - a) < x * 0.9, {}, sel, tsg0);
      const [tsg1, rtt1] = await spans();
      assert.ok(Math.abs(rtt1 - tsg1) > tsg1 * 0.1, 'unlinked: ' + tsg1 + ' ' + rtt1);
      await page.keyboard.press('l');
      await page.waitForFunction((a, b) => {
        const w = (s) => { const [x, y] = document.querySelector(s).dataset.xrange.split(' ').map(Number); return y - x; };
        return Math.abs(w(a) - w(b)) < w(a) * 1e-9;
      }, { timeout: 2000 }, sel, rtt);
      await page.keyboard.press('r');
    });

    await check('full window: the key f, the plot as large as the window; Escape gives it back', async () => {
      await page.$eval(sel, (e) => e.focus());
      await page.keyboard.press('f');
      await page.waitForFunction((s) => document.querySelector(s).classList.contains('full'), {}, sel);
      const r = await page.$eval(sel + ' .plot', (e) => e.getBoundingClientRect().toJSON());
      assert.ok(r.height > 900 - 120 && r.width > 1200 - 40, JSON.stringify(r));
      await page.waitForFunction((s, w) => Number(document.querySelector(s).dataset.plot.split(' ')[2]) > w - 200, {}, sel, r.width);
      await page.keyboard.press('Escape');
      await page.waitForFunction((s) => !document.querySelector(s).classList.contains('full'), {}, sel);
      assert.strictEqual(await page.$eval('#connview', (e) => e.hidden), false);  // still open
    });

    await check('wrapping sequence numbers: one continuous range, or absolute on request', async () => {
      await openByFragment(page, 'wrap.xpl');
      const w = '.graph[data-file="wrap.xpl"]';
      const yspan = () => page.$eval(w, (e) => { const [a, b] = e.dataset.yrange.split(' ').map(Number); return [a, b]; });
      const [u0, u1] = await yspan();
      assert.ok(u1 - u0 < 20000 && u0 > 4294950000 && u1 > 4294967296, 'unwrapped: ' + u0 + ' ' + u1);
      await page.$eval('#opt-abs', (e) => e.click());
      const [a0, a1] = await yspan();
      assert.ok(a0 <= 0 && a1 >= 4294961448 && a1 < 4.5e9, 'absolute: ' + a0 + ' ' + a1);
      await page.$eval('#opt-abs', (e) => e.click());
      assert.deepStrictEqual(await yspan(), [u0, u1]);
    });

    await check('light and dark themes both draw every graph; a screenshot is not blank in each graph\'s area', async () => {
      for (const label of ['a2b', 'c2d', 'e2f']) {
        await openByFragment(page, label);
        for (const t of ['light', 'dark']) {
          await page.evaluate((t) => { if (!document.body.classList.contains(t)) document.getElementById('opt-theme').click(); }, t);
          await page.evaluate(() => window.segscopeView.drawAll());
          assert.ok(await page.evaluate((t) => document.body.classList.contains(t), t));
        }
        const handles = await page.$$('#connview .graph');
        for (const h of handles) {
          const file = await h.evaluate((e) => e.dataset.file);
          const plot = await h.$('.plot');
          await plot.evaluate((e) => e.scrollIntoView());
          const png = decodePng(await plot.screenshot());
          const plotRect = (await h.evaluate((e) => e.dataset.plot)).split(' ').map(Number);
          // pixels of the plot area that differ from the background at its corner
          const { width, bpp, data } = png;
          const [l, t, w, hh] = plotRect.map(Math.round);
          const bg = data.subarray(((t + 2) * width + l + 2) * bpp, ((t + 2) * width + l + 2) * bpp + 3);
          let lit = 0;
          for (let y = t; y < Math.min(png.height, t + hh); y++)
            for (let x = l; x < Math.min(width, l + w); x++) {
              const p = (y * width + x) * bpp;
              if (Math.abs(data[p] - bg[0]) + Math.abs(data[p + 1] - bg[1]) + Math.abs(data[p + 2] - bg[2]) > 60) lit++;
            }
          assert.ok(lit >= 3, file + ': ' + lit + ' lit pixels');  // an empty one: "no samples"
        }
      }
    });

    await check('still no errors after all of it, and no requests beyond the files', async () => {
      assert.strictEqual(await page.$eval('body', (b) => b.dataset.errors), '0');
      assert.deepStrictEqual(consoleErrors, []);
      assert.deepStrictEqual(requests, []);
    });

    await check('a script error is counted in data-errors and shown', async () => {
      await page.evaluate(() => {  // a script of the page's own, so that its message is shown
        const s = document.createElement('script');
        s.textContent = "throw new Error('injected by the test')";
        document.body.appendChild(s);
      });
      await page.waitForFunction(() => document.body.dataset.errors === '1');
      const shown = await page.$eval('#jserrors', (e) => !e.hidden && e.textContent);
      assert.ok(/injected by the test/.test(shown), shown);
    });

    // 10^4 connections of a brief report (no graphs): the table keeps some rows in the
    // document, scrolls to any, sorts and filters them all.
    const many = path.join(dir, 'many');
    fs.mkdirSync(many);
    const letters = (n) => { let s = ''; do { s = String.fromCharCode(97 + (n % 26)) + s; n = Math.floor(n / 26) - 1; } while (n >= 0); return s; };
    let brief = '';
    for (let i = 0; i < 10000; i++) {
      brief += `${String(i + 1).padStart(5)}: 10.${i >> 8 & 255}.${i & 255}.1:${1024 + i} - 10.0.0.${1 + i % 8}:80 (${letters(2 * i)}2${letters(2 * i + 1)})` +
        `  ${10 + i % 97}>  ${5 + (i * 7) % 89}<${i % 3 ? '  (complete)' : ''}\n`;
    }
    fs.writeFileSync(path.join(many, 'report.txt'), brief);
    execFileSync(view, ['--report', 'report.txt', '.'], { cwd: many, stdio: ['ignore', 'ignore', 'ignore'] });
    const mp = await browser.newPage();
    await mp.setViewport({ width: 1200, height: 900 });
    await mp.goto('file://' + path.join(many, 'segscope-graphs.html'), { waitUntil: 'load' });
    await mp.waitForFunction(() => window.segscopeView && window.segscopeView.timings.indexShown !== null);

    await check('virtual scrolling: 10^4 rows, a few of them in the document, any one reached', async () => {
      assert.strictEqual(await mp.$eval('#count', (e) => e.textContent), '10000 connections');
      const inDoc = await mp.$$eval('#conns tbody tr:not(.pad)', (t) => t.length);
      assert.ok(inDoc > 30 && inDoc < 120, 'rows in the document: ' + inDoc);
      await mp.$eval('#tablewrap', (e) => { e.scrollTop = e.scrollHeight; });
      await mp.waitForFunction(() => Array.from(document.querySelectorAll('#conns tbody tr:not(.pad)')).some((r) => r.children[0].textContent === '10000'));
      const last = await mp.$$eval('#conns tbody tr:not(.pad)', (t) => t.map((r) => r.children[0].textContent));
      assert.strictEqual(last[last.length - 1], '10000');
      // the last row within the table's box
      const seen = await mp.evaluate(() => {
        const w = document.getElementById('tablewrap').getBoundingClientRect();
        const rows = Array.from(document.querySelectorAll('#conns tbody tr:not(.pad)'));
        const r = rows[rows.length - 1].getBoundingClientRect();
        return r.top >= w.top && r.bottom <= w.bottom + 1;
      });
      assert.ok(seen, 'the last row in view');
      await mp.$eval('#tablewrap', (e) => { e.scrollTop = 5000 * 22; });
      await mp.waitForFunction(() => Array.from(document.querySelectorAll('#conns tbody tr:not(.pad)')).some((r) => r.children[0].textContent === '5001'));
      // the keys: the first row, a view further, the last
      const chosen = () => mp.$eval('#conns tbody tr.sel', (r) => r.children[0].textContent);
      await mp.keyboard.press('Home');
      assert.strictEqual(await chosen(), '1');
      await mp.keyboard.press('PageDown');
      assert.ok(Number(await chosen()) > 20, await chosen());
      await mp.keyboard.press('End');
      assert.strictEqual(await chosen(), '10000');
    });

    await check('sorting and filtering all 10^4 rows', async () => {
      await mp.evaluate(() => window.segscopeView.sort('pkts_ab', -1));
      const order = await mp.evaluate(() => window.segscopeView.order.map((id) => window.segscopeView.rows[id].pkts_ab));
      assert.strictEqual(order.length, 10000);
      assert.ok(order.every((v, i) => i === 0 || order[i - 1] >= v), 'descending');
      assert.strictEqual(await mp.evaluate(() => window.segscopeView.filter('pkts_ab > 100 and not complete')),
        Array.from({ length: 10000 }, (_, i) => i).filter((i) => 10 + i % 97 > 100 && i % 3 === 0).length);
      assert.strictEqual(await mp.evaluate(() => window.segscopeView.filter('10.39.15.1')), 1);
      const [, label, host] = await mp.$eval('#conns tbody tr:not(.pad)', (r) => Array.from(r.children, (c) => c.textContent));
      assert.strictEqual(host, '10.39.15.1:11023');
      await mp.click('#conns tbody tr:not(.pad)');
      await mp.waitForFunction((l) => document.body.dataset.open === l, {}, label);  // no graphs to draw
      assert.strictEqual(await mp.$eval('#connview .nographs', (e) => e.hidden), false);
      assert.strictEqual(await mp.$eval('body', (b) => b.dataset.errors), '0');
    });
    await mp.close();

    // The connection records (segscope -L -J) of three captures of the losses experiments and
    // the sample: the table sorted by the verdict and by the timeouts with a click on their
    // headings.
    const rec = path.join(dir, 'records');
    fs.mkdirSync(rec);
    const data = path.dirname(capture);
    execFileSync(segscope, ['-n', '-L', '-G', '-Jconnections.jsonl', path.join(data, 'diag', 'slowread.pcap'),
      path.join(data, 'diag', 'blackhole.pcap'), capture], { cwd: rec, stdio: ['ignore', 'ignore', 'inherit'] });
    execFileSync(view, ['--records', 'connections.jsonl'], { cwd: rec, stdio: ['ignore', 'inherit', 'inherit'] });
    const rp = await browser.newPage();
    await rp.setViewport({ width: 1800, height: 900 });
    await rp.goto('file://' + path.join(rec, 'segscope-graphs.html'), { waitUntil: 'load' });
    await rp.waitForFunction(() => window.segscopeView && window.segscopeView.timings.indexShown !== null);

    await check('records: sorted by the verdict and by the timeouts with a click on the heading', async () => {
      const th = async (title) => {
        const all = await headings(rp);
        assert.ok(all.includes(title), title + ' not among ' + all.join(', '));
        return (await rp.$$('#conns thead th'))[all.indexOf(title)];
      };
      const col = async (title) => (await headings(rp)).indexOf(title);
      const verdict = await col('verdict'), timeouts = await col('timeouts a→b'), label = await col('connection');
      assert.ok(await col('RTT min ms') > 0 && await col('IP') > 0 && await col('community ID') > 0);
      await (await th('verdict')).click();  // texts from the first
      let rows = await shownRows(rp);
      const verdicts = rows.map((r) => r[verdict]);
      assert.strictEqual(verdicts.length, 5);
      assert.deepStrictEqual(verdicts, [...verdicts].sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0)));
      assert.strictEqual(rows.find((r) => r[label] === 'a2b')[verdict], 'receiver window limited');  // the slow reader
      await (await th('verdict')).click();
      assert.deepStrictEqual((await shownRows(rp)).map((r) => r[verdict]), [...verdicts].reverse());
      await (await th('timeouts a→b')).click();  // numbers largest first: the blackhole's timeout
      rows = await shownRows(rp);
      assert.deepStrictEqual([rows[0][label], rows[0][timeouts]], ['c2d', '1']);
      assert.ok(rows.slice(1).every((r) => r[timeouts] === '0'), rows.map((r) => r[timeouts]).join(' '));
      assert.deepStrictEqual(await rp.evaluate(() => window.segscopeView.filter('timeouts > 0')), 1);
      assert.strictEqual(await rp.$eval('body', (b) => b.dataset.errors), '0');
    });
    await rp.close();

    // Pages of graph files and a report made to break them: markup and script in every text
    // that reaches the page, a file name of quotes and markup, values at the limits; as one
    // page and as a folder.
    const hostile = path.join(dir, 'hostile');
    fs.mkdirSync(hostile);
    const inj = '</script><script>window.injected=1</script><!--<img src=x onerror="window.injected=2">]]>\u2028\u2029';
    const quoted = 'q"\'<b>&amp;.xpl';
    fs.writeFileSync(path.join(hostile, 'a2b_tsg.xpl'), 'timeval unsigned\ntitle\n' +
      `${inj}_==>_${inj} (time sequence graph)\nxlabel\n${inj}\nylabel\n${inj}\nyunits\n${inj}\n` +
      `atext 1.0 5\n${inj}\ndot 1.0 5\n${inj}\ngo\n`);
    fs.writeFileSync(path.join(hostile, quoted), 'double double\ndot 1 1\ngo\n');
    fs.writeFileSync(path.join(hostile, 'limits.xpl'), 'signed signed\ndot 4503599627370496 -4503599627370496\n' +
      'dot -4503599627370496 4503599627370496\ndot 1 -1\ndot -4503599627370496 0\ngo\n');
    const huge = {  // ranges near the limits of a double: wider than one, wider with the margin, a ratio
      'huge.xpl': 'dot -1.7e308 0\ndot 1.7e308 1\ndot 0 0.5\nline -1.7e308 0 1.7e308 1\n',
      'margin.xpl': 'dot 0 0\ndot 1.75e308 1\ndot -1e306 2\n',
      'ratio.xpl': 'aspect_ratio 1e300\ndot 0 0\ndot 1 1\n' };
    for (const [f, items] of Object.entries(huge)) fs.writeFileSync(path.join(hostile, f), 'double double\n' + items + 'go\n');
    fs.writeFileSync(path.join(hostile, 'report.txt'),
      `  1: ${inj} - h:2 (a2b)  1>  1<\nconnection 1:\n\thost a:  ${inj}\n\thost b:  h:2\n${inj}\n====\n` +
      `  2: ${inj}:1 - ${quoted}:2 (c2d)  3>  4<\n`);
    execFileSync(view, ['--report', 'report.txt'], { cwd: hostile, stdio: ['ignore', 'ignore', 'ignore'] });
    execFileSync(view, ['--report', 'report.txt', '-o', 'folder/'], { cwd: hostile, stdio: ['ignore', 'ignore', 'ignore'] });
    for (const [name, entry] of [['page', 'segscope-graphs.html'], ['folder', 'folder/index.html']]) {
      const hp = await browser.newPage();
      const dialogs = [];
      hp.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
      await hp.goto('file://' + path.join(hostile, entry), { waitUntil: 'load' });
      await hp.waitForFunction(() => window.segscopeView && window.segscopeView.timings.indexShown !== null);

      await check(name + ': markup and script in texts, file names and reports are shown, never run', async () => {
        const cells = await shownRows(hp);
        assert.deepStrictEqual(cells.slice(0, 2).map((r) => r.slice(1, 4)), [['a2b', inj, 'h:2'], ['c2d', inj + ':1', quoted + ':2']]);
        await hp.$eval('#filter', (e, t) => { e.value = t; e.dispatchEvent(new Event('input')); }, '"' + inj.slice(0, 9) + '"');
        assert.strictEqual((await shownRows(hp)).length, 2);
        await openByFragment(hp, 'a2b');
        await hp.evaluate(() => window.segscopeView.drawAll());
        const got = await hp.evaluate(() => {
          const g = document.querySelector('.graph[data-file="a2b_tsg.xpl"]');
          const m = window.segscopeView.graphs.find((o) => o.meta.name === 'a2b_tsg.xpl').meta;
          return { injected: window.injected, images: document.images.length, errors: document.body.dataset.errors,
            title: g.querySelector('.gtitle').textContent, heading: document.querySelector('#connview .hosts').textContent,
            report: document.querySelector('details.report pre').textContent, labels: [m.xl, m.yl, m.yu, m.tx[0]],
            error: g.querySelector('li.error').textContent };
        });
        assert.deepStrictEqual(dialogs, []);
        assert.strictEqual(got.injected, undefined);
        assert.strictEqual(got.images, 0);
        assert.strictEqual(got.title, `${inj}_==>_${inj} (time sequence graph)`);
        assert.strictEqual(got.heading, `${inj} \u21c4 h:2`);
        assert.ok(got.report.includes(`host a:  ${inj}`), got.report);
        assert.deepStrictEqual(got.labels, [inj, inj, inj, inj]);
        assert.strictEqual(got.errors, '1');
        assert.ok(got.error.startsWith('a2b_tsg.xpl:13: unknown command'), got.error);
        await openByFragment(hp, quoted);
        assert.strictEqual(await hp.$eval('.graph', (e) => e.dataset.file), quoted);
        assert.strictEqual(await hp.evaluate(() => window.injected), undefined);
      });

      await check(name + ': signed integers at the limits read back exactly', async () => {
        await openByFragment(hp, 'limits.xpl');
        const got = await hp.evaluate(() => {
          const g = window.segscopeView.graphs[0];
          return [Array.from(g.X1, (v) => v + g.meta.x.o), Array.from(g.Y1, (v) => v + g.meta.y.o)];
        });
        const e = 4503599627370496;
        assert.deepStrictEqual(got, [[e, -e, 1, -e], [-e, e, -1, 0]]);
      });

      await check(name + ': doubles near the limits of a double give a finite view, drawn', async () => {
        for (const f of Object.keys(huge)) {
          await openByFragment(hp, f);
          const r = await hp.$eval(`.graph[data-file="${f}"]`, (e) => [e.dataset.xrange, e.dataset.yrange].join(' '));
          const [x0, x1, y0, y1] = r.split(' ').map(Number);
          assert.ok(x1 - x0 < Infinity && y1 - y0 < Infinity && x0 < 0 && x1 > 0, f + ': ' + r);
        }
        assert.strictEqual(await hp.$eval('body', (b) => b.dataset.errors), '1');  // no script error either
      });
      await hp.close();
    }
  } catch (e) {
    failed++;
    console.log('FAIL setting up: ' + (e && e.stack || e));
  } finally {
    if (browser) await browser.close().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed ? 1 : 0);
})();
