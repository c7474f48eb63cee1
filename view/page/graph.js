// The graph type: one graph of the opened connection, every property it ever has declared and
// given its first value here, and the descriptions the page writer gives of each graph and
// connection (page.cpp).

/**
 * One axis as the writer describes it.
 * @typedef {Object} AxisMeta
 * @property {number} i   1: integers, written as differences in units of `s` from `o`; 0: doubles
 * @property {number} u   1: unsigned 32-bit sequence numbers, unwrapped by the writer
 * @property {number} o   the origin, the axis's first value (integers only)
 * @property {number} s   the scale: every value's difference from the origin is a multiple of it
 * @property {number} lo  the smallest value, as drawn (unwrapped)
 * @property {number} hi  the largest value
 */

/**
 * One graph as the writer describes it, in its connection's data.
 * @typedef {Object} GraphMeta
 * @property {string} name  the file's name (without its directory)
 * @property {number} items  items drawn (not counting invisible ones)
 * @property {string} f   the file, as named on the command line
 * @property {string} t   its title
 * @property {number} fin  1: the file ends with its "go"
 * @property {Array<[number, string]>} err  lines not read: number and what is wrong
 * @property {number} more  lines not read beyond those listed
 * @property {string} d   the item stream (decode.js)
 * @property {string} xl  x label
 * @property {string} yl  y label
 * @property {string} xu  x units
 * @property {string} yu  y units
 * @property {string} xt  x coordinate type: 'double', 'signed', 'unsigned', 'timeval', 'dtime'
 * @property {string} yt  y coordinate type
 * @property {string} k   the kind's key from the file name ('tsg', 'rtt', 'tput'), or ''
 * @property {number} n   items in the stream, invisible ones included
 * @property {number} ar  aspect ratio (x units per pixel over y units per pixel), 0 for none
 * @property {AxisMeta} x
 * @property {AxisMeta} y
 * @property {string[]} tx  the texts that text items name by index
 */

/**
 * A range of each axis, in coordinates as drawn (relative to the axis's origin).
 * @typedef {{x0: number, x1: number, y0: number, y1: number}} View
 */

/**
 * The opened connection's graphs and its "one time axis" box.
 * @typedef {{graphs: Graph[], link: HTMLInputElement|null}} Group
 */

/**
 * A connection's data, in a unit of the page or a data file: its number (the row's), its
 * report and its graphs in the order they are shown.
 * @typedef {{i: number, rep: string, g: GraphMeta[]}} ConnData
 */

class Graph {
  /**
   * @param {number} index  its place among the opened connection's graphs
   * @param {GraphMeta} meta
   * @param {HTMLElement} el  its div.graph
   * @param {Group|undefined} group
   */
  constructor(index, meta, el, group) {
    this.index = index;
    this.meta = meta;
    /** @type {Group|undefined} */
    this.group = group;
    /** the item stream, until it is decoded */
    this.stream = meta.d || '';

    // Elements.
    this.el = el;
    /** @type {HTMLElement} */
    this.plotEl = el.querySelector('.plot');
    /** @type {HTMLCanvasElement} the items, axes and texts */
    this.canvas = this.plotEl.querySelector('canvas');
    /** @type {HTMLCanvasElement} the zoom rectangle, over the canvas; takes the pointer */
    this.overlay = document.createElement('canvas');
    this.overlay.className = 'overlay';
    this.plotEl.appendChild(this.overlay);
    /** @type {HTMLElement} */
    this.readoutEl = el.querySelector('.readout');
    /** @type {HTMLElement} */
    this.legendEl = el.querySelector('.legend');

    // Items, once decoded (decode.js): kind, colour and end points of each, in file order.
    // X1..Y2 are the coordinates as drawn, rawX1..rawY2 as decoded (unwrapped); textIndex holds
    // each text item's index in meta.tx.
    this.decoded = false;
    this.kind = new Uint8Array(0);
    this.col = new Uint8Array(0);
    this.X1 = new Float64Array(0);
    this.Y1 = new Float64Array(0);
    this.X2 = new Float64Array(0);
    this.Y2 = new Float64Array(0);
    this.rawX1 = this.X1;
    this.rawY1 = this.Y1;
    this.rawX2 = this.X2;
    this.rawY2 = this.Y2;
    /** @type {Map<number, number>} */
    this.textIndex = new Map();
    /** a bit for each colour that a drawn item has */
    this.usedColours = 0;
    /** bounding boxes of runs of CHUNK items: x0, x1, y0, y1 each */
    this.bb = new Float64Array(0);
    /** @type {View} the items' bounds */
    this.bounds = { x0: 0, x1: 1, y0: 0, y1: 1 };
    /** @type {View} the whole graph, or fitted to the data (`fitted`) */
    this.home = { x0: 0, x1: 1, y0: 0, y1: 1 };
    /** @type {View} the whole graph, the window edge and all */
    this.whole = { x0: 0, x1: 1, y0: 0, y1: 1 };
    /** @type {View|null} fitted in y to the data without the window edge, where that helps */
    this.fit = null;
    /** whether home is the fitted view */
    this.fitted = true;
    /** shown in the whole window */
    this.full = false;

    // The view and its zoom steps (interact.js).
    /** @type {View} */
    this.view = { x0: 0, x1: 1, y0: 0, y1: 1 };
    /** @type {View[]} */
    this.stack = [];
    /** the end of the nearest line that the readout found: 1 or 2 */
    this.nearEnd = 1;

    // Layout in CSS pixels (draw.js): the plot's size, the plot area's left, top, width and
    // height within it, and the device pixels per CSS pixel.
    this.cssW = 0;
    this.cssH = 0;
    this.pl = 0;
    this.pt = 0;
    this.pw = 0;
    this.ph = 0;
    this.dpr = 1;
    /** @type {ImageData|null} the plot area's pixels, kept from one draw to the next */
    this.img = null;
    /** @type {Uint32Array|null} the same pixels, one number each */
    this.buf = null;

    // Drawing state (index.js): near the window, drawn since a change, last draw's time.
    this.visible = false;
    this.stale = false;
    this.legendDone = false;
    this.lastDrawMs = 0;
  }

  /** Whether the graph has no item to draw. */
  get empty() { return !this.meta.items; }
}
