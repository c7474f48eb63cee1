// Interaction: the views of each graph, their zoom steps and the linked time axes of a
// connection's graphs; the pointer and the keys over a graph; the readout of the point and
// the item nearest to it; and the graph's state published on its element for tests and
// scripts.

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

/** The whole graph before its items are decoded, from the writer's ranges. */
function metaHome(g) {
  return homeView(metaBounds(g.meta), g.meta.ar, g.pw, g.ph);
}

/** The view of g zoomed about a point of its plot area (fractions from its left and top). */
function zoomAbout(g, fx, fy, factor, mode) {
  return zoomView(g.view, fx, fy, factor, mode);
}

/** The view's ranges in the file's terms, the plot area and the zoom depth, on the element. */
function publish(g) {
  const v = g.view;
  g.el.dataset.xrange = rangeText(g.meta, 'x', v.x0, v.x1, page.absolute);
  g.el.dataset.yrange = rangeText(g.meta, 'y', v.y0, v.y1, page.absolute);
  g.el.dataset.plot = g.pl + ' ' + g.pt + ' ' + g.pw + ' ' + g.ph;
  g.el.dataset.depth = String(g.stack.length);
  g.el.dataset.fitted = g.fit && g.fitted ? '1' : '0';
}

// ---- readout ------------------------------------------------------------------------------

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
  const m = g.meta, abs = page.absolute;
  let text = describeValue(m, 'x', x, abs) + '   ' + describeValue(m, 'y', y, abs);
  const i = nearest(g, px, py);
  el.dataset.x = fileValue(m, 'x', x);
  el.dataset.y = fileValue(m, 'y', y);
  el.dataset.relX = axisValue(m, 'x', x, abs);
  el.dataset.relY = axisValue(m, 'y', y, abs);
  if (i >= 0) {
    const end2 = g.nearEnd === 2;
    const ix = end2 ? g.X2[i] : g.X1[i], iy = end2 ? g.Y2[i] : g.Y1[i];
    const k = g.kind[i];
    let what = KIND[k];
    if (k >= ATEXT && k <= CTEXT) what += ' "' + (m.tx[g.textIndex.get(i)] || '') + '"';
    // as the axes show it, then as the file has it
    text += '   nearest: ' + what + ' ' + COLOUR_NAMES[g.col[i]] + ' at ' + axisValue(m, 'x', ix, abs) + ' ' +
      axisValue(m, 'y', iy, abs) + ' (in the file ' + fileValue(m, 'x', ix) + ' ' + fileValue(m, 'y', iy) + ')';
    el.dataset.itemKind = KIND[k];
    el.dataset.itemX = fileValue(m, 'x', ix);
    el.dataset.itemY = fileValue(m, 'y', iy);
    el.dataset.itemRelX = axisValue(m, 'x', ix, abs);
    el.dataset.itemRelY = axisValue(m, 'y', iy, abs);
  } else {
    for (const k of ['itemKind', 'itemX', 'itemY', 'itemRelX', 'itemRelY']) delete el.dataset[k];
  }
  el.textContent = text;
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
  ctx.strokeStyle = THEMES[page.theme].sel;
  ctx.setLineDash([4, 3]);
  ctx.strokeRect(Math.min(x0, x1) + 0.5, Math.min(y0, y1) + 0.5, Math.abs(x1 - x0), Math.abs(y1 - y0));
}

/**
 * A drag over a graph: a zoom rectangle or a pan, in x, y or both, from where it began.
 * @typedef {{kind: string, mode: string, x0: number, y0: number, x: number, y: number, start: View, pushed: boolean}} Drag
 */

/** The pointer's place over the graph's overlay in CSS pixels. */
function pointerAt(g, e) {
  const r = g.overlay.getBoundingClientRect();
  return [e.clientX - r.left, e.clientY - r.top];
}

/** The view that a drag pans to, from the view it began in. */
function pannedView(g, drag) {
  const s = drag.start;
  const dx = (drag.x - drag.x0) / g.pw * (s.x1 - s.x0), dy = (drag.y - drag.y0) / g.ph * (s.y1 - s.y0);
  const nv = Object.assign({}, s);
  if (drag.mode !== 'y') { nv.x0 = s.x0 - dx; nv.x1 = s.x1 - dx; }
  if (drag.mode !== 'x') { nv.y0 = s.y0 + dy; nv.y1 = s.y1 + dy; }
  return nv;
}

