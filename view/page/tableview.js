// The table on the page: its headings, the rows near its view only (virtual scrolling: a
// table of 10^5 rows has some sixty row elements at any time), sorting by a heading's click,
// the filter box, and the chosen row with its keys. The rows and their order are table.js's.

const tv = {
  /** @type {Object[]} */
  rows: [],
  /** @type {Column[]} */
  cols: [],
  /** @type {number[]} the ids of the rows shown, in the order shown */
  order: [],
  sortKey: '',
  sortDir: 1,
  /** @type {(row: Object) => boolean} */
  test: () => true,
  /** the chosen row's place in order, or -1 */
  sel: -1,
  rowH: 22,
  first: -1,
  last: -1,
  /** @type {HTMLElement|null} */
  wrap: null,
  /** @type {HTMLElement|null} */
  body: null,
  /** @type {HTMLTableRowElement[]} row elements, reused as the view scrolls */
  pool: [],
  frame: 0,
};

// Rows drawn beyond the view on each side.
const TABLE_SLACK = 12;

/** The table's headings and columns for these rows. */
function setupTable(rows) {
  tv.rows = rows;
  tv.cols = columnsFor(rows);
  tv.wrap = document.getElementById('tablewrap');
  tv.body = tv.wrap.querySelector('tbody');
  const colgroup = tv.wrap.querySelector('colgroup'), head = tv.wrap.querySelector('thead tr');
  for (const c of tv.cols) {
    const col = document.createElement('col');
    col.style.width = c.width + 'px';
    colgroup.appendChild(col);
    const th = document.createElement('th');
    th.textContent = c.title;
    th.title = c.tip + ' (click: sort)';
    th.dataset.key = c.key;
    if (c.num) th.className = 'num';
    // numbers largest first (the most retransmissions), but the report's numbers and texts
    // from the first
    th.addEventListener('click', () => sortTable(c.key, tv.sortKey === c.key ? -tv.sortDir : c.num && c.key !== 'num' ? -1 : 1));
    head.appendChild(th);
  }
  tv.wrap.addEventListener('scroll', () => { if (!tv.frame) tv.frame = requestAnimationFrame(() => { tv.frame = 0; renderRows(false); }); });
  tv.body.addEventListener('click', (e) => {
    const tr = e.target.closest('tr');
    if (tr && tr.dataset.id !== undefined && tr.dataset.id !== '') openRow(Number(tr.dataset.id));
  });
  const box = document.getElementById('filter');
  box.addEventListener('input', () => filterTable(box.value));
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); if (tv.order.length) openRow(tv.order[Math.max(0, tv.sel)]); }
    else if (e.key === 'ArrowDown') { e.preventDefault(); box.blur(); tv.wrap.focus(); choose(Math.max(0, tv.sel)); }
    else if (e.key === 'Escape') box.blur();
  });
  applyTable();
}

/** Sorts the table by a column (1 ascending, -1 descending). */
function sortTable(key, dir) {
  tv.sortKey = key;
  tv.sortDir = dir;
  for (const th of tv.wrap.querySelectorAll('th')) {
    if (th.dataset.key === key) th.setAttribute('aria-sort', dir > 0 ? 'ascending' : 'descending');
    else th.removeAttribute('aria-sort');
  }
  applyTable();
}

/** Filters the table by a filter's text; a text that is no filter is shown as such. */
function filterTable(text) {
  const box = document.getElementById('filter'), err = document.getElementById('filter-error');
  try {
    tv.test = parseFilter(text);
    box.classList.remove('bad');
    err.textContent = '';
  } catch (e) {
    box.classList.add('bad');
    err.textContent = e.message;
    return;
  }
  applyTable();
}

/** The rows shown, filtered then sorted, and the time it took. */
function applyTable() {
  const t0 = performance.now();
  const chosen = tv.sel >= 0 ? tv.order[tv.sel] : -1;
  let ids = [];
  for (const r of tv.rows) if (tv.test(r)) ids.push(r.id);
  if (tv.sortKey) ids = sortIds(tv.rows, ids, tv.sortKey, tv.sortDir);
  tv.order = ids;
  tv.sel = chosen >= 0 ? ids.indexOf(chosen) : -1;
  tv.wrap.scrollTop = 0;  // the first rows of the new order
  const all = tv.rows.length;
  document.getElementById('count').textContent = (ids.length === all ? '' : ids.length + ' of ') + all +
    ' connection' + (all === 1 ? '' : 's');
  renderRows(true);
  timings.table.push(performance.now() - t0);
}

