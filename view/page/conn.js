// A connection opened: its data from its unit (a data element of the page, or a data file of
// the folder loaded by a script element, which a browser runs from file:// with no server),
// its section built from the templates, its graphs drawn as they come near the window; and
// closed again, its elements and decoded items let go. One connection is open at a time.

/** @type {Map<number, Promise<ConnData[]>>} units loaded, the last few */
const units = new Map();
const UNITS_KEPT = 8;
/** @type {Map<number, {resolve: Function, reject: Function}>} data files being loaded */
const loading = new Map();
/** @type {IntersectionObserver|null} */
let observer = null;

/**
 * The data of unit k: parsed from its data element, or loaded from its data file.
 * @returns {Promise<ConnData[]>}
 */
function loadUnit(k) {
  if (units.has(k)) {
    const p = units.get(k);
    units.delete(k);
    units.set(k, p);  // the most recent last
    return p;
  }
  let p;
  if (page.folder === null) {
    const el = document.getElementById('u' + k);
    p = el ? Promise.resolve(JSON.parse(el.textContent)) : Promise.reject(new Error('no data element u' + k));
  } else {
    p = new Promise((resolve, reject) => {
      loading.set(k, { resolve, reject });
      const s = document.createElement('script');
      s.src = page.folder + '/d' + k + '.js';
      s.onerror = () => {
        loading.delete(k);
        reject(new Error('cannot load the data file ' + s.src + ' (written again since this page was opened? reload the page)'));
      };
      s.onload = () => s.remove();
      document.head.appendChild(s);
    });
  }
  units.set(k, p);
  p.catch(() => units.delete(k));
  while (units.size > UNITS_KEPT) units.delete(units.keys().next().value);
  return p;
}

/** Called by a data file with its unit's data. */
function unitLoaded(k, data) {
  const w = loading.get(k);
  if (!w) return;
  loading.delete(k);
  w.resolve(data);
}

/** The element of a template, filled in by the caller. */
function fromTemplate(id) {
  return /** @type {HTMLTemplateElement} */ (document.getElementById(id)).content.firstElementChild.cloneNode(true);
}

/** A graph's element: its heading, plot, readout, legend and lines not read. */
function graphElement(m, i) {
  const el = fromTemplate('tpl-graph');
  el.dataset.file = m.name;
  el.dataset.items = String(m.items);
  el.dataset.index = String(i);
  el.querySelector('.gtitle').textContent = m.t || m.f;
  el.querySelector('.gfile').textContent = m.f;
  el.querySelector('.gcount').textContent = m.items + ' items';
  el.querySelector('.unfinished').hidden = m.fin === 1;
  const n = m.err.length + m.more;
  if (n) {
    const box = fromTemplate('tpl-errors');
    box.querySelector('summary').textContent = n + ' line' + (n === 1 ? '' : 's') + ' not read';
    const ul = box.querySelector('ul');
    const item = (text) => { const li = document.createElement('li'); li.className = 'error'; li.textContent = text; ul.appendChild(li); };
    for (const [line, what] of m.err) item(m.f + ':' + line + ': ' + what);
    if (m.more) item('and ' + m.more + ' more');
    el.appendChild(box);
  }
  return el;
}

/**
 * Opens the connection of row `id`: its section in place of the table, its first graphs
 * drawn at once.
 * @returns {Promise<void>}
 */
