// The page in a real browser: segscope -G on the sample capture, segscope-view on its graph
// files, then headless Chromium opens the page from disk and checks that it shows no errors,
// that every graph has as many items as its file has drawing commands, that a dragged
// rectangle zooms and one step back restores the ranges, that the readout names the
// coordinates of a known item, that the time axes of a connection move together, and that
// a screenshot of each graph's area is not blank.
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
    execFileSync(view, ['--report', 'report.txt'], { cwd: dir, stdio: ['ignore', 'inherit', 'inherit'] });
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
    await page.waitForFunction(() => window.segscopeView && window.segscopeView.timings.firstDraw !== null);
    await page.evaluate(() => window.segscopeView.drawAll());

    await check('no errors on the page and no requests beyond the file', async () => {
      assert.strictEqual(await page.$eval('body', (b) => b.dataset.errors), '0');
      assert.deepStrictEqual(consoleErrors, []);
      assert.deepStrictEqual(requests, []);
    });

    await check('data-items of every graph equals the commands in its file', async () => {
      const shown = await page.$$eval('.graph', (els) => els.map((e) => [e.dataset.file, e.dataset.items]));
      assert.deepStrictEqual(shown.map((s) => s[0]).sort(), files);
      for (const [file, items] of shown)
        assert.strictEqual(Number(items), commands(fs.readFileSync(path.join(dir, file), 'utf8')), file);
    });

    const sel = '.graph[data-file="a2b_tsg.xpl"]';
    const state = () => page.$eval(sel, (e) => ({ x: e.dataset.xrange, y: e.dataset.yrange, plot: e.dataset.plot }));
    const box = async () => (await page.$(sel + ' canvas.overlay')).boundingBox();
    async function toScreen(xs, y) {  // file coordinates to page pixels
      const s = await state(), b = await box();
      const [x0, x1] = s.x.split(' ').map(Number), [y0, y1] = s.y.split(' ').map(Number);
      const [l, t, w, h] = s.plot.split(' ').map(Number);
      return [b.x + l + (xs - x0) / (x1 - x0) * w, b.y + t + (y1 - y) / (y1 - y0) * h];
    }

    await check('doubles and signed integers read back exactly', async () => {
      const got = await page.evaluate(() => {
        const g = window.segscopeView.graphs.find((o) => o.meta.f === 'doubles.xpl');
        const o = g.meta.y.o;
        return { x1: Array.from(g.X1), y1: Array.from(g.Y1, (v) => v + o), x2: g.X2[1], y2: g.Y2[1] + o,
          col: Array.from(g.col), text: g.meta.tx[g.X2[3]] };
      });
      assert.deepStrictEqual(got, { x1: [1.5, -2.25e-3, 0.1, 1e-300], y1: [-3, 7, 42, 0], x2: 3.5e10, y2: -9,
        col: [0, 2, 0, 0], text: 'hi' });
    });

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

    await check('the readout shows the coordinates of a known item', async () => {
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
      // the pointer's own coordinates, within a pixel, as seconds since the first point
      const tm = /t = (-?\d+\.\d+) s \((\d\d):(\d\d):(\d\d)\.(\d{6}) UTC\)/.exec(r.text);
      assert.ok(tm, r.text);
      const s = await state();
      const [x0, x1] = s.x.split(' ').map(Number);
      const perPixel = (x1 - x0) / Number(s.plot.split(' ')[2]);
      assert.ok(Math.abs(Number(tm[1])) <= perPixel * 1.5, 'seconds since the first point: ' + tm[1]);
      const day = ((Math.floor(xs) % 86400) + 86400) % 86400;
      assert.strictEqual(Number(tm[2]) * 3600 + Number(tm[3]) * 60 + Number(tm[4]), day);
      // y as the sequence number and relative to the first one (the SYN's)
      const ym = /y = (\d+) \(([+-]\d+)\)/.exec(r.text);
      assert.ok(ym, r.text);
      const [y0, y1] = s.y.split(' ').map(Number);
      const yPerPixel = (y1 - y0) / Number(s.plot.split(' ')[3]);
      assert.ok(Math.abs(Number(ym[1]) - seq) <= yPerPixel * 1.5, r.text);
      assert.ok(Math.abs(Number(ym[2])) <= yPerPixel * 1.5, r.text);
    });

    await check('the readout\'s time of day carries a fraction that rounds up to the next second', async () => {
      // a view of about a microsecond whose pixel 100 lies 0.3 us before a whole second
      const at = await page.evaluate((f) => {
        const sv = window.segscopeView, i = sv.graphs.findIndex((o) => o.meta.f === f), g = sv.graphs[i];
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
      assert.strictEqual(await page.$eval(sel, (e) => e.closest('section').querySelector('input.link-x').checked), false);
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

    await check('wrapping sequence numbers: one continuous range, or absolute on request', async () => {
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

    await check('light and dark themes both draw every graph', async () => {
      for (const t of ['light', 'dark']) {
        await page.evaluate((t) => { if (!document.body.classList.contains(t)) document.getElementById('opt-theme').click(); }, t);
        await page.evaluate(() => window.segscopeView.drawAll());
        assert.ok(await page.evaluate((t) => document.body.classList.contains(t), t));
      }
    });

    await check('a screenshot is not blank in each graph\'s area', async () => {
      const handles = await page.$$('.graph');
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
        assert.ok(lit >= 3, file + ': ' + lit + ' lit pixels');
      }
    });

    await check('still no errors after all of it', async () => {
      assert.strictEqual(await page.$eval('body', (b) => b.dataset.errors), '0');
      assert.deepStrictEqual(consoleErrors, []);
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

    // A page of graph files and a report made to break it: markup and script in every text
    // that reaches the page, a file name of quotes and markup, values at the limits.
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
      `  1: ${inj} - h:2 (a2b)  1>  1<\nconnection 1:\n\thost a:  ${inj}\n\thost b:  h:2\n${inj}\n====\n`);
    execFileSync(view, ['--report', 'report.txt'], { cwd: hostile, stdio: ['ignore', 'ignore', 'ignore'] });
    const hp = await browser.newPage();
    const dialogs = [];
    hp.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
    await hp.goto('file://' + path.join(hostile, 'segscope-graphs.html'), { waitUntil: 'load' });
    await hp.evaluate(() => window.segscopeView.drawAll());

    await check('markup and script in texts, file names and reports are shown, never run', async () => {
      const got = await hp.evaluate((f) => {
        const g = (name) => document.querySelector(`.graph[data-file="${CSS.escape(name)}"]`);
        const m = window.segscopeView.graphs.find((o) => o.meta.f === 'a2b_tsg.xpl').meta;
        return { injected: window.injected, scripts: document.scripts.length, errors: document.body.dataset.errors,
          title: g('a2b_tsg.xpl').querySelector('.gtitle').textContent, quoted: Boolean(g(f)),
          report: document.querySelector('details.report pre').textContent, labels: [m.xl, m.yl, m.yu, m.tx[0]],
          error: g('a2b_tsg.xpl').querySelector('li.error').textContent };
      }, quoted);
      assert.deepStrictEqual(dialogs, []);
      assert.strictEqual(got.injected, undefined);
      assert.strictEqual(got.scripts, 2 + 6);  // the data of each graph, their descriptions, the page's own
      assert.strictEqual(got.title, `${inj}_==>_${inj} (time sequence graph)`);
      assert.ok(got.quoted, 'no graph with data-file ' + quoted);
      assert.ok(got.report.includes(`host a:  ${inj}`), got.report);
      assert.deepStrictEqual(got.labels, [inj, inj, inj, inj]);
      assert.strictEqual(got.errors, '1');
      assert.ok(got.error.startsWith('a2b_tsg.xpl:13: unknown command'), got.error);
    });

    await check('signed integers at the limits read back exactly', async () => {
      const got = await hp.evaluate(() => {
        const g = window.segscopeView.graphs.find((o) => o.meta.f === 'limits.xpl');
        return [Array.from(g.X1, (v) => v + g.meta.x.o), Array.from(g.Y1, (v) => v + g.meta.y.o)];
      });
      const e = 4503599627370496;
      assert.deepStrictEqual(got, [[e, -e, 1, -e], [-e, e, -1, 0]]);
    });

    await check('doubles near the limits of a double give a finite view, drawn', async () => {
      for (const f of Object.keys(huge)) {
        const r = await hp.$eval(`.graph[data-file="${f}"]`, (e) => [e.dataset.xrange, e.dataset.yrange].join(' '));
        const [x0, x1, y0, y1] = r.split(' ').map(Number);
        assert.ok(x1 - x0 < Infinity && y1 - y0 < Infinity && x0 < 0 && x1 > 0, f + ': ' + r);
      }
      assert.strictEqual(await hp.$eval('body', (b) => b.dataset.errors), '1');  // no script error either
    });
  } catch (e) {
    failed++;
    console.log('FAIL setting up: ' + (e && e.message || e));
  } finally {
    if (browser) await browser.close().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed ? 1 : 0);
})();
