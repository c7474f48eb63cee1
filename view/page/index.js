// The page: its state (theme, numbering, the graphs found in the document), the errors the
// script meets, the scheduling of draws for the graphs near the window, the page's own
// controls, and the start. Joined last: everything before it only declares.

// One theme and one numbering for every graph.
const page = { theme: savedTheme(), absolute: false };
/** @type {Graph[]} */
const graphs = [];
const timings = { firstDraw: null, draws: [] };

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
window.addEventListener('unhandledrejection', (e) => showError(String(e.reason)));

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
}

// ---- start --------------------------------------------------------------------------------

/** The graphs of the document, each with its description and its section's group. */
function findGraphs() {
  const meta = JSON.parse(document.getElementById('segscope-meta').textContent);
  const groups = new Map();
  for (const sec of document.querySelectorAll('section.group')) {
    groups.set(sec, { graphs: [], link: sec.querySelector('input.link-x') });
  }
  for (const el of document.querySelectorAll('.graph')) {
    const index = Number(el.dataset.index);
    const m = meta[index];
    if (!m) continue;
    const g = new Graph(index, m, el, groups.get(el.closest('section.group')));
    if (g.group) g.group.graphs.push(g);
    graphs.push(g);
    attach(g);
  }
  return groups;
}

function linkTimeAxes(groups) {
  for (const grp of groups.values()) {
    if (!grp.link) continue;
    grp.link.addEventListener('change', () => {
      if (!grp.link.checked || !grp.graphs.length) return;
      // line the others up with the first time graph
      const first = grp.graphs.find((o) => o.meta.xt === 'timeval');
      if (first) setView(first, Object.assign({}, first.view), false, true);
    });
  }
}

// Draws a graph when it comes near the window (and again when it was changed while away).
function observeGraphs() {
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
}

function listenToPage() {
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => { for (const g of graphs) if (g.el.dataset.drawn) schedule(g); }, 100);
  });
  document.getElementById('opt-theme').addEventListener('click', () => setTheme(page.theme === 'dark' ? 'light' : 'dark'));
  document.getElementById('opt-abs').addEventListener('change', (e) => setAbsolute(e.target.checked));
  document.getElementById('opt-help').addEventListener('click', toggleHelp);
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const tag = e.target && e.target.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA') return;
    if (e.key === 't') setTheme(page.theme === 'dark' ? 'light' : 'dark');
    else if (e.key === 'a') setAbsolute(!page.absolute);
    else if (e.key === '?') toggleHelp();
  });
}

function init() {
  const groups = findGraphs();
  // Every plot has the same size: one measurement, and no canvas touched before drawing
  // (a layout per graph would make a page of thousands of graphs slow to open).
  const first = graphs[0];
  const cw = first ? Math.max(200, first.plotEl.clientWidth) : 0, ch = first ? Math.max(150, first.plotEl.clientHeight) : 0;
  for (const g of graphs) setPlotArea(g, cw, ch);
  for (const g of graphs) g.view = homeOf(g);
  linkTimeAxes(groups);
  observeGraphs();
  listenToPage();
  setTheme(page.theme);
}

// For scripts and tests: the graphs, the draw times, and a way to draw every graph now.
window.segscopeView = {
  graphs, timings,
  drawAll() { for (const g of graphs) draw(g); },
  draw(i) { draw(graphs[i]); return graphs[i].lastDrawMs; },
  setView(i, v) { const g = graphs[i]; setView(g, Object.assign({}, g.view, v), true, true); flush(); },
};

try { init(); } catch (e) { showError(e && e.message ? e.message : String(e)); }