async function openConnection(id) {
  const row = page.rows[id];
  if (!row) return;
  const t0 = performance.now();
  const data = (await loadUnit(row.u)).find((c) => c.i === id);
  if (!data) throw new Error('no data of connection ' + row.label);
  // another connection asked for while this one loaded, or this one open already
  if ((page.want >= 0 && page.want !== id) || page.open === id) return;
  closeConnection();
  page.open = id;
  const view = document.getElementById('connview');
  view.appendChild(/** @type {HTMLTemplateElement} */ (document.getElementById('tpl-conn')).content.cloneNode(true));
  const part = (sel) => view.querySelector(sel);
  part('.clabel').textContent = row.label;
  part('.hosts').textContent = row.a !== null || row.b !== null ? (row.a || '') + ' \u21c4 ' + (row.b || '') : '';
  part('.prev').addEventListener('click', () => step(-1));
  part('.next').addEventListener('click', () => step(1));
  part('.totable').addEventListener('click', () => showTable());
  const report = part('details.report');
  if (data.rep) {
    const first = data.rep.split('\n')[0];
    const sum = report.querySelector('summary');
    if (/^\d+:/.test(first)) {
      const code = document.createElement('code');
      code.textContent = first;
      sum.append(': ', code);
    }
    report.querySelector('pre').textContent = data.rep;
  } else {
    report.hidden = true;
  }
  part('.nographs').hidden = data.g.length > 0;
  const link = part('input.link-x');
  link.parentElement.hidden = data.g.length < 2;
  const grp = { graphs: [], link };
  const box = part('.graphs');
  data.g.forEach((m, i) => {
    const el = graphElement(m, i);
    box.appendChild(el);
    const g = new Graph(i, m, el, grp);
    grp.graphs.push(g);
    graphs.push(g);
    attach(g);
    el.querySelector('button.fit').addEventListener('click', () => toggleFit(g));
    el.querySelector('button.full').addEventListener('click', () => setFull(g, !g.full));
  });
  link.addEventListener('change', () => {
    if (!link.checked || !grp.graphs.length) return;
    // line the others up with the first time graph
    const first = grp.graphs.find((o) => o.meta.xt === 'timeval');
    if (first) setView(first, Object.assign({}, first.view), false, true);
  });
  document.getElementById('tableview').hidden = true;
  view.hidden = false;
  document.body.classList.add('opened');
  window.scrollTo(0, 0);
  // Every plot has the same size: one measurement, no canvas touched before it is drawn.
  const first = graphs[0];
  const cw = first ? Math.max(200, first.plotEl.clientWidth) : 0, ch = first ? Math.max(150, first.plotEl.clientHeight) : 0;
  for (const g of graphs) { setPlotArea(g, cw, ch); g.view = homeOf(g); }
  // the first graphs in the window now, the others as they come near it
  for (const g of graphs) {
    if (g.el.getBoundingClientRect().top > window.innerHeight) break;
    g.visible = true;
    draw(g);
  }
  observer = new IntersectionObserver((entries) => {
    for (const e of entries) {
      const g = graphs.find((o) => o.el === e.target);
      if (!g) continue;
      g.visible = e.isIntersecting;
      if (g.visible && (!g.el.dataset.drawn || g.stale)) { g.stale = false; schedule(g); }
    }
  }, { rootMargin: '300px 0px' });
  for (const g of graphs) observer.observe(g.el);
  if (first) first.el.focus({ preventScroll: true });
  const p = tv.order.indexOf(id);
  if (p >= 0) tv.sel = p;
  timings.open.push(performance.now() - t0);
  document.body.dataset.open = row.label;
}

/** Closes the open connection: its elements gone, its graphs and their items let go. */
function closeConnection() {
  if (observer) { observer.disconnect(); observer = null; }
  for (const g of graphs) pending.delete(g);
  graphs.length = 0;
  page.open = -1;
  document.getElementById('connview').textContent = '';
  delete document.body.dataset.open;
}

/** The table again, the connection that was open chosen in it. */
function showTable() {
  if (location.hash && location.hash !== '#') location.hash = '';
  else route();
}

/** Opens a row's connection, through the URL's fragment (so that the browser's back returns). */
function openRow(id) {
  const row = page.rows[id];
  if (!row) return;
  page.want = id;
  const h = '#c=' + encodeURIComponent(row.label);
  if (location.hash === h) route();
  else location.hash = h;
}

/** Opens the next (1) or previous (-1) connection of the table's order, from the open one. */
function step(d) {
  if (!tv.order.length) return;
  // from the connection asked for last, which may still be loading
  // (from the table: the one after or before the chosen row, or the first)
  const from = page.want >= 0 ? page.want : page.open >= 0 ? page.open : tv.sel >= 0 ? tv.order[tv.sel] : -1;
  const at = tv.order.indexOf(from);
  const p = at < 0 ? 0 : Math.max(0, Math.min(tv.order.length - 1, at + d));
  if (tv.order[p] !== page.open) openRow(tv.order[p]);
}

/** A graph in the whole window, or back in its place. */
function setFull(g, on) {
  g.el.classList.toggle('full', on);
  g.full = on;
  g.el.querySelector('button.full').textContent = on ? 'back' : 'full window';
  if (on) g.el.focus({ preventScroll: true });
  g.visible = true;
  schedule(g);
}

/** The whole range of a graph, or fitted to its data again. */
function toggleFit(g) {
  if (!g.fit) return;
  g.fitted = !g.fitted;
  g.home = g.fitted ? g.fit : g.whole;
  g.stack.length = 0;
  g.view = homeOf(g);
  fitButton(g);
  schedule(g);
}
