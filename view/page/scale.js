// Scales and ticks: a graph's whole range, views zoomed about a point, tick positions and
// their labels, and the texts of values (the readout's, the time of day). The rules are the
// SVG writer's too (contract.js, from rules.h; view/scale.cpp is the C++ side).

const TWO32 = 4294967296;

function mod32(v) { return ((v % TWO32) + TWO32) % TWO32; }
function pad(n, w) { return String(n).padStart(w, '0'); }
function isTime(t) { return t === 'timeval' || t === 'dtime'; }
function unitSeconds(t) { return t === 'timeval' ? 1e-6 : 1; }

/**
 * The whole range of values from lo to hi: each clamped to FAR, a single value widened to a
 * range, then the padding on each side.
 * @returns {number[]} [lo, hi]
 */
function padded(lo, hi) {
  lo = Math.min(Math.max(lo, -FAR), FAR);
  hi = Math.min(Math.max(hi, -FAR), FAR);
  if (!(hi > lo)) { const d = Math.max(PAD_SINGLE_MIN, Math.abs(lo) * PAD_SINGLE_RELATIVE); lo -= d; hi += d; }
  const m = (hi - lo) * PAD_FRACTION;
  return [lo - m, hi + m];
}

/**
 * The whole graph of bounds b in a plot area of pw x ph pixels: padded, and with an aspect
 * ratio the tighter axis widened.
 * @param {View} b
 * @param {number} ar  x units per pixel over y units per pixel; 0 for none
 * @returns {View}
 */
function homeView(b, ar, pw, ph) {
  const [x0, x1] = padded(b.x0, b.x1), [y0, y1] = padded(b.y0, b.y1);
  const v = { x0, x1, y0, y1 };
  if (ar > 0 && pw > 0 && ph > 0) {
    // units per pixel in x = ratio * units per pixel in y; widen the tighter axis
    const ux = (v.x1 - v.x0) / pw, uy = (v.y1 - v.y0) / ph;
    let c, h;  // the middle and half the width of the widened axis
    if (ux < ar * uy) { c = (v.x0 + v.x1) / 2; h = ar * uy * pw / 2; if (h < FAR) { v.x0 = c - h; v.x1 = c + h; } }
    else { c = (v.y0 + v.y1) / 2; h = ux / ar * ph / 2; if (h < FAR) { v.y0 = c - h; v.y1 = c + h; } }
  }
  return v;
}

/**
 * The bounds of a graph from the writer's ranges, before its items are decoded.
 * @param {GraphMeta} m
 * @returns {View}
 */
function metaBounds(m) {
  return { x0: m.x.lo - (m.x.i ? m.x.o : 0), x1: m.x.hi - (m.x.i ? m.x.o : 0),
    y0: m.y.lo - (m.y.i ? m.y.o : 0), y1: m.y.hi - (m.y.i ? m.y.o : 0) };
}

/** Whether a view is one that the drawing can step through. */
function sane(v) {
  return isFinite(v.x0) && isFinite(v.x1) && isFinite(v.y0) && isFinite(v.y1) &&
    v.x1 - v.x0 > Math.max(Math.abs(v.x0), Math.abs(v.x1), 1) * 1e-13 &&
    v.y1 - v.y0 > Math.max(Math.abs(v.y0), Math.abs(v.y1), 1) * 1e-13 &&
    v.x1 - v.x0 < 1e300 && v.y1 - v.y0 < 1e300;
}

/**
 * A view zoomed by `factor` about the point at fractions fx, fy of the plot area (from its
 * left and top), in x, y or both ('x', 'y', 'xy'); undefined when the result is not sane.
 * @param {View} v
 * @returns {View|undefined}
 */
function zoomView(v, fx, fy, factor, mode) {
  const cx = v.x0 + fx * (v.x1 - v.x0), cy = v.y1 - fy * (v.y1 - v.y0);
  const nv = Object.assign({}, v);
  if (mode !== 'y') { nv.x0 = cx - (cx - v.x0) * factor; nv.x1 = cx + (v.x1 - cx) * factor; }
  if (mode !== 'x') { nv.y0 = cy - (cy - v.y0) * factor; nv.y1 = cy + (v.y1 - cy) * factor; }
  if (!sane(nv)) return undefined;
  return nv;
}

