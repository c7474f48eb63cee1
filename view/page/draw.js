// Drawing: a graph's items into the pixels of its canvas (so that a million items redraw
// within a frame), its texts and axes over them, and its legend. Reads the page's theme and
// numbering (index.js) and the graph's view (interact.js).

const FONT = '11px "DejaVu Sans Mono", Menlo, Consolas, monospace';
const MARGIN = { left: 92, right: 14, top: 24, bottom: 42 };

function rgba(hex) {  // '#rrggbb' as a little-endian RGBA pixel
  const v = parseInt(hex.slice(1), 16);
  return (0xff000000 | ((v & 0xff) << 16) | (v & 0xff00) | ((v >> 16) & 0xff)) >>> 0;
}

/**
 * The plot area within a plot of cw x ch CSS pixels.
 * @param {Graph} g
 */
function setPlotArea(g, cw, ch) {
  g.cssW = cw; g.cssH = ch; g.pl = MARGIN.left; g.pt = MARGIN.top;
  g.pw = Math.max(20, cw - MARGIN.left - MARGIN.right);
  g.ph = Math.max(20, ch - MARGIN.top - MARGIN.bottom);
}

/** The plot's size as laid out, and the canvases' pixels to match. */
function layout(g) {
  const plot = g.plotEl;
  const dpr = Math.min(window.devicePixelRatio || 1, 2);
  const cw = Math.max(200, plot.clientWidth), ch = Math.max(150, plot.clientHeight);
  g.dpr = dpr;
  const W = Math.round(cw * dpr), H = Math.round(ch * dpr);
  for (const c of [g.canvas, g.overlay]) if (c.width !== W || c.height !== H) { c.width = W; c.height = H; }
  setPlotArea(g, cw, ch);
}

/**
 * Draws a graph in its view, decoding its items first if they are not yet.
 * @param {Graph} g
 */
function draw(g) {
  if (!g.decoded) { decodeGraph(g); fitButton(g); }
  const t0 = performance.now();
  layout(g);
  const v = g.view;
  const dpr = g.dpr;
  const ctx = g.canvas.getContext('2d');
  const th = THEMES[page.theme];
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
  if (g.empty) {
    ctx.save();
    ctx.font = '13px system-ui, sans-serif';
    ctx.fillStyle = th.fg;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(EMPTY_GRAPH_TEXT, g.pl + g.pw / 2, g.pt + g.ph / 2);
    ctx.restore();
  }
  const ms = performance.now() - t0;
  g.lastDrawMs = ms;
  timings.draws.push(ms);
  if (timings.firstDraw === null) timings.firstDraw = performance.now();  // since the page began loading
  publish(g);
  if (!g.legendDone) legend(g);
  g.el.dataset.drawn = String((Number(g.el.dataset.drawn) || 0) + 1);
}

/** The button between the whole range and the fit to the data, where the graph has a fit. */
function fitButton(g) {
  const b = g.el.querySelector('button.fit');
  if (!b) return;
  b.hidden = !g.fit;
  b.textContent = g.fitted ? 'whole range' : 'fit to data';
}

/**
 * Pixel primitives over a plot area's buffer of PW x PH pixels: lines and marks clipped to it,
 * one pixel per step. `ms` is half the size of a mark.
 * @param {Uint32Array} buf
 */
function pixelPainter(buf, PW, PH, ms) {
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
    const dx = Math.abs(xb - xa), dy = -Math.abs(yb - ya);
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
  return { hline, vline, line, mark };
}

/**
 * The items in view into the pixel buffer of the plot area; returns the texts to draw on top
 * (index, x, y for each).
 * @param {Graph} g
 * @param {Uint32Array} buf
 * @param {View} v
 * @param {number[]} pal  the theme's colours as pixels
 * @returns {number[]}
 */
