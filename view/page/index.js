// The page: its state (theme, numbering, the table's rows, the open connection and its
// graphs), the errors the script meets, the scheduling of draws, the page's own controls and
// keys, the URL's fragment (the open connection), and the start. Joined last: everything
// before it only declares.

// One theme and one numbering for every graph.
const page = {
  theme: savedTheme(), absolute: false,
  /** @type {Object[]} the table's rows (table.js) */
  rows: [],
  /** @type {string|null} the folder's data directory, or null: the data is in the page */
  folder: null,
  /** the open connection's row, or -1 */
  open: -1,
  /** the row whose connection was asked for last (it may still be loading), or -1 */
  want: -1,
};
/** @type {Graph[]} the open connection's graphs */
const graphs = [];
const timings = { firstDraw: null, draws: [], indexShown: null, open: [], table: [] };

function savedTheme() {
  try {
    const saved = window.localStorage.getItem('segscope-view-theme');
    if (saved === 'light' || saved === 'dark') return saved;
    if (window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches) return 'light';
  } catch (e) { /* storage may be refused for file:// pages */ }
  return 'dark';
}

// ---- errors -------------------------------------------------------------------------------

const baseErrors = Number(document.body.dataset.errors) || 0;
let scriptErrors = 0;

function showError(msg) {
  scriptErrors++;
  document.body.dataset.errors = String(baseErrors + scriptErrors);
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
window.addEventListener('unhandledrejection', (e) => showError(String(e.reason && e.reason.message || e.reason)));

// ---- drawing when near the window, once a frame --------------------------------------------

const pending = new Set();
let frame = 0;
function schedule(g) {
  if (g.pw) publish(g);
  if (!g.visible) { g.stale = true; return; }
  pending.add(g);
  if (!frame) frame = requestAnimationFrame(flush);
}
function flush() {
  frame = 0;
  const list = Array.from(pending);
  pending.clear();
  for (const g of list) {
    try { draw(g); } catch (e) { showError(e && e.message ? e.message : String(e)); }
  }
}

// ---- the page's controls ------------------------------------------------------------------

function setTheme(t) {
  page.theme = t;
  document.body.classList.toggle('dark', t === 'dark');
  document.body.classList.toggle('light', t === 'light');
  try { window.localStorage.setItem('segscope-view-theme', t); } catch (e) { /* not kept */ }
  paintSwatches(document);
  for (const g of graphs) if (g.el.dataset.drawn) schedule(g);
}

function setAbsolute(on) {
  page.absolute = on;
  document.getElementById('opt-abs').checked = on;
  for (const g of graphs) {
    if (g.meta.x.u !== 1 && g.meta.y.u !== 1) { if (g.el.dataset.drawn) schedule(g); continue; }
    if (g.decoded) applyMode(g, on);
    g.stack.length = 0;
    g.view = homeOf(g);
    schedule(g);
  }
}

function toggleHelp() {
  const h = document.getElementById('help');
  h.hidden = !h.hidden;
  fitTable();
}

/** The top bar's height, for the headings and graphs kept below it (--top). */
function measureTop() {
  const h = document.querySelector('header.top').offsetHeight;
  document.documentElement.style.setProperty('--top', h + 'px');
}

// ---- the URL's fragment: "#c=LABEL" is the connection LABEL open, nothing the table ----------

function route() {
  const h = location.hash.replace(/^#/, '');
  const label = h.startsWith('c=') ? decodeURIComponent(h.slice(2)) : null;
  const row = label === null ? null : page.rows.find((r) => r.label === label);
  if (row) {
    page.want = row.id;
    if (page.open !== row.id) openConnection(row.id).catch((e) => showError(e.message || String(e)));
    return;
  }
  page.want = -1;
  const was = page.open;
  closeConnection();
  document.getElementById('connview').hidden = true;
  document.getElementById('tableview').hidden = false;
  document.body.classList.remove('opened');
  fitTable();
  if (was >= 0) choose(tv.order.indexOf(was));
}

function listenToPage() {
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      measureTop();
      fitTable();
      for (const g of graphs) if (g.el.dataset.drawn) schedule(g);
    }, 100);
  });
  window.addEventListener('hashchange', route);
  document.getElementById('opt-theme').addEventListener('click', () => setTheme(page.theme === 'dark' ? 'light' : 'dark'));
  document.getElementById('opt-abs').addEventListener('change', (e) => setAbsolute(e.target.checked));
  document.getElementById('opt-help').addEventListener('click', toggleHelp);
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    const tag = e.target && e.target.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA') return;
    const full = graphs.find((g) => g.full);
    let done = true;
    if (e.key === 't') setTheme(page.theme === 'dark' ? 'light' : 'dark');
    else if (e.key === 'a') setAbsolute(!page.absolute);
    else if (e.key === '?') toggleHelp();
    else if (e.key === '/') document.getElementById('filter').focus();
    else if (e.key === 'n') step(1);
    else if (e.key === 'p') step(-1);
    else if (e.key === 'Escape') { if (full) setFull(full, false); else if (page.open >= 0) showTable(); }
    else if (page.open < 0) done = tableKey(e.key);
    else done = false;
    if (done) e.preventDefault();
  });
}

// ---- start --------------------------------------------------------------------------------

function init() {
  const table = JSON.parse(document.getElementById('segscope-table').textContent);
  page.folder = table.folder;
  page.rows = tableRows(table);
  measureTop();
  setupTable(page.rows);
  listenToPage();
  setTheme(page.theme);
  route();
  timings.indexShown = performance.now();  // since the page began loading
}

// For scripts, tests and the data files: the open graphs, the rows, the times, and ways to
// open, filter, sort and draw.
window.segscopeView = {
  graphs, timings,
  get rows() { return page.rows; },
  get order() { return tv.order.slice(); },
  load: unitLoaded,
  open(id) {  // as a click on its row does, the URL's fragment too (without a step of history)
    const row = page.rows[id];
    if (!row) return Promise.resolve();
    page.want = id;
    window.history.replaceState(null, '', '#c=' + encodeURIComponent(row.label));
    return openConnection(id);
  },
  filter(text) { filterTable(text); return tv.order.length; },
  sort(key, dir) { sortTable(key, dir || 1); },
  drawAll() { for (const g of graphs) draw(g); },
  draw(i) { draw(graphs[i]); return graphs[i].lastDrawMs; },
  setView(i, v) { const g = graphs[i]; setView(g, Object.assign({}, g.view, v), true, true); flush(); },
};

try { init(); } catch (e) { showError(e && e.message ? e.message : String(e)); }
