// segscope-view page script: decodes each graph's items from its data element, draws them
// into the canvas pixel by pixel (so that a million items redraw within a frame), and handles
// zooming, panning, the readout, themes and the linked time axes of a connection's graphs.
'use strict';
(function () {
  const body = document.body;
  const baseErrors = Number(body.dataset.errors) || 0;
  let scriptErrors = 0;

  function showError(msg) {
    scriptErrors++;
    body.dataset.errors = String(baseErrors + scriptErrors);
    const box = document.getElementById('jserrors');
    if (box) {
      box.hidden = false;
      const p = document.createElement('div');
      p.className = 'error';
      p.textContent = 'script error: ' + msg;
      box.appendChild(p);
    }
  }
  window.addEventListener('error', (e) => {
    showError((e.message || 'error') + (e.lineno ? ' (line ' + e.lineno + ')' : ''));
  });
  window.addEventListener('unhandledrejection', (e) => showError(String(e.reason)));

  // Kinds in the order of the writer's codes.
  const KIND = ['line', 'dline', 'dot', 'plus', 'x', 'box', 'diamond', 'uarrow', 'darrow',
    'larrow', 'rarrow', 'utick', 'dtick', 'ltick', 'rtick', 'htick', 'vtick', 'atext', 'btext',
    'ltext', 'rtext', 'ctext', 'invisible'];
  const LINE = 0, DLINE = 1, DOT = 2, PLUS = 3, CROSS = 4, BOX = 5, DIAMOND = 6, UARROW = 7,
    DARROW = 8, LARROW = 9, RARROW = 10, UTICK = 11, DTICK = 12, LTICK = 13, RTICK = 14,
    HTICK = 15, VTICK = 16, ATEXT = 17, BTEXT = 18, LTEXT = 19, RTEXT = 20, CTEXT = 21,
    INVISIBLE = 22;
  const COLOUR_NAMES = ['white', 'green', 'red', 'blue', 'yellow', 'purple', 'orange',
    'magenta', 'pink'];
  // On black the colours are as named (blue a little lighter to be seen); on white, white
  // items turn black and yellow ones dark gold.
  const THEMES = {
    dark: { bg: '#000000', fg: '#ffffff', grid: '#3a3a3a', sel: 'rgba(255,255,255,0.6)',
      colours: ['#ffffff', '#00ff00', '#ff0000', '#4a6cff', '#ffff00', '#b040ff', '#ffa500',
        '#ff00ff', '#ffb6c1'] },
    light: { bg: '#ffffff', fg: '#000000', grid: '#d8d8d8', sel: 'rgba(0,0,0,0.6)',
      colours: ['#000000', '#008a00', '#d40000', '#0030e0', '#a07800', '#8000b0', '#e06000',
        '#c000c0', '#e0508a'] },
  };
  const TWO32 = 4294967296;
  const FONT = '11px "DejaVu Sans Mono", Menlo, Consolas, monospace';
  const MARGIN = { left: 92, right: 14, top: 24, bottom: 42 };

  let theme = 'dark';
  try {
    const saved = window.localStorage.getItem('segscope-view-theme');
    if (saved === 'light' || saved === 'dark') theme = saved;
    else if (window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches) theme = 'light';
  } catch (e) { /* storage may be refused for file:// pages */ }
  let absolute = false;

  const meta = JSON.parse(document.getElementById('segscope-meta').textContent);
  const graphs = [];
  const timings = { firstDraw: null, draws: [] };

  // ---- decoding -------------------------------------------------------------------------

  // The stream: numbers of 5 bits per character with a continuation bit, from '?' (63);
  // doubles as 11 characters of 6 bits.
  function decode(g) {
    const m = g.meta;
    const el = document.getElementById('d' + g.index);
    const s = el ? el.textContent : '';
    const n = m.n;
    const kind = new Uint8Array(n), col = new Uint8Array(n);
    const X1 = new Float64Array(n), Y1 = new Float64Array(n);
    const X2 = new Float64Array(n), Y2 = new Float64Array(n);
    const len = s.length;
    let pos = 0;
    function next() {  // one character's 6 bits
      if (pos >= len) throw new Error(m.f + ': data ends early');
      const c = s.charCodeAt(pos++) - 63;
      if (c < 0 || c > 63) throw new Error(m.f + ': bad data');
      return c;
    }
    function num() {
      let v = 0, mul = 1;
      for (;;) {
        const c = next();
        v += (c & 31) * mul;
        if (c < 32) return v;
        mul *= 32;
      }
    }
    const dv = new DataView(new ArrayBuffer(8));
    function dbl() {
      let lo = 0, hi = 0;
      for (let i = 0; i < 11; i++) {
        const c = next();
        const bit = i * 6;
        if (bit < 32) {
          lo = (lo | (c << bit)) >>> 0;
          if (bit + 6 > 32) hi = (c >>> (32 - bit));
        } else {
          hi = (hi | (c << (bit - 32))) >>> 0;
        }
      }
      dv.setUint32(0, lo, true);
      dv.setUint32(4, hi, true);
      return dv.getFloat64(0, true);
    }
    // A difference of integer coordinates, zigzag-coded (its sign in the lowest bit). Two
    // values within 2^52 of zero differ by up to 2^53, whose code reaches 2^54, beyond the
    // integers a double holds exactly: the magnitude is summed without the sign bit.
    function delta() {
      let c = next(), v = (c & 31) >>> 1, mul = 16;
      const negative = c & 1;
      while (c >= 32) {
        c = next();
        v += (c & 31) * mul;
        mul *= 32;
      }
      return negative ? -v - 1 : v;
    }
    const xi = m.x.i === 1, yi = m.y.i === 1, xs = m.x.s, ys = m.y.s;
    let qx = 0, qy = 0, colour = 0, used = 0, kinds = 0;
    function rx() {
      if (!xi) return dbl();
      qx += delta();
      return qx * xs;
    }
    function ry() {
      if (!yi) return dbl();
      qy += delta();
      return qy * ys;
    }
    let i = 0;
    while (i < n) {
      const op = num();
      if (op === 31) { colour = num(); if (colour > 8) throw new Error(m.f + ': bad colour'); continue; }
      if (op > INVISIBLE) throw new Error(m.f + ': bad item');
      kind[i] = op;
      col[i] = colour;
      const x = rx(), y = ry();
      X1[i] = x; Y1[i] = y;
      if (op === LINE || op === DLINE) { X2[i] = rx(); Y2[i] = ry(); } else { X2[i] = x; Y2[i] = y; }
      if (op >= ATEXT && op <= CTEXT) X2[i] = num();
      if (op !== INVISIBLE) { used |= 1 << colour; kinds |= 1 << op; }
      i++;
    }
    g.kind = kind; g.col = col; g.X1 = X1; g.Y1 = Y1; g.X2 = X2; g.Y2 = Y2;
    g.rawY1 = Y1; g.rawY2 = Y2; g.rawX1 = X1; g.rawX2 = X2;
    g.usedColours = used; g.usedKinds = kinds;
    g.decoded = true;
    applyMode(g);
    // A view taken from the writer's (unwrapped) ranges while absolute numbers were on
    if (absolute && (m.x.u === 1 || m.y.u === 1) && !g.stack.length) g.view = homeOf(g);
  }

  // Coordinates as drawn: unwrapped (relative to the axis's first value), or, with absolute
  // numbers, each value as written in the file (its 32-bit value), still relative to the
  // first one so that the numbers stay small.
  function absArray(src, origin) {
    const o = ((origin % TWO32) + TWO32) % TWO32;
    const out = new Float64Array(src.length);
    for (let i = 0; i < src.length; i++) {
      const v = origin + src[i];
      out[i] = (((v % TWO32) + TWO32) % TWO32) - o;
    }
    return out;
  }

  function applyMode(g) {
    const m = g.meta;
    const absX = absolute && m.x.u === 1, absY = absolute && m.y.u === 1;
    g.X1 = absX ? absArray(g.rawX1, m.x.o) : g.rawX1;
    g.X2 = absX ? absArray(g.rawX2, m.x.o) : g.rawX2;
    g.Y1 = absY ? absArray(g.rawY1, m.y.o) : g.rawY1;
    g.Y2 = absY ? absArray(g.rawY2, m.y.o) : g.rawY2;
    // Text items keep their text index in X2.
    if (absX) for (let i = 0; i < g.kind.length; i++) if (g.kind[i] >= ATEXT && g.kind[i] <= CTEXT) g.X2[i] = g.rawX2[i];
    g.modeAbs = absolute;
    chunks(g);
    const b = g.bounds;
    g.home = homeView(g, b);
  }

  // Bounding boxes of runs of items in file order: a view skips the runs it does not touch.
  const CHUNK = 512;
  function chunks(g) {
    const n = g.kind.length, nc = Math.ceil(n / CHUNK);
    const bb = new Float64Array(nc * 4);
    let gx0 = Infinity, gx1 = -Infinity, gy0 = Infinity, gy1 = -Infinity;
    const X1 = g.X1, X2 = g.X2, Y1 = g.Y1, Y2 = g.Y2, K = g.kind;
    for (let c = 0; c < nc; c++) {
      let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
      const end = Math.min(n, (c + 1) * CHUNK);
      for (let i = c * CHUNK; i < end; i++) {
        const a = X1[i], ya = Y1[i];
        if (a < x0) x0 = a; if (a > x1) x1 = a;
        if (ya < y0) y0 = ya; if (ya > y1) y1 = ya;
        const k = K[i];
        if (k === LINE || k === DLINE) {
          const b = X2[i], yb = Y2[i];
          if (b < x0) x0 = b; if (b > x1) x1 = b;
          if (yb < y0) y0 = yb; if (yb > y1) y1 = yb;
        }
      }
      bb[c * 4] = x0; bb[c * 4 + 1] = x1; bb[c * 4 + 2] = y0; bb[c * 4 + 3] = y1;
      if (x0 < gx0) gx0 = x0; if (x1 > gx1) gx1 = x1;
      if (y0 < gy0) gy0 = y0; if (y1 > gy1) gy1 = y1;
    }
    g.bb = bb;
    g.bounds = n ? { x0: gx0, x1: gx1, y0: gy0, y1: gy1 } : { x0: 0, x1: 1, y0: 0, y1: 1 };
  }

  // Values beyond FAR (near the limits of a double) lie beyond the edge of the whole graph,
  // as in the SVG: every range and every distance within one stays a finite number.
  const FAR = Number.MAX_VALUE / 4;
  function padded(lo, hi) {
    lo = Math.min(Math.max(lo, -FAR), FAR);
    hi = Math.min(Math.max(hi, -FAR), FAR);
    if (!(hi > lo)) { const d = Math.max(1, Math.abs(lo) * 1e-6); lo -= d; hi += d; }
    const m = (hi - lo) * 0.03;
    return [lo - m, hi + m];
  }

  function homeView(g, b) {
    const [x0, x1] = padded(b.x0, b.x1), [y0, y1] = padded(b.y0, b.y1);
    const v = { x0, x1, y0, y1 };
    const ar = g.meta.ar;
    if (ar > 0 && g.pw > 0 && g.ph > 0) {
      // units per pixel in x = ratio * units per pixel in y; widen the tighter axis
      const ux = (v.x1 - v.x0) / g.pw, uy = (v.y1 - v.y0) / g.ph;
      let c, h;  // the middle and half the width of the widened axis
      if (ux < ar * uy) { c = (v.x0 + v.x1) / 2; h = ar * uy * g.pw / 2; if (h < FAR) { v.x0 = c - h; v.x1 = c + h; } }
      else { c = (v.y0 + v.y1) / 2; h = ux / ar * g.ph / 2; if (h < FAR) { v.y0 = c - h; v.y1 = c + h; } }
    }
    return v;
  }

  // The initial view from the writer's ranges, before the items are decoded.
  function metaHome(g) {
    const m = g.meta;
    const b = { x0: m.x.lo - (m.x.i ? m.x.o : 0), x1: m.x.hi - (m.x.i ? m.x.o : 0),
      y0: m.y.lo - (m.y.i ? m.y.o : 0), y1: m.y.hi - (m.y.i ? m.y.o : 0) };
    return homeView(g, b);
  }

  // ---- drawing --------------------------------------------------------------------------

  function rgba(hex) {  // '#rrggbb' as a little-endian RGBA pixel
    const v = parseInt(hex.slice(1), 16);
    return (0xff000000 | ((v & 0xff) << 16) | (v & 0xff00) | ((v >> 16) & 0xff)) >>> 0;
  }

  function layout(g) {
    const plot = g.plotEl;
    const dpr = Math.min(window.devicePixelRatio || 1, 2);
    const cw = Math.max(200, plot.clientWidth), ch = Math.max(150, plot.clientHeight);
    g.cssW = cw; g.cssH = ch; g.dpr = dpr;
    const W = Math.round(cw * dpr), H = Math.round(ch * dpr);
    for (const c of [g.canvas, g.overlay]) if (c.width !== W || c.height !== H) { c.width = W; c.height = H; }
    g.pl = MARGIN.left; g.pt = MARGIN.top;
    g.pw = Math.max(20, cw - MARGIN.left - MARGIN.right);
    g.ph = Math.max(20, ch - MARGIN.top - MARGIN.bottom);
  }

  function draw(g) {
    if (!g.decoded) decode(g);
    const t0 = performance.now();
    layout(g);
    const v = g.view;
    const dpr = g.dpr;
    const ctx = g.canvas.getContext('2d');
    const th = THEMES[theme];
    const PW = Math.max(1, Math.round(g.pw * dpr)), PH = Math.max(1, Math.round(g.ph * dpr));
    if (!g.img || g.img.width !== PW || g.img.height !== PH) {
      g.img = ctx.createImageData(PW, PH);
      g.buf = new Uint32Array(g.img.data.buffer);
    }
    const buf = g.buf;
    buf.fill(rgba(th.bg));
    const pal = th.colours.map(rgba);
    const texts = raster(g, buf, PW, PH, v, pal, dpr);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = th.bg;
    ctx.fillRect(0, 0, g.canvas.width, g.canvas.height);
    ctx.putImageData(g.img, Math.round(g.pl * dpr), Math.round(g.pt * dpr));
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    drawTexts(g, ctx, texts, th);
    drawAxes(g, ctx, th);
    const ms = performance.now() - t0;
    g.lastDrawMs = ms;
    timings.draws.push(ms);
    if (timings.firstDraw === null) timings.firstDraw = performance.now();  // since the page began loading
    publish(g);
    if (!g.legendDone) legend(g);
    g.el.dataset.drawn = String((Number(g.el.dataset.drawn) || 0) + 1);
  }

  // Items into the pixel buffer of the plot area; returns the texts to draw on top.
  function raster(g, buf, PW, PH, v, pal, dpr) {
    const sx = PW / (v.x1 - v.x0), sy = PH / (v.y1 - v.y0);
    const vx0 = v.x0, vy1 = v.y1;
    const K = g.kind, C = g.col, X1 = g.X1, Y1 = g.Y1, X2 = g.X2, Y2 = g.Y2, bb = g.bb;
    const ms = Math.max(2, Math.round(3 * dpr));  // half size of a mark
    // data margins: marks reach a few pixels beyond their point
    const mx = (ms + 2) / sx, my = (ms + 2) / sy;
    const texts = [];
    const n = K.length, nc = bb.length / 4;
    const W1 = PW - 1, H1 = PH - 1;

    function hline(xa, xb, y, c) {
      if (y < 0 || y > H1) return;
      if (xa > xb) { const t = xa; xa = xb; xb = t; }
      if (xb < 0 || xa > W1) return;
      if (xa < 0) xa = 0;
      if (xb > W1) xb = W1;
      const row = y * PW;
      if (xb - xa < 8) { for (let x = xa; x <= xb; x++) buf[row + x] = c; }
      else buf.fill(c, row + xa, row + xb + 1);
    }
    function vline(x, ya, yb, c) {
      if (x < 0 || x > W1) return;
      if (ya > yb) { const t = ya; ya = yb; yb = t; }
      if (yb < 0 || ya > H1) return;
      if (ya < 0) ya = 0;
      if (yb > H1) yb = H1;
      for (let y = ya, p = ya * PW + x; y <= yb; y++, p += PW) buf[p] = c;
    }
    function seg(xa, ya, xb, yb, c) {  // integer end points, any direction, clipped per pixel
      if (xa === xb) return vline(xa, ya, yb, c);
      if (ya === yb) return hline(xa, xb, ya, c);
      let dx = Math.abs(xb - xa), dy = -Math.abs(yb - ya);
      const sxs = xa < xb ? 1 : -1, sys = ya < yb ? 1 : -1;
      let err = dx + dy;
      for (let guard = 0; guard < 100000; guard++) {
        if (xa >= 0 && xa <= W1 && ya >= 0 && ya <= H1) buf[ya * PW + xa] = c;
        if (xa === xb && ya === yb) break;
        const e2 = 2 * err;
        if (e2 >= dy) { err += dy; xa += sxs; }
        if (e2 <= dx) { err += dx; ya += sys; }
      }
    }
    // Lines in plot pixels (floating point), clipped to the plot first.
    function line(ax, ay, bx, by, c) {
      if (ax === bx) {
        const x = Math.floor(ax);
        if (x < 0 || x > W1) return;
        return vline(x, clampi(ay, H1), clampi(by, H1), c);
      }
      if (ay === by) {
        const y = Math.floor(ay);
        if (y < 0 || y > H1) return;
        return hline(clampi(ax, W1), clampi(bx, W1), y, c);
      }
      // Liang-Barsky against [0, PW) x [0, PH)
      let t0 = 0, t1 = 1;
      const dx = bx - ax, dy = by - ay;
      if (!isFinite(dx) || !isFinite(dy)) return;  // an end beyond the edge of the whole graph
      const p = [-dx, dx, -dy, dy], q = [ax, PW - 1e-6 - ax, ay, PH - 1e-6 - ay];
      for (let k = 0; k < 4; k++) {
        if (p[k] === 0) { if (q[k] < 0) return; continue; }
        const r = q[k] / p[k];
        if (p[k] < 0) { if (r > t0) t0 = r; } else if (r < t1) t1 = r;
        if (t0 > t1) return;
      }
      seg(Math.floor(ax + t0 * dx), Math.floor(ay + t0 * dy), Math.floor(ax + t1 * dx),
        Math.floor(ay + t1 * dy), c);
    }
    function clampi(v, hi) {  // a coordinate far outside becomes just outside
      if (v < -1) return -1;
      if (v > hi + 1) return hi + 1;
      return Math.floor(v);
    }
    function mark(k, x, y, c) {
      const m = ms;
      switch (k) {
        case DOT: hline(x, x + 1, y, c); hline(x, x + 1, y + 1, c); break;
        case PLUS: hline(x - m, x + m, y, c); vline(x, y - m, y + m, c); break;
        case CROSS: seg(x - m, y - m, x + m, y + m, c); seg(x - m, y + m, x + m, y - m, c); break;
        case BOX: hline(x - m, x + m, y - m, c); hline(x - m, x + m, y + m, c);
          vline(x - m, y - m, y + m, c); vline(x + m, y - m, y + m, c); break;
        case DIAMOND: { const d = m + 1;
          seg(x, y - d, x + d, y, c); seg(x + d, y, x, y + d, c);
          seg(x, y + d, x - d, y, c); seg(x - d, y, x, y - d, c); break; }
        case UARROW: seg(x - m, y + m, x, y, c); seg(x, y, x + m, y + m, c); break;
        case DARROW: seg(x - m, y - m, x, y, c); seg(x, y, x + m, y - m, c); break;
        case LARROW: seg(x + m, y - m, x, y, c); seg(x, y, x + m, y + m, c); break;
        case RARROW: seg(x - m, y - m, x, y, c); seg(x, y, x - m, y + m, c); break;
        case UTICK: vline(x, y - m - 1, y, c); break;
        case DTICK: vline(x, y, y + m + 1, c); break;
        case LTICK: hline(x - m - 1, x, y, c); break;
        case RTICK: hline(x, x + m + 1, y, c); break;
        case HTICK: hline(x - m, x + m, y, c); break;
        case VTICK: vline(x, y - m, y + m, c); break;
      }
    }
    const lo = v.x0 - mx, hi = v.x1 + mx, ylo = v.y0 - my, yhi = v.y1 + my;
    for (let ci = 0; ci < nc; ci++) {
      const b = ci * 4;
      if (bb[b + 1] < lo || bb[b] > hi || bb[b + 3] < ylo || bb[b + 2] > yhi) continue;
      const end = Math.min(n, (ci + 1) * CHUNK);
      for (let i = ci * CHUNK; i < end; i++) {
        const k = K[i];
        const c = pal[C[i]];
        const ax = (X1[i] - vx0) * sx, ay = (vy1 - Y1[i]) * sy;
        if (k <= DLINE) {
          const bx = (X2[i] - vx0) * sx, by = (vy1 - Y2[i]) * sy;
          if ((ax < 0 && bx < 0) || (ax >= PW && bx >= PW) || (ay < 0 && by < 0) || (ay >= PH && by >= PH)) {
            continue;
          }
          line(ax, ay, bx, by, c);
          if (k === DLINE) {
            const e = Math.max(1, ms - 1);
            const x = Math.floor(ax), y = Math.floor(ay), x2 = Math.floor(bx), y2 = Math.floor(by);
            hline(x - e, x + e, y, c); vline(x, y - e, y + e, c);
            hline(x2 - e, x2 + e, y2, c); vline(x2, y2 - e, y2 + e, c);
          }
          continue;
        }
        if (ax < -ms - 2 || ax > PW + ms + 2 || ay < -ms - 2 || ay > PH + ms + 2) continue;
        if (k >= ATEXT && k <= CTEXT) {
          if (ax >= 0 && ax < PW && ay >= 0 && ay < PH) texts.push(i, ax, ay);
          continue;
        }
        if (k === INVISIBLE) continue;
        mark(k, Math.floor(ax), Math.floor(ay), c);
      }
    }
    return texts;
  }

  // Texts over the pixels; one of each (text, colour, place) per pixel.
  function drawTexts(g, ctx, texts, th) {
    if (!texts.length) return;
    const dpr = g.dpr;
    ctx.save();
    ctx.beginPath();
    ctx.rect(g.pl, g.pt, g.pw, g.ph);
    ctx.clip();
    ctx.font = FONT;
    const seen = new Set();
    const tx = g.meta.tx;
    for (let j = 0; j < texts.length; j += 3) {
      const i = texts[j];
      const x = Math.round(texts[j + 1] / dpr), y = Math.round(texts[j + 2] / dpr);
      const key = g.X2[i] * 1e9 + g.col[i] * 1e8 + g.kind[i] * 1e7 + x * 4096 + y;
      if (seen.has(key)) continue;
      seen.add(key);
      const s = tx[g.X2[i]] || '';
      const k = g.kind[i];
      let X = g.pl + x, Y = g.pt + y;
      ctx.fillStyle = th.colours[g.col[i]];
      if (k === ATEXT) { ctx.textAlign = 'center'; ctx.textBaseline = 'bottom'; Y -= 2; }
      else if (k === BTEXT) { ctx.textAlign = 'center'; ctx.textBaseline = 'top'; Y += 2; }
      else if (k === LTEXT) { ctx.textAlign = 'right'; ctx.textBaseline = 'middle'; X -= 3; }
      else if (k === RTEXT) { ctx.textAlign = 'left'; ctx.textBaseline = 'middle'; X += 3; }
      else { ctx.textAlign = 'center'; ctx.textBaseline = 'middle'; }
      ctx.fillText(s, X, Y);
    }
    ctx.restore();
  }

  // ---- axes -----------------------------------------------------------------------------

  function niceTicks(lo, hi, want, minStep) {
    const out = [];
    if (!(hi > lo) || !isFinite(lo) || !isFinite(hi)) return { ticks: out, decimals: 0 };
    const raw = Math.max((hi - lo) / Math.max(1, want), minStep || 0);
    const p = Math.pow(10, Math.floor(Math.log10(raw)));
    let step = 10 * p;
    for (const m of [1, 2, 5, 10]) if (m * p >= raw) { step = m * p; break; }
    // a range too wide for a step, or so narrow that its step is no number, has no ticks
    if (!(step > 0) || !isFinite(step)) return { ticks: out, decimals: 0 };
    const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    const first = Math.ceil(lo / step - 1e-9);
    for (let i = 0; i < 200; i++) {
      const v = (first + i) * step;
      // past the range, or at a size where a step no longer changes the value
      if (v > hi + step * 1e-9 || (out.length && !(v > out[out.length - 1]))) break;
      out.push(v);
    }
    return { ticks: out, decimals };
  }

  function isTime(t) { return t === 'timeval' || t === 'dtime'; }
  function unitSeconds(t) { return t === 'timeval' ? 1e-6 : 1; }
  function relabelAbs(g, axis) { return absolute && g.meta[axis].u === 1; }

  function fmtNum(v, decimals) {
    const s = v.toFixed(Math.min(20, decimals));
    return (s === '-0' || /^-0\.0*$/.test(s)) ? s.slice(1) : s;
  }

  // Tick labels: times in seconds since the graph's first point; unwrapped sequence numbers
  // relative to the first one; absolute numbers as in the file.
  function tickLabels(g, axis, lo, hi, want) {
    const m = g.meta, a = m[axis], t = axis === 'x' ? m.xt : m.yt;
    const units = axis === 'x' ? m.xu : m.yu;
    const suffix = units ? ' ' + units : '';
    if (isTime(t)) {
      const u = unitSeconds(t);
      const r = niceTicks(lo * u, hi * u, want);
      return r.ticks.map((s) => ({ at: s / u, text: fmtNum(s, r.decimals) + suffix }));
    }
    const base = a.i === 1 ? a.o : 0;
    const minStep = a.i === 1 ? a.s : 0;
    if (a.u === 1 && !absolute) {
      const r = niceTicks(lo, hi, want, minStep);
      return r.ticks.map((s) => ({ at: s, text: (s > 0 ? '+' : '') + fmtNum(s, r.decimals) + suffix }));
    }
    const shift = relabelAbs(g, axis) ? ((base % TWO32) + TWO32) % TWO32 : base;
    const r = niceTicks(lo + shift, hi + shift, want, minStep);
    return r.ticks.map((s) => ({ at: s - shift, text: fmtNum(s, r.decimals) + suffix }));
  }

  function drawAxes(g, ctx, th) {
    const v = g.view, L = g.pl, T = g.pt, W = g.pw, H = g.ph, m = g.meta;
    ctx.save();
    ctx.strokeStyle = th.fg;
    ctx.fillStyle = th.fg;
    ctx.lineWidth = 1;
    ctx.font = FONT;
    ctx.beginPath();
    ctx.moveTo(L - 0.5, T);
    ctx.lineTo(L - 0.5, T + H + 0.5);
    ctx.lineTo(L + W, T + H + 0.5);
    ctx.stroke();
    const xt = tickLabels(g, 'x', v.x0, v.x1, Math.max(2, Math.floor(W / 110)));
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    ctx.beginPath();
    for (const t of xt) {
      const x = Math.round(L + (t.at - v.x0) / (v.x1 - v.x0) * W) + 0.5;
      ctx.moveTo(x, T + H); ctx.lineTo(x, T + H + 5);
      const half = ctx.measureText(t.text).width / 2;  // kept inside the canvas
      ctx.fillText(t.text, Math.min(Math.max(x, half + 1), g.cssW - half - 1), T + H + 7);
    }
    const yt = tickLabels(g, 'y', v.y0, v.y1, Math.max(2, Math.floor(H / 45)));
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (const t of yt) {
      const y = Math.round(T + (v.y1 - t.at) / (v.y1 - v.y0) * H) + 0.5;
      ctx.moveTo(L, y); ctx.lineTo(L - 5, y);
      ctx.fillText(t.text, L - 7, y);
    }
    ctx.stroke();
    // labels: y above the axis, x at the right end below it
    ctx.textBaseline = 'bottom';
    ctx.textAlign = 'left';
    let yl = m.yl || '';
    if (m.y.u === 1 && !absolute) yl += (yl ? ' ' : '') + '(relative to ' + mod32(m.y.o) + ')';
    ctx.fillText(yl, 4, T - 6);
    ctx.textAlign = 'right';
    let xl = m.xl || '';
    if (m.xt === 'timeval') xl += (xl ? ' ' : '') + '(s since ' + utc(m.x.o) + ' UTC)';
    else if (m.xt === 'dtime') xl += (xl ? ' ' : '') + '(s)';
    ctx.textBaseline = 'bottom';
    ctx.fillText(xl, L + W, g.cssH - 2);
    ctx.restore();
  }

  function mod32(v) { return ((v % TWO32) + TWO32) % TWO32; }
  function pad(n, w) { return String(n).padStart(w, '0'); }
  // Time of day, UTC, of a timeval value in microseconds.
  function utc(us) {
    const t = Math.round(us);  // before the split, so that the fraction stays below 10^6
    const s = Math.floor(t / 1e6), f = t - s * 1e6;
    const d = ((s % 86400) + 86400) % 86400;
    return pad(Math.floor(d / 3600), 2) + ':' + pad(Math.floor(d / 60) % 60, 2) + ':' +
      pad(d % 60, 2) + '.' + pad(f, 6);
  }
  // A value as written in the file's own terms.
  function fileValue(g, axis, rel) {
    const m = g.meta, a = m[axis], t = axis === 'x' ? m.xt : m.yt;
    if (a.i !== 1) return String(rel);
    const v = Math.round(a.o + rel);
    if (t === 'timeval') {
      const s = Math.floor(v / 1e6);
      return s + '.' + pad(v - s * 1e6, 6);
    }
    if (a.u === 1) return String(mod32(v));
    return String(v);
  }

  // ---- readout --------------------------------------------------------------------------

  function describe(g, axis, rel) {
    const m = g.meta, a = m[axis], t = axis === 'x' ? m.xt : m.yt;
    if (t === 'timeval') {
      const us = a.o + rel;
      return 't = ' + (rel / 1e6).toFixed(6) + ' s (' + utc(us) + ' UTC)';
    }
    if (t === 'dtime') return 't = ' + Number(rel).toPrecision(8) + ' s';
    const name = axis;
    if (a.i !== 1) return name + ' = ' + Number(rel).toPrecision(8);
    const v = a.o + rel;
    if (a.u === 1) {
      const r = Math.round(rel);
      return name + ' = ' + mod32(Math.round(v)) + ' (' + (r >= 0 ? '+' : '') + r + ')';
    }
    return name + ' = ' + String(Math.round(v));
  }

  function nearest(g, px, py) {
    if (!g.decoded) return -1;
    const v = g.view, R = 7;
    const sx = g.pw / (v.x1 - v.x0), sy = g.ph / (v.y1 - v.y0);
    const x = v.x0 + px / sx, y = v.y1 - py / sy;
    const rx = R / sx, ry = R / sy;
    const K = g.kind, X1 = g.X1, Y1 = g.Y1, X2 = g.X2, Y2 = g.Y2, bb = g.bb;
    let best = -1, bestD = R * R + 1, bestLine = true, bestEnd = 1;
    const n = K.length, nc = bb.length / 4;
    for (let ci = 0; ci < nc; ci++) {
      const b = ci * 4;
      if (bb[b + 1] < x - rx || bb[b] > x + rx || bb[b + 3] < y - ry || bb[b + 2] > y + ry) continue;
      const end = Math.min(n, (ci + 1) * CHUNK);
      for (let i = ci * CHUNK; i < end; i++) {
        const k = K[i];
        if (k === INVISIBLE) continue;
        const dx = (X1[i] - x) * sx, dy = (Y1[i] - y) * sy;
        const d = dx * dx + dy * dy;
        const isLine = k <= DLINE;
        // marks before lines at the same distance; later items before earlier ones
        if (d < bestD || (d === bestD && (bestLine || !isLine))) {
          best = i; bestD = d; bestLine = isLine; bestEnd = 1;
        }
        if (isLine) {
          const ex = (X2[i] - x) * sx, ey = (Y2[i] - y) * sy, e = ex * ex + ey * ey;
          if (e < bestD) { best = i; bestD = e; bestLine = true; bestEnd = 2; }
        }
      }
    }
    g.nearEnd = bestEnd;
    return best;
  }

  function readout(g, cssX, cssY) {
    const v = g.view;
    const px = cssX - g.pl, py = cssY - g.pt;
    const el = g.readoutEl;
    if (px < 0 || py < 0 || px > g.pw || py > g.ph) { el.textContent = '\u00a0'; return; }
    const x = v.x0 + px / g.pw * (v.x1 - v.x0), y = v.y1 - py / g.ph * (v.y1 - v.y0);
    let text = describe(g, 'x', x) + '   ' + describe(g, 'y', y);
    const i = nearest(g, px, py);
    el.dataset.x = fileValue(g, 'x', x);
    el.dataset.y = fileValue(g, 'y', y);
    if (i >= 0) {
      const end2 = g.nearEnd === 2;
      const ix = end2 ? g.X2[i] : g.X1[i], iy = end2 ? g.Y2[i] : g.Y1[i];
      const k = g.kind[i];
      let what = KIND[k];
      if (k >= ATEXT && k <= CTEXT) what += ' "' + (g.meta.tx[g.X2[i]] || '') + '"';
      text += '   nearest: ' + what + ' ' + COLOUR_NAMES[g.col[i]] + ' at ' +
        fileValue(g, 'x', ix) + ' ' + fileValue(g, 'y', iy);
      el.dataset.itemKind = KIND[k];
      el.dataset.itemX = fileValue(g, 'x', ix);
      el.dataset.itemY = fileValue(g, 'y', iy);
    } else {
      delete el.dataset.itemKind; delete el.dataset.itemX; delete el.dataset.itemY;
    }
    el.textContent = text;
  }

  // ---- state for tests and scripts --------------------------------------------------------

  function rangeText(g, axis, lo, hi) {
    const a = g.meta[axis], t = axis === 'x' ? g.meta.xt : g.meta.yt;
    let base = a.i === 1 ? a.o : 0;
    if (relabelAbs(g, axis)) base = mod32(base);
    const u = t === 'timeval' ? 1e-6 : 1;
    return ((base + lo) * u) + ' ' + ((base + hi) * u);
  }
  function publish(g) {
    const v = g.view;
    g.el.dataset.xrange = rangeText(g, 'x', v.x0, v.x1);
    g.el.dataset.yrange = rangeText(g, 'y', v.y0, v.y1);
    g.el.dataset.plot = g.pl + ' ' + g.pt + ' ' + g.pw + ' ' + g.ph;
    g.el.dataset.depth = String(g.stack.length);
  }

  // ---- views, zoom stack and linked time axes ---------------------------------------------

  function linked(g) {
    const grp = g.group;
    if (!grp || !grp.link || !grp.link.checked) return [g];
    if (g.meta.xt !== 'timeval' || g.meta.x.i !== 1) return [g];
    return grp.graphs.filter((o) => o === g || (o.meta.xt === 'timeval' && o.meta.x.i === 1));
  }

  // Sets a view and, for the x range, the linked graphs' x ranges too.
  function setView(g, v, push, xChanged) {
    const all = xChanged ? linked(g) : [g];
    for (const o of all) {
      if (push) o.stack.push(Object.assign({}, o.view));
      if (o === g) o.view = v;
      else {
        const shift = g.meta.x.o - o.meta.x.o;  // both in microseconds
        o.view = Object.assign({}, o.view, { x0: v.x0 + shift, x1: v.x1 + shift });
      }
      schedule(o);
    }
  }

  function back(g) {
    for (const o of linked(g)) {
      if (o !== g && !o.stack.length) continue;
      if (o === g && !g.stack.length) continue;
      o.view = o.stack.pop();
      schedule(o);
    }
  }

  // The whole graph; with linked time axes, the x range that holds every linked graph.
  function homeOf(g) {
    const v = Object.assign({}, g.decoded ? g.home : metaHome(g));
    const all = linked(g);
    if (all.length > 1) {
      let lo = Infinity, hi = -Infinity;
      for (const o of all) {
        if (!o.meta.n) continue;  // an empty graph has no range of its own
        const h = metaHome(o);
        lo = Math.min(lo, h.x0 + o.meta.x.o);
        hi = Math.max(hi, h.x1 + o.meta.x.o);
      }
      if (lo < hi) {
        v.x0 = lo - g.meta.x.o;
        v.x1 = hi - g.meta.x.o;
      }
    }
    return v;
  }

  function reset(g) {
    for (const o of linked(g)) {
      o.stack.length = 0;
      o.view = homeOf(o);
      schedule(o);
    }
  }

  function zoomAbout(g, fx, fy, factor, mode) {
    const v = g.view;
    const cx = v.x0 + fx * (v.x1 - v.x0), cy = v.y1 - fy * (v.y1 - v.y0);
    const nv = Object.assign({}, v);
    if (mode !== 'y') { nv.x0 = cx - (cx - v.x0) * factor; nv.x1 = cx + (v.x1 - cx) * factor; }
    if (mode !== 'x') { nv.y0 = cy - (cy - v.y0) * factor; nv.y1 = cy + (v.y1 - cy) * factor; }
    if (!sane(nv)) return;
    return nv;
  }

  function sane(v) {
    return isFinite(v.x0) && isFinite(v.x1) && isFinite(v.y0) && isFinite(v.y1) &&
      v.x1 - v.x0 > Math.max(Math.abs(v.x0), Math.abs(v.x1), 1) * 1e-13 &&
      v.y1 - v.y0 > Math.max(Math.abs(v.y0), Math.abs(v.y1), 1) * 1e-13 &&
      v.x1 - v.x0 < 1e300 && v.y1 - v.y0 < 1e300;
  }

  const pending = new Set();
  let frame = 0;
  function schedule(g) {
    publishLight(g);
    if (!g.visible) { g.stale = true; return; }
    pending.add(g);
    if (!frame) frame = requestAnimationFrame(flush);
  }
  function publishLight(g) {
    if (g.pw) publish(g);
  }
  function flush() {
    frame = 0;
    const list = Array.from(pending);
    pending.clear();
    for (const g of list) {
      try { draw(g); } catch (e) { showError(e && e.message ? e.message : String(e)); }
    }
  }

  // ---- pointer and keys ---------------------------------------------------------------------

  function regionOf(g, x, y) {  // 'x' below the x axis, 'y' left of the y axis, else 'xy'
    if (y > g.pt + g.ph && x >= g.pl) return 'x';
    if (x < g.pl && y <= g.pt + g.ph) return 'y';
    if (x < g.pl && y > g.pt + g.ph) return 'none';
    return 'xy';
  }

  function drawOverlay(g, drag) {
    const ctx = g.overlay.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, g.overlay.width, g.overlay.height);
    if (!drag || drag.kind !== 'zoom') return;
    ctx.setTransform(g.dpr, 0, 0, g.dpr, 0, 0);
    let x0 = drag.x0, x1 = drag.x, y0 = drag.y0, y1 = drag.y;
    if (drag.mode === 'x') { y0 = g.pt; y1 = g.pt + g.ph; }
    if (drag.mode === 'y') { x0 = g.pl; x1 = g.pl + g.pw; }
    ctx.strokeStyle = THEMES[theme].sel;
    ctx.setLineDash([4, 3]);
    ctx.strokeRect(Math.min(x0, x1) + 0.5, Math.min(y0, y1) + 0.5, Math.abs(x1 - x0), Math.abs(y1 - y0));
  }

  function attach(g) {
    const ov = g.overlay;
    let drag = null;
    const pos = (e) => { const r = ov.getBoundingClientRect(); return [e.clientX - r.left, e.clientY - r.top]; };
    ov.addEventListener('contextmenu', (e) => e.preventDefault());
    ov.addEventListener('pointerdown', (e) => {
      const [x, y] = pos(e);
      const mode = regionOf(g, x, y);
      if (mode === 'none') return;
      g.el.focus({ preventScroll: true });
      const pan = e.button === 1 || e.button === 2 || (e.button === 0 && e.shiftKey);
      if (e.button !== 0 && !pan) return;
      drag = { kind: pan ? 'pan' : 'zoom', mode, x0: x, y0: y, x, y, start: Object.assign({}, g.view), pushed: false };
      ov.setPointerCapture(e.pointerId);
      e.preventDefault();
    });
    ov.addEventListener('pointermove', (e) => {
      const [x, y] = pos(e);
      readout(g, x, y);
      if (!drag) return;
      drag.x = x; drag.y = y;
      if (drag.kind === 'zoom') { drawOverlay(g, drag); return; }
      const s = drag.start;
      const dx = (x - drag.x0) / g.pw * (s.x1 - s.x0), dy = (y - drag.y0) / g.ph * (s.y1 - s.y0);
      const nv = Object.assign({}, s);
      if (drag.mode !== 'y') { nv.x0 = s.x0 - dx; nv.x1 = s.x1 - dx; }
      if (drag.mode !== 'x') { nv.y0 = s.y0 + dy; nv.y1 = s.y1 + dy; }
      setView(g, nv, !drag.pushed, drag.mode !== 'y');
      drag.pushed = true;
    });
    const end = (e) => {
      if (!drag) return;
      const d = drag;
      drag = null;
      drawOverlay(g, null);
      try { ov.releasePointerCapture(e.pointerId); } catch (err) { /* already released */ }
      if (d.kind !== 'zoom') return;
      const w = Math.abs(d.x - d.x0), h = Math.abs(d.y - d.y0);
      const small = d.mode === 'x' ? w < 4 : d.mode === 'y' ? h < 4 : (w < 4 || h < 4);
      if (small) { if (w < 4 && h < 4) back(g); return; }
      const v = g.view, nv = Object.assign({}, v);
      const fx = (px) => v.x0 + (Math.min(Math.max(px, g.pl), g.pl + g.pw) - g.pl) / g.pw * (v.x1 - v.x0);
      const fy = (py) => v.y1 - (Math.min(Math.max(py, g.pt), g.pt + g.ph) - g.pt) / g.ph * (v.y1 - v.y0);
      if (d.mode !== 'y') { nv.x0 = fx(Math.min(d.x0, d.x)); nv.x1 = fx(Math.max(d.x0, d.x)); }
      if (d.mode !== 'x') { nv.y0 = fy(Math.max(d.y0, d.y)); nv.y1 = fy(Math.min(d.y0, d.y)); }
      if (sane(nv)) setView(g, nv, true, d.mode !== 'y');
    };
    ov.addEventListener('pointerup', end);
    ov.addEventListener('pointercancel', end);
    ov.addEventListener('pointerleave', () => { if (!drag) g.readoutEl.textContent = '\u00a0'; });
    ov.addEventListener('dblclick', (e) => { e.preventDefault(); reset(g); });
    let lastWheel = 0;
    ov.addEventListener('wheel', (e) => {
      // The page scrolls on as usual unless the graph has the focus (a click in it) or Ctrl
      // is held.
      if (document.activeElement !== g.el && !e.ctrlKey) return;
      const [x, y] = pos(e);
      const mode = regionOf(g, x, y);
      if (mode === 'none') return;
      e.preventDefault();
      const steps = Math.max(-5, Math.min(5, e.deltaY / (e.deltaMode === 1 ? 3 : 100)));
      const factor = Math.pow(1.25, steps);
      const nv = zoomAbout(g, (x - g.pl) / g.pw, (y - g.pt) / g.ph, factor, mode);
      if (!nv) return;
      const now = performance.now();
      setView(g, nv, now - lastWheel > 600, mode !== 'y');
      lastWheel = now;
    }, { passive: false });
    g.el.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const v = g.view;
      let handled = true;
      switch (e.key) {
        case 'Backspace': case 'b': back(g); break;
        case 'r': case 'Home': case '0': reset(g); break;
        case '+': case '=': { const nv = zoomAbout(g, 0.5, 0.5, 0.8, 'xy'); if (nv) setView(g, nv, true, true); break; }
        case '-': case '_': { const nv = zoomAbout(g, 0.5, 0.5, 1.25, 'xy'); if (nv) setView(g, nv, true, true); break; }
        case 'ArrowLeft': case 'ArrowRight': {
          const d = (v.x1 - v.x0) * 0.1 * (e.key === 'ArrowLeft' ? -1 : 1);
          setView(g, Object.assign({}, v, { x0: v.x0 + d, x1: v.x1 + d }), true, true); break;
        }
        case 'ArrowUp': case 'ArrowDown': {
          const d = (v.y1 - v.y0) * 0.1 * (e.key === 'ArrowDown' ? -1 : 1);
          setView(g, Object.assign({}, v, { y0: v.y0 + d, y1: v.y1 + d }), true, false); break;
        }
        case 'l': {  // as a click on the box does: the others line up when it is ticked
          const link = g.group && g.group.link;
          if (link) { link.checked = !link.checked; link.dispatchEvent(new Event('change')); }
          break;
        }
        default: handled = false;
      }
      if (handled) e.preventDefault();
    });
  }

  // ---- legend -----------------------------------------------------------------------------

  const LEGENDS = {
    tsg: [[0, 'data segment: \u2193 first byte, \u2191 last byte (\u25c7\u2022 pushed)'],
      [2, 'retransmission (R)'], [1, 'acknowledged (tick: same ack again)'],
      [4, 'window edge: ack + advertised window (tick: unchanged)'], [5, 'SACK block (S)'],
      [8, 'out of order (O)'], [6, 'SYN (\u25c7) and FIN (\u25a1)'],
      [7, 'RST_IN / RST_OUT, zero window (Z)']],
    rtt: [[4, 'RTT sample (ms)'], [2, 'from one sample to the next']],
    tput: [[4, 'throughput since the previous segment'], [2, 'average over the last segments'],
      [3, 'average since the connection began']],
  };
  function graphKind(m) {
    if (LEGENDS[m.k]) return m.k;
    const l = (m.yl || '').toLowerCase();
    if (l.indexOf('sequence') >= 0) return 'tsg';
    if (l.indexOf('rtt') >= 0) return 'rtt';
    if (l.indexOf('thruput') >= 0 || l.indexOf('throughput') >= 0) return 'tput';
    return '';
  }
  function legend(g) {
    g.legendDone = true;
    const box = g.legendEl;
    box.textContent = '';
    const used = g.usedColours || 0;
    const rows = LEGENDS[graphKind(g.meta)];
    const entries = rows ? rows.filter((r) => used & (1 << r[0]))
      : COLOUR_NAMES.map((n, i) => [i, n]).filter((r) => used & (1 << r[0]));
    if (rows) for (let c = 0; c < 9; c++) if ((used & (1 << c)) && !rows.some((r) => r[0] === c)) entries.push([c, COLOUR_NAMES[c]]);
    for (const [c, text] of entries) {
      const s = document.createElement('span');
      const sw = document.createElement('span');
      sw.className = 'sw';
      sw.dataset.colour = String(c);
      s.appendChild(sw);
      s.appendChild(document.createTextNode(text));
      box.appendChild(s);
    }
    paintSwatches(box);
  }
  function paintSwatches(root) {
    for (const sw of root.querySelectorAll('.sw')) sw.style.setProperty('--sw', THEMES[theme].colours[Number(sw.dataset.colour)]);
  }

  // ---- page ----------------------------------------------------------------------------------

  function setTheme(t) {
    theme = t;
    body.classList.toggle('dark', t === 'dark');
    body.classList.toggle('light', t === 'light');
    try { window.localStorage.setItem('segscope-view-theme', t); } catch (e) { /* not kept */ }
    paintSwatches(document);
    for (const g of graphs) if (g.el.dataset.drawn) schedule(g);
  }

  function setAbsolute(on) {
    absolute = on;
    document.getElementById('opt-abs').checked = on;
    for (const g of graphs) {
      if (g.meta.x.u !== 1 && g.meta.y.u !== 1) { if (g.el.dataset.drawn) schedule(g); continue; }
      if (g.decoded) applyMode(g);
      g.stack.length = 0;
      g.view = homeOf(g);
      schedule(g);
    }
  }

  function init() {
    const groups = new Map();
    for (const sec of document.querySelectorAll('section.group')) {
      groups.set(sec, { graphs: [], link: sec.querySelector('input.link-x') });
    }
    for (const el of document.querySelectorAll('.graph')) {
      const index = Number(el.dataset.index);
      const m = meta[index];
      if (!m) continue;
      const plotEl = el.querySelector('.plot');
      const canvas = plotEl.querySelector('canvas');
      const overlay = document.createElement('canvas');
      overlay.className = 'overlay';
      plotEl.appendChild(overlay);
      const g = { index, meta: m, el, plotEl, canvas, overlay, readoutEl: el.querySelector('.readout'),
        legendEl: el.querySelector('.legend'), stack: [], decoded: false, visible: false,
        group: groups.get(el.closest('section.group')) };
      if (g.group) g.group.graphs.push(g);
      graphs.push(g);
      attach(g);
    }
    // Every plot has the same size: one measurement, and no canvas touched before drawing
    // (a layout per graph would make a page of thousands of graphs slow to open).
    const first = graphs[0];
    const cw = first ? Math.max(200, first.plotEl.clientWidth) : 0, ch = first ? Math.max(150, first.plotEl.clientHeight) : 0;
    for (const g of graphs) {
      g.cssW = cw; g.cssH = ch; g.pl = MARGIN.left; g.pt = MARGIN.top;
      g.pw = Math.max(20, cw - MARGIN.left - MARGIN.right);
      g.ph = Math.max(20, ch - MARGIN.top - MARGIN.bottom);
    }
    for (const g of graphs) g.view = homeOf(g);
    for (const grp of groups.values()) if (grp.link) grp.link.addEventListener('change', () => {
      if (!grp.link.checked || !grp.graphs.length) return;
      // line the others up with the first time graph
      const first = grp.graphs.find((o) => o.meta.xt === 'timeval');
      if (first) setView(first, Object.assign({}, first.view), false, true);
    });
    const byElement = new Map(graphs.map((g) => [g.el, g]));
    const obs = new IntersectionObserver((entries) => {
      for (const e of entries) {
        const g = byElement.get(e.target);
        if (!g) continue;
        g.visible = e.isIntersecting;
        if (g.visible && (!g.el.dataset.drawn || g.stale)) { g.stale = false; schedule(g); }
      }
    }, { rootMargin: '300px 0px' });
    for (const g of graphs) obs.observe(g.el);
    let resizeTimer = 0;
    window.addEventListener('resize', () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => { for (const g of graphs) if (g.el.dataset.drawn) schedule(g); }, 100);
    });
    document.getElementById('opt-theme').addEventListener('click', () => setTheme(theme === 'dark' ? 'light' : 'dark'));
    document.getElementById('opt-abs').addEventListener('change', (e) => setAbsolute(e.target.checked));
    document.getElementById('opt-help').addEventListener('click', () => {
      const h = document.getElementById('help'); h.hidden = !h.hidden;
    });
    document.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const tag = e.target && e.target.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA') return;
      if (e.key === 't') setTheme(theme === 'dark' ? 'light' : 'dark');
      else if (e.key === 'a') setAbsolute(!absolute);
      else if (e.key === '?') { const h = document.getElementById('help'); h.hidden = !h.hidden; }
    });
    setTheme(theme);
  }

  // For scripts and tests: the graphs, the draw times, and a way to draw every graph now.
  window.segscopeView = {
    graphs, timings,
    drawAll() { for (const g of graphs) draw(g); },
    draw(i) { draw(graphs[i]); return graphs[i].lastDrawMs; },
    setView(i, v) { const g = graphs[i]; setView(g, Object.assign({}, g.view, v), true, true); flush(); },
  };

  try { init(); } catch (e) { showError(e && e.message ? e.message : String(e)); }
})();