function raster(g, buf, PW, PH, v, pal, dpr) {
  const sx = PW / (v.x1 - v.x0), sy = PH / (v.y1 - v.y0);
  const vx0 = v.x0, vy1 = v.y1;
  const K = g.kind, C = g.col, X1 = g.X1, Y1 = g.Y1, X2 = g.X2, Y2 = g.Y2, bb = g.bb;
  const ms = Math.max(2, Math.round(3 * dpr));  // half size of a mark
  const { hline, vline, line, mark } = pixelPainter(buf, PW, PH, ms);
  // data margins: marks reach a few pixels beyond their point
  const mx = (ms + 2) / sx, my = (ms + 2) / sy;
  const texts = [];
  const n = K.length, nc = bb.length / 4;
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

/** Texts over the pixels; one of each (text, colour, place) per pixel. */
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
    const t = g.textIndex.get(i);
    const key = t * 1e9 + g.col[i] * 1e8 + g.kind[i] * 1e7 + x * 4096 + y;
    if (seen.has(key)) continue;
    seen.add(key);
    const s = tx[t] || '';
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

/** The axes, their ticks and labels over the plot. */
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
  const xt = tickLabels(m, 'x', v.x0, v.x1, Math.max(TICK_MIN_COUNT, Math.floor(W / TICK_SPACING_X)), page.absolute);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  ctx.beginPath();
  for (const t of xt) {
    const x = Math.round(L + (t.at - v.x0) / (v.x1 - v.x0) * W) + 0.5;
    ctx.moveTo(x, T + H); ctx.lineTo(x, T + H + 5);
    const half = ctx.measureText(t.text).width / 2;  // kept inside the canvas
    ctx.fillText(t.text, Math.min(Math.max(x, half + 1), g.cssW - half - 1), T + H + 7);
  }
  const yt = tickLabels(m, 'y', v.y0, v.y1, Math.max(TICK_MIN_COUNT, Math.floor(H / TICK_SPACING_Y)), page.absolute);
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const t of yt) {
    const y = Math.round(T + (v.y1 - t.at) / (v.y1 - v.y0) * H) + 0.5;
    ctx.moveTo(L, y); ctx.lineTo(L - 5, y);
    ctx.fillText(t.text, L - 7, y);
  }
  ctx.stroke();
  g.el.dataset.ticks = xt.length + ' ' + yt.length;  // for tests and scripts
  // labels: y above the axis, x at the right end below it
  const labels = axisLabels(m, page.absolute);
  ctx.textBaseline = 'bottom';
  ctx.textAlign = 'left';
  ctx.fillText(labels.y, 4, T - 6);
  ctx.textAlign = 'right';
  ctx.textBaseline = 'bottom';
  ctx.fillText(labels.x, L + W, g.cssH - 2);
  ctx.restore();
}

/**
 * The kind of graph: from its file's name, else from its y label (the first word of a
 * kind's y label, or its title's words).
 * @param {GraphMeta} m
 * @returns {string} a kind's key, or ''
 */
function graphKind(m) {
  if (GRAPH_KINDS.some((k) => k.key === m.k)) return m.k;
  const l = (m.yl || '').toLowerCase();
  for (const k of GRAPH_KINDS) {
    if (l.indexOf(k.ylabel.split(' ')[0]) >= 0 || l.indexOf(k.titleTail) >= 0) return k.key;
  }
  return '';
}

/**
 * The legend's rows, [colour, text] each: the kind's meanings of the colours that the graph
 * uses, then the names of the other colours it uses.
 * @param {GraphMeta} m
 * @param {number} used  a bit for each colour used
 * @returns {Array<[number, string]>}
 */
function legendEntries(m, used) {
  const kind = GRAPH_KINDS.find((k) => k.key === graphKind(m));
  const rows = kind ? kind.legend : [];
  const entries = rows.filter((r) => used & (1 << r[0]));
  for (let c = 0; c < COLOUR_NAMES.length; c++) {
    if ((used & (1 << c)) && !rows.some((r) => r[0] === c)) entries.push([c, COLOUR_NAMES[c]]);
  }
  return entries;
}

/** The legend below the plot, once its colours are known. */
function legend(g) {
  g.legendDone = true;
  const box = g.legendEl;
  box.textContent = '';
  for (const [c, text] of legendEntries(g.meta, g.usedColours)) {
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

/** The swatches of the legends under root in the theme's colours. */
function paintSwatches(root) {
  for (const sw of root.querySelectorAll('.sw')) sw.style.setProperty('--sw', THEMES[page.theme].colours[Number(sw.dataset.colour)]);
}