/** The rows near the table's view, in the row elements of the pool. */
function renderRows(force) {
  const wrap = tv.wrap, n = tv.order.length;
  const head = wrap.querySelector('thead').offsetHeight || tv.rowH;
  const top = Math.max(0, wrap.scrollTop - head);
  const first = Math.max(0, Math.floor(top / tv.rowH) - TABLE_SLACK);
  const last = Math.min(n, Math.ceil((top + wrap.clientHeight) / tv.rowH) + TABLE_SLACK);
  if (!force && first === tv.first && last === tv.last) return;
  tv.first = first;
  tv.last = last;
  const body = tv.body, cols = tv.cols;
  while (tv.pool.length < last - first) {
    const tr = document.createElement('tr');
    for (const c of cols) {
      const td = document.createElement('td');
      if (c.num) td.className = 'num';
      tr.appendChild(td);
    }
    tv.pool.push(tr);
  }
  const frag = document.createDocumentFragment();
  frag.appendChild(padRow(first * tv.rowH));
  for (let p = first; p < last; p++) {
    const tr = tv.pool[p - first], row = tv.rows[tv.order[p]];
    tr.dataset.id = String(row.id);
    tr.className = p === tv.sel ? 'sel' : '';
    for (let c = 0; c < cols.length; c++) {
      const td = tr.children[c];
      td.textContent = cellText(cols[c], row);
      if (cols[c].key === 'errors' || cols[c].key === 'unfinished') td.classList.toggle('bad', row[cols[c].key] > 0);
    }
    frag.appendChild(tr);
  }
  frag.appendChild(padRow((n - last) * tv.rowH));
  body.textContent = '';
  body.appendChild(frag);
  // the rows' height as laid out (the style sheet's 22 pixels, unless a font says otherwise)
  if (last > first) {
    const h = tv.pool[0].offsetHeight;
    if (h > 0 && h !== tv.rowH) { tv.rowH = h; renderRows(true); }
  }
}

function padRow(h) {
  const tr = document.createElement('tr'), td = document.createElement('td');
  tr.className = 'pad';
  td.colSpan = Math.max(1, tv.cols.length);
  td.style.height = h + 'px';
  tr.appendChild(td);
  return tr;
}

/** Chooses the row at place p of the order and scrolls it into the view. */
function choose(p) {
  if (!tv.order.length) return;
  tv.sel = Math.max(0, Math.min(tv.order.length - 1, p));
  const head = tv.wrap.querySelector('thead').offsetHeight || tv.rowH;
  const y = tv.sel * tv.rowH, view = tv.wrap.clientHeight - head;
  if (y < tv.wrap.scrollTop) tv.wrap.scrollTop = y;
  else if (y + tv.rowH > tv.wrap.scrollTop + view) tv.wrap.scrollTop = y + tv.rowH - view;
  renderRows(true);
}

/** The table's height: the window's below where it begins. */
function fitTable() {
  if (!tv.wrap || tv.wrap.offsetParent === null) return;
  const top = tv.wrap.getBoundingClientRect().top;
  tv.wrap.style.height = Math.max(120, window.innerHeight - top - 6) + 'px';
  renderRows(true);
}

/** What a key does in the table's view; false for a key it leaves alone. */
function tableKey(key) {
  switch (key) {
    case 'ArrowDown': case 'j': choose(tv.sel + 1); return true;
    case 'ArrowUp': case 'k': choose(tv.sel - 1); return true;
    case 'PageDown': case 'PageUp': {
      const n = Math.max(1, Math.floor(tv.wrap.clientHeight / tv.rowH) - 2);
      choose(tv.sel + (key === 'PageDown' ? n : -n));
      return true;
    }
    case 'Home': choose(0); return true;
    case 'End': choose(tv.order.length - 1); return true;
    case 'Enter': if (tv.sel >= 0) openRow(tv.order[tv.sel]); return true;
    default: return false;
  }
}