/** 10^k, correctly rounded (as the C++ reads "1eK"). */
function power10(k) { return Number('1e' + k); }

/**
 * Tick positions for a range (rules.h): steps of 1, 2 or 5 times a power of ten, about `want`
 * of them and none below minStep, with the decimals their labels need. The power of ten is
 * found exactly (no logarithm decides it), so that the C++ finds the same ticks.
 * @returns {{ticks: number[], decimals: number}}
 */
function niceTicks(lo, hi, want, minStep) {
  const out = [];
  if (!(hi > lo) || !isFinite(lo) || !isFinite(hi)) return { ticks: out, decimals: 0 };
  const raw = Math.max((hi - lo) / Math.max(1, want), minStep || 0);
  if (!(raw > 0) || !isFinite(raw)) return { ticks: out, decimals: 0 };
  // the power of ten at or below raw
  let k = Math.floor(Math.log10(raw));
  while (k > -400 && power10(k) > raw) k--;
  while (power10(k + 1) <= raw) k++;
  const p = power10(k);
  let m = TICK_STEPS[TICK_STEPS.length - 1];
  for (const s of TICK_STEPS) if (s * p >= raw) { m = s; break; }
  const step = m * p;
  // a range too wide for a step, or so narrow that its step is no number, has no ticks
  if (!(step > 0) || !isFinite(step)) return { ticks: out, decimals: 0 };
  const decimals = Math.max(0, -(k + Math.floor(Math.log10(m) + TICK_EPSILON)));
  const first = Math.ceil(lo / step - TICK_EPSILON);
  for (let i = 0; i < TICK_CAP; i++) {
    const v = (first + i) * step;
    // past the range, or at a size where a step no longer changes the value
    if (v > hi + step * TICK_EPSILON || (out.length && !(v > out[out.length - 1]))) break;
    out.push(v);
  }
  return { ticks: out, decimals };
}

/**
 * The smallest tick step of an axis of coordinate type t (rules.h), in the unit its ticks are
 * labelled in: one unit of the file's integers (seconds on a timeval axis), 0 for doubles.
 */
function tickMinStep(t) {
  if (t === 'signed' || t === 'unsigned') return TICK_MIN_STEP_INTEGER;
  if (t === 'timeval') return TICK_MIN_STEP_INTEGER * unitSeconds(t);
  return 0;
}

/** A tick's label: `decimals` decimals (at most TICK_MAX_DECIMALS), no "-0". */
function fmtNum(v, decimals) {
  if (Math.abs(v) >= TICK_SHORTEST_FROM) return String(v);
  const s = v.toFixed(Math.min(TICK_MAX_DECIMALS, decimals));
  return (s === '-0' || /^-0\.0*$/.test(s)) ? s.slice(1) : s;
}

/**
 * Tick labels of one axis: times in seconds since the graph's first point; unwrapped
 * sequence numbers relative to the first one; absolute numbers as in the file.
 * @param {GraphMeta} m
 * @param {string} axis  'x' or 'y'
 * @param {number} lo  the view's range on the axis
 * @param {number} hi
 * @param {number} want  about this many
 * @param {boolean} absolute  sequence numbers as written in the file
 * @returns {{at: number, text: string}[]}
 */
function tickLabels(m, axis, lo, hi, want, absolute) {
  const a = m[axis], t = axis === 'x' ? m.xt : m.yt;
  const units = axis === 'x' ? m.xu : m.yu;
  const suffix = units ? ' ' + units : '';
  if (!m.n) return [];  // an empty graph: no ticks of a range it does not have
  const minStep = tickMinStep(t);
  if (isTime(t)) {
    const u = unitSeconds(t);
    const r = niceTicks(lo * u, hi * u, want, minStep);
    return r.ticks.map((s) => ({ at: s / u, text: fmtNum(s, r.decimals) + suffix }));
  }
  const base = a.i === 1 ? a.o : 0;
  if (a.u === 1 && !absolute) {
    const r = niceTicks(lo, hi, want, minStep);
    return r.ticks.map((s) => ({ at: s, text: (s > 0 ? '+' : '') + fmtNum(s, r.decimals) + suffix }));
  }
  const shift = absolute && a.u === 1 ? mod32(base) : base;
  const r = niceTicks(lo + shift, hi + shift, want, minStep);
  return r.ticks.map((s) => ({ at: s - shift, text: fmtNum(s, r.decimals) + suffix }));
}

