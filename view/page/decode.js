// Data decoding: a graph's item stream into typed arrays, the coordinates as drawn in either
// numbering, and the bounding boxes of runs of items that let a view skip what it does not
// touch. The stream's rules (contract.js, from rules.h) are the page writer's.

// Runs of this many items in file order have a bounding box each.
const CHUNK = 512;

/**
 * Items as decoded.
 * @typedef {Object} Items
 * @property {Uint8Array} kind
 * @property {Uint8Array} col
 * @property {Float64Array} X1  coordinates relative to the axis's origin (integer axes) or as
 *   written (doubles); a mark's or a text's second end repeats its first
 * @property {Float64Array} Y1
 * @property {Float64Array} X2
 * @property {Float64Array} Y2
 * @property {Map<number, number>} textIndex  each text item's text: its index in the graph's texts
 * @property {number} usedColours  a bit for each colour that a drawn item has
 */

/**
 * A reader of one stream: numbers of 5 bits per character with a continuation bit, from
 * '?'; doubles as 11 characters of 6 bits; zigzag-coded differences. Throws, naming the
 * file, on a stream that is cut short or holds a character no writer writes.
 * @param {string} s
 * @param {string} name  the graph's file
 */
function streamReader(s, name) {
  const len = s.length, low = STREAM_MORE - 1;
  let pos = 0;
  function next() {  // one character's 6 bits
    if (pos >= len) throw new Error(name + ': data ends early');
    const c = s.charCodeAt(pos++) - STREAM_BASE;
    if (c < 0 || c >= 2 * STREAM_MORE) throw new Error(name + ': bad data');
    return c;
  }
  function num() {
    let v = 0, mul = 1;
    for (;;) {
      const c = next();
      v += (c & low) * mul;
      if (c < STREAM_MORE) return v;
      mul *= STREAM_MORE;
    }
  }
  const dv = new DataView(new ArrayBuffer(8));
  function dbl() {
    let lo = 0, hi = 0;
    for (let i = 0; i < STREAM_DOUBLE_CHARS; i++) {
      const c = next();
      const bit = i * STREAM_DOUBLE_BITS;
      if (bit < 32) {
        lo = (lo | (c << bit)) >>> 0;
        if (bit + STREAM_DOUBLE_BITS > 32) hi = (c >>> (32 - bit));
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
    let c = next(), v = (c & low) >>> 1, mul = STREAM_MORE / 2;
    const negative = c & 1;
    while (c >= STREAM_MORE) {
      c = next();
      v += (c & low) * mul;
      mul *= STREAM_MORE;
    }
    return negative ? -v - 1 : v;
  }
  return { num, dbl, delta };
}

/**
 * Decodes the stream of one graph: for each item its kind's code, its coordinates and a
 * text item's text index; the colour op and a colour's number before the items of that
 * colour. Throws, naming the file, on a stream that holds what no writer writes.
 * @param {string} s  the stream
 * @param {GraphMeta} m  the graph's description: its count of items and its axes
 * @returns {Items}
 */
function decodeItems(s, m) {
  const n = m.n;
  const kind = new Uint8Array(n), col = new Uint8Array(n);
  const X1 = new Float64Array(n), Y1 = new Float64Array(n);
  const X2 = new Float64Array(n), Y2 = new Float64Array(n);
  const textIndex = new Map();
  const { num, dbl, delta } = streamReader(s, m.f);
  const xi = m.x.i === 1, yi = m.y.i === 1, xs = m.x.s, ys = m.y.s;
  let qx = 0, qy = 0, colour = 0, used = 0;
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
    if (op === STREAM_COLOUR_OP) {
      colour = num();
      if (colour >= COLOUR_NAMES.length) throw new Error(m.f + ': bad colour');
      continue;
    }
    if (op > INVISIBLE) throw new Error(m.f + ': bad item');
    kind[i] = op;
    col[i] = colour;
    const x = rx(), y = ry();
    X1[i] = x; Y1[i] = y;
    if (op === LINE || op === DLINE) { X2[i] = rx(); Y2[i] = ry(); } else { X2[i] = x; Y2[i] = y; }
    if (op >= ATEXT && op <= CTEXT) textIndex.set(i, num());
    if (op !== INVISIBLE) used |= 1 << colour;
    i++;
  }
  return { kind, col, X1, Y1, X2, Y2, textIndex, usedColours: used };
}

/**
 * Coordinates with absolute numbers: each value as written in the file (its 32-bit value),
 * still relative to the first one so that the numbers stay small.
 * @param {Float64Array} src  unwrapped values relative to `origin`
 * @param {number} origin
 * @returns {Float64Array}
 */
function absArray(src, origin) {
  const o = mod32(origin);
  const out = new Float64Array(src.length);
  for (let i = 0; i < src.length; i++) out[i] = mod32(origin + src[i]) - o;
  return out;
}

/**
 * Bounding boxes of runs of CHUNK items, and of all items.
 * @returns {{bb: Float64Array, bounds: View}}
 */
function chunkBounds(K, X1, Y1, X2, Y2) {
  const n = K.length, nc = Math.ceil(n / CHUNK);
  const bb = new Float64Array(nc * 4);
  let gx0 = Infinity, gx1 = -Infinity, gy0 = Infinity, gy1 = -Infinity;
  for (let c = 0; c < nc; c++) {
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
    const end = Math.min(n, (c + 1) * CHUNK);
    for (let i = c * CHUNK; i < end; i++) {
      const a = X1[i], ya = Y1[i];
      if (a < x0) x0 = a;
      if (a > x1) x1 = a;
      if (ya < y0) y0 = ya;
      if (ya > y1) y1 = ya;
      const k = K[i];
      if (k === LINE || k === DLINE) {
        const b = X2[i], yb = Y2[i];
        if (b < x0) x0 = b;
        if (b > x1) x1 = b;
        if (yb < y0) y0 = yb;
        if (yb > y1) y1 = yb;
      }
    }
    bb[c * 4] = x0; bb[c * 4 + 1] = x1; bb[c * 4 + 2] = y0; bb[c * 4 + 3] = y1;
    if (x0 < gx0) gx0 = x0;
    if (x1 > gx1) gx1 = x1;
    if (y0 < gy0) gy0 = y0;
    if (y1 > gy1) gy1 = y1;
  }
  return { bb, bounds: n ? { x0: gx0, x1: gx1, y0: gy0, y1: gy1 } : { x0: 0, x1: 1, y0: 0, y1: 1 } };
}

/**
 * The range in y of the items other than those of colour `leaveOut` (and invisible ones),
 * or null when there are none.
 * @returns {{y0: number, y1: number}|null}
 */
function fitRange(K, C, Y1, Y2, leaveOut) {
  let y0 = Infinity, y1 = -Infinity;
  for (let i = 0; i < K.length; i++) {
    if (C[i] === leaveOut || K[i] === INVISIBLE) continue;
    const a = Y1[i], b = Y2[i];
    if (a < y0) y0 = a;
    if (a > y1) y1 = a;
    if (b < y0) y0 = b;
    if (b > y1) y1 = b;
  }
  return y0 <= y1 ? { y0, y1 } : null;
}

/**
 * The first view of a time sequence graph fitted in y to its data, where the window edge
 * would squeeze the data into less than FIT_BELOW of the whole range; else null.
 * @param {Graph} g
 * @returns {View|null}
 */
function fitView(g) {
  if (graphKind(g.meta) !== 'tsg') return null;
  const r = fitRange(g.kind, g.col, g.Y1, g.Y2, FIT_LEAVES_OUT), b = g.bounds;
  if (!r || !(b.y1 > b.y0) || (r.y1 - r.y0) >= FIT_BELOW * (b.y1 - b.y0)) return null;
  return homeView({ x0: b.x0, x1: b.x1, y0: r.y0, y1: r.y1 }, g.meta.ar, g.pw, g.ph);
}

/**
 * The coordinates as drawn in the numbering `absolute` asks for, their boxes and the whole
 * graph: unwrapped (relative to the axis's first value), or with absolute numbers each
 * sequence number as written in the file.
 * @param {Graph} g
 * @param {boolean} absolute
 */
function applyMode(g, absolute) {
  const m = g.meta;
  const absX = absolute && m.x.u === 1, absY = absolute && m.y.u === 1;
  g.X1 = absX ? absArray(g.rawX1, m.x.o) : g.rawX1;
  g.X2 = absX ? absArray(g.rawX2, m.x.o) : g.rawX2;
  g.Y1 = absY ? absArray(g.rawY1, m.y.o) : g.rawY1;
  g.Y2 = absY ? absArray(g.rawY2, m.y.o) : g.rawY2;
  const { bb, bounds } = chunkBounds(g.kind, g.X1, g.Y1, g.X2, g.Y2);
  g.bb = bb;
  g.bounds = bounds;
  g.whole = homeView(bounds, m.ar, g.pw, g.ph);
  g.fit = fitView(g);
  g.home = g.fit && g.fitted ? g.fit : g.whole;
}

// The text of a graph's stream: from its connection's data.
function streamOf(g) {
  return g.stream;
}

/**
 * Decodes a graph's items when it is first drawn.
 * @param {Graph} g
 */
function decodeGraph(g) {
  const d = decodeItems(streamOf(g), g.meta);
  g.stream = '';
  g.kind = d.kind; g.col = d.col;
  g.rawX1 = d.X1; g.rawY1 = d.Y1; g.rawX2 = d.X2; g.rawY2 = d.Y2;
  g.textIndex = d.textIndex;
  g.usedColours = d.usedColours;
  g.decoded = true;
  applyMode(g, page.absolute);
  // The first view, now that the items are known: the writer's ranges were unwrapped and
  // knew nothing of the fit.
  if (!g.stack.length) g.view = homeOf(g);
}