/** The end of a zoom drag: a rectangle zooms into it, a click is one step back. */
function zoomToRectangle(g, d) {
  const w = Math.abs(d.x - d.x0), h = Math.abs(d.y - d.y0);
  const small = d.mode === 'x' ? w < 4 : d.mode === 'y' ? h < 4 : (w < 4 || h < 4);
  if (small) { if (w < 4 && h < 4) back(g); return; }
  const v = g.view, nv = Object.assign({}, v);
  const fx = (px) => v.x0 + (Math.min(Math.max(px, g.pl), g.pl + g.pw) - g.pl) / g.pw * (v.x1 - v.x0);
  const fy = (py) => v.y1 - (Math.min(Math.max(py, g.pt), g.pt + g.ph) - g.pt) / g.ph * (v.y1 - v.y0);
  if (d.mode !== 'y') { nv.x0 = fx(Math.min(d.x0, d.x)); nv.x1 = fx(Math.max(d.x0, d.x)); }
  if (d.mode !== 'x') { nv.y0 = fy(Math.max(d.y0, d.y)); nv.y1 = fy(Math.min(d.y0, d.y)); }
  if (sane(nv)) setView(g, nv, true, d.mode !== 'y');
}

/** Drags with the mouse: a rectangle zooms, shift, middle or right button pans. */
function attachPointer(g) {
  const ov = g.overlay;
  /** @type {Drag|null} */
  let drag = null;
  ov.addEventListener('contextmenu', (e) => e.preventDefault());
  ov.addEventListener('pointerdown', (e) => {
    const [x, y] = pointerAt(g, e);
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
    const [x, y] = pointerAt(g, e);
    readout(g, x, y);
    if (!drag) return;
    drag.x = x; drag.y = y;
    if (drag.kind === 'zoom') { drawOverlay(g, drag); return; }
    setView(g, pannedView(g, drag), !drag.pushed, drag.mode !== 'y');
    drag.pushed = true;
  });
  const end = (e) => {
    if (!drag) return;
    const d = drag;
    drag = null;
    drawOverlay(g, null);
    try { ov.releasePointerCapture(e.pointerId); } catch (err) { /* already released */ }
    if (d.kind === 'zoom') zoomToRectangle(g, d);
  };
  ov.addEventListener('pointerup', end);
  ov.addEventListener('pointercancel', end);
  ov.addEventListener('pointerleave', () => { if (!drag) g.readoutEl.textContent = '\u00a0'; });
  ov.addEventListener('dblclick', (e) => { e.preventDefault(); reset(g); });
}

/** The wheel zooms about the pointer once a click has chosen the graph, or with Ctrl. */
function attachWheel(g) {
  let lastWheel = 0;
  g.overlay.addEventListener('wheel', (e) => {
    // The page scrolls on as usual unless the graph has the focus (a click in it) or Ctrl
    // is held.
    if (document.activeElement !== g.el && !e.ctrlKey) return;
    const [x, y] = pointerAt(g, e);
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
}

/** What a key does to the graph that has the focus; false for a key it leaves alone. */
function keyAction(g, key) {
  const v = g.view;
  switch (key) {
    case 'Backspace': case 'b': back(g); return true;
    case 'r': case 'Home': case '0': reset(g); return true;
    case '+': case '=': case '-': case '_': {
      const nv = zoomAbout(g, 0.5, 0.5, key === '+' || key === '=' ? 0.8 : 1.25, 'xy');
      if (nv) setView(g, nv, true, true);
      return true;
    }
    case 'ArrowLeft': case 'ArrowRight': {
      const d = (v.x1 - v.x0) * 0.1 * (key === 'ArrowLeft' ? -1 : 1);
      setView(g, Object.assign({}, v, { x0: v.x0 + d, x1: v.x1 + d }), true, true);
      return true;
    }
    case 'ArrowUp': case 'ArrowDown': {
      const d = (v.y1 - v.y0) * 0.1 * (key === 'ArrowDown' ? -1 : 1);
      setView(g, Object.assign({}, v, { y0: v.y0 + d, y1: v.y1 + d }), true, false);
      return true;
    }
    case 'f': setFull(g, !g.full); return true;
    case 'w': toggleFit(g); return true;
    case 'l': {  // as a click on the box does: the others line up when it is ticked
      const link = g.group && g.group.link;
      if (link) { link.checked = !link.checked; link.dispatchEvent(new Event('change')); }
      return true;
    }
    default: return false;
  }
}

/** The mouse, the wheel and the keys over a graph. */
function attach(g) {
  attachPointer(g);
  attachWheel(g);
  g.el.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.target !== g.el) return;
    if (keyAction(g, e.key)) e.preventDefault();
  });
}