/** The labels of the axes, with the time of day of the x origin and the y origin. */
function axisLabels(m, absolute) {
  let yl = m.yl || '';
  if (m.y.u === 1 && !absolute) yl += (yl ? ' ' : '') + RELATIVE_LABEL_OPEN + mod32(m.y.o) + RELATIVE_LABEL_CLOSE;
  let xl = m.xl || '';
  if (m.xt === 'timeval' && m.n) xl += (xl ? ' ' : '') + TIME_LABEL_OPEN + utc(m.x.o) + TIME_LABEL_CLOSE;
  else if (m.xt === 'dtime') xl += (xl ? ' ' : '') + DTIME_LABEL;
  return { x: xl, y: yl };
}

/** Time of day, UTC, of a timeval value in microseconds: "HH:MM:SS.ffffff". */
function utc(us) {
  const t = Math.round(us);  // before the split, so that the fraction stays below 10^6
  const s = Math.floor(t / 1e6), f = t - s * 1e6;
  const d = ((s % 86400) + 86400) % 86400;
  return pad(Math.floor(d / 3600), 2) + ':' + pad(Math.floor(d / 60) % 60, 2) + ':' +
    pad(d % 60, 2) + '.' + pad(f, 6);
}

/**
 * A value as written in the file's own terms.
 * @param {GraphMeta} m
 * @param {string} axis
 * @param {number} rel  a coordinate as drawn
 */
function fileValue(m, axis, rel) {
  const a = m[axis], t = axis === 'x' ? m.xt : m.yt;
  if (a.i !== 1) return String(rel);
  const v = Math.round(a.o + rel);
  if (t === 'timeval') {
    const s = Math.floor(v / 1e6);
    return s + '.' + pad(v - s * 1e6, 6);
  }
  if (a.u === 1) return String(mod32(v));
  return String(v);
}

/**
 * A coordinate as the axes show it: seconds since the graph's first point, sequence numbers
 * relative to the first one (or absolute, as the file has them, when `absolute`), other
 * values as they are.
 */
function axisValue(m, axis, rel, absolute) {
  const a = m[axis], t = axis === 'x' ? m.xt : m.yt;
  if (t === 'timeval') return (rel / 1e6).toFixed(6) + ' s';
  if (t === 'dtime') return Number(rel).toPrecision(8) + ' s';
  if (a.i !== 1) return Number(rel).toPrecision(8);
  if (a.u === 1) {
    const r = Math.round(rel);
    return absolute ? fileValue(m, axis, rel) : (r >= 0 ? '+' : '') + r;
  }
  return String(Math.round(a.o + rel));
}

/**
 * The readout's text of a coordinate: as the axes show it, then the absolute value beside it
 * where that differs: "t = 1.500000 s (10:48:13.175300 UTC)", "y = +296 (0)" (a sequence
 * number 296 past the first one, which wrapped to 0). With absolute numbers, the number alone.
 */
function describeValue(m, axis, rel, absolute) {
  const a = m[axis], t = axis === 'x' ? m.xt : m.yt;
  const name = isTime(t) ? 't' : axis;
  let s = name + ' = ' + axisValue(m, axis, rel, absolute);
  if (t === 'timeval') s += ' (' + utc(a.o + rel) + ' UTC)';
  else if (a.i === 1 && a.u === 1 && !absolute) s += ' (' + fileValue(m, axis, rel) + ')';
  return s;
}

/** A range of one axis in the file's terms (seconds for timeval), for tests and scripts. */
function rangeText(m, axis, lo, hi, absolute) {
  const a = m[axis], t = axis === 'x' ? m.xt : m.yt;
  let base = a.i === 1 ? a.o : 0;
  if (absolute && a.u === 1) base = mod32(base);
  const u = t === 'timeval' ? 1e-6 : 1;
  return ((base + lo) * u) + ' ' + ((base + hi) * u);
}
