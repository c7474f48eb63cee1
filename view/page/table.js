// The table of connections, its pure parts: rows as plain objects (one per connection, from
// the writer's table), the columns they have, the texts of cells, sorting, and the filter's
// small language. tableview.js puts it on the page.

/**
 * A column of the table: the row's field, its heading, whether it holds numbers and how
 * many decimals they get, its width in pixels.
 * @typedef {{key: string, title: string, num: boolean, dec: number, width: number, tip: string}} Column
 */

/** @type {Column[]} every column a table may have, in the order shown */
const COLUMNS = [
  ['num', '#', 1, 0, 54, 'the connection\'s number in the report'],
  ['label', 'connection', 0, 0, 110, 'its host letters (and its directory), as in its files\' names'],
  ['a', 'host a', 0, 0, 190, 'the first host (address:port)'],
  ['b', 'host b', 0, 0, 190, 'the second host (address:port)'],
  ['pkts_ab', 'pkts a→b', 1, 0, 80, 'packets from a to b'],
  ['pkts_ba', 'pkts b→a', 1, 0, 80, 'packets from b to a'],
  ['bytes_ab', 'bytes a→b', 1, 0, 96, 'unique bytes sent from a to b'],
  ['bytes_ba', 'bytes b→a', 1, 0, 96, 'unique bytes sent from b to a'],
  ['rexmt_ab', 'rexmt a→b', 1, 0, 84, 'retransmitted data packets from a to b'],
  ['rexmt_ba', 'rexmt b→a', 1, 0, 84, 'retransmitted data packets from b to a'],
  ['ooo_ab', 'ooo a→b', 1, 0, 74, 'out-of-order packets from a to b'],
  ['ooo_ba', 'ooo b→a', 1, 0, 74, 'out-of-order packets from b to a'],
  ['rtt_min', 'RTT min ms', 1, 3, 88, 'the smallest RTT sample (exact with --records)'],
  ['rtt_avg', 'RTT avg ms', 1, 1, 88, 'the average of the RTT samples of both directions'],
  ['rtt_max', 'RTT max ms', 1, 1, 88, 'the largest RTT sample'],
  ['tput_ab', 'tput a→b B/s', 1, 0, 104, 'throughput from a to b, unique bytes per second'],
  ['tput_ba', 'tput b→a B/s', 1, 0, 104, 'throughput from b to a, unique bytes per second'],
  ['dur', 'duration s', 1, 3, 88, 'from the first packet to the last'],
  ['state', 'state', 0, 0, 110, 'complete (SYNs and FINs both ways), partial, reset'],
  ['verdict', 'verdict', 0, 0, 190, 'what limits the data direction (segscope -L): receiver window, application, congestion …'],
  ['timeouts_ab', 'timeouts a→b', 1, 0, 92, 'segments from a to b resent after a timer (segscope -L)'],
  ['timeouts_ba', 'timeouts b→a', 1, 0, 92, 'segments from b to a resent after a timer (segscope -L)'],
  ['unneeded_ab', 'unneeded a→b', 1, 0, 96, 'resends from a to b that were not needed (segscope -L)'],
  ['unneeded_ba', 'unneeded b→a', 1, 0, 96, 'resends from b to a that were not needed (segscope -L)'],
  ['ip_version', 'IP', 1, 0, 40, 'the IP version (--records)'],
  ['community_id', 'community ID', 0, 0, 250, 'the Community ID of the flow, to join Zeek, Suricata or Arkime logs (--records)'],
  ['graphs', 'graphs', 1, 0, 60, 'its graph files'],
  ['items', 'items', 1, 0, 80, 'items drawn in its graphs'],
  ['errors', 'errors', 1, 0, 60, 'lines of its graph files not read'],
  ['unfinished', 'unfinished', 1, 0, 78, 'graph files without their final "go"'],
].map(([key, title, num, dec, width, tip]) => ({ key, title, num: num === 1, dec, width, tip }));

/**
 * The rows of the writer's table ({keys, rows}: each row an array in the order of keys) as
 * plain objects, each with its place `id`; a field the writer does not know is null.
 * @returns {Object[]}
 */
function tableRows(table) {
  const keys = table.keys || [];
  return (table.rows || []).map((r, id) => {
    const o = { id };
    for (const c of COLUMNS) o[c.key] = null;
    keys.forEach((k, i) => { o[k] = r[i] === undefined ? null : r[i]; });
    return o;
  });
}

/**
 * The columns the rows have: those with a value in some row (the counts of errors and
 * unfinished files only when some row has one).
 * @returns {Column[]}
 */
function columnsFor(rows) {
  return COLUMNS.filter((c) => rows.some((r) => r[c.key] !== null && r[c.key] !== undefined &&
    !((c.key === 'errors' || c.key === 'unfinished') && r[c.key] === 0)));
}

/** The text of a cell. */
function cellText(c, row) {
  const v = row[c.key];
  if (v === null || v === undefined) return '';
  return c.num ? (c.dec ? Number(v).toFixed(c.dec) : String(v)) : String(v);
}

/**
 * An endpoint as the reports print it, "10.0.0.1:80", "[2001:db8::1]:443" or "host.name:http",
 * split into its host and its port (a number, or null for a service name or none).
 * @returns {{host: string, port: number|null}}
 */
function splitEndpoint(text) {
  const s = String(text || '');
  let host = s, port = '';
  const m = /^\[([^\]]*)\]:(.*)$/.exec(s);
  if (m) { host = m[1]; port = m[2]; } else {
    const c = s.lastIndexOf(':');
    if (c >= 0 && s.indexOf(':') === c) { host = s.slice(0, c); port = s.slice(c + 1); }
  }
  return { host, port: /^\d+$/.test(port) ? Number(port) : null };
}

/** The eight groups of an IPv6 address, each as four hex digits; null for none. */
function ipv6Groups(h) {
  if (!/^[0-9a-fA-F:.]+$/.test(h) || h.indexOf(':') < 0) return null;
  let tail = [];
  const v4 = /(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(h);
  if (v4) {  // "::ffff:1.2.3.4"
    const b = v4.slice(1).map(Number);
    tail = [((b[0] << 8) | b[1]).toString(16), ((b[2] << 8) | b[3]).toString(16)];
    h = h.slice(0, v4.index) + '0';
  }
  const halves = h.split('::');
  if (halves.length > 2) return null;
  const part = (x) => (x ? x.split(':') : []);
  const head = part(halves[0]), rest = halves.length === 2 ? part(halves[1]) : [];
  if (v4) { if (rest.length) rest.pop(); else head.pop(); }
  const fill = 8 - head.length - rest.length - tail.length;
  if (fill < 0 || (halves.length === 1 && fill !== 0)) return null;
  const all = [...head, ...Array(fill).fill('0'), ...rest, ...tail];
  return all.every((g) => /^[0-9a-fA-F]{1,4}$/.test(g)) ? all.map((g) => g.toLowerCase().padStart(4, '0')) : null;
}

/**
 * A key that sorts endpoints as a person expects: IPv4 addresses by their numbers, then IPv6
 * addresses by theirs, then names; each by its port next.
 */
function endpointKey(text) {
  const { host, port } = splitEndpoint(text);
  const p = String(port === null ? 99999 : port).padStart(5, '0');
  const v4 = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(host);
  if (v4) return '4 ' + v4.slice(1).map((x) => x.padStart(3, '0')).join('.') + ' ' + p;
  const v6 = ipv6Groups(host);
  if (v6) return '6 ' + v6.join(':') + ' ' + p;
  return '9 ' + host.toLowerCase() + ' ' + p;
}

/**
 * The order of the rows sorted by a column: numbers by value, endpoints as endpointKey says,
 * other texts by their letters; rows without a value last both ways; equal ones as they were.
 * @param {Object[]} rows
 * @param {number[]} ids  the rows to sort (their ids)
 * @param {string} key
 * @param {number} dir  1 ascending, -1 descending
 * @returns {number[]}
 */
function sortIds(rows, ids, key, dir) {
  const col = COLUMNS.find((c) => c.key === key);
  const num = col ? col.num : false;
  const n = rows.length;
  let vals;
  if (num) {
    vals = new Float64Array(n);
    for (let i = 0; i < n; i++) { const v = rows[i][key]; vals[i] = v === null || v === undefined ? NaN : v; }
  } else {
    vals = new Array(n);
    const ep = key === 'a' || key === 'b';
    for (let i = 0; i < n; i++) {
      const v = rows[i][key];
      vals[i] = v === null || v === undefined ? null : ep ? endpointKey(v) : String(v).toLowerCase();
    }
  }
  const out = Array.from(ids);
  out.sort((x, y) => {
    const a = vals[x], b = vals[y];
    const am = num ? Number.isNaN(a) : a === null, bm = num ? Number.isNaN(b) : b === null;
    if (am || bm) return am === bm ? x - y : am ? 1 : -1;
    if (a < b) return -dir;
    if (a > b) return dir;
    return x - y;
  });
  return out;
}

// ---- the filter ----------------------------------------------------------------------------

/** Names a comparison may use beyond the columns' keys, and what they stand for. */
const FILTER_NAMES = {
  conn: (r) => r.label,
  host: (r) => [r.a, r.b],
  port: (r) => [splitEndpoint(r.a).port, splitEndpoint(r.b).port],
  aport: (r) => splitEndpoint(r.a).port,
  bport: (r) => splitEndpoint(r.b).port,
  pkts: (r) => sum(r.pkts_ab, r.pkts_ba),
  bytes: (r) => sum(r.bytes_ab, r.bytes_ba),
  rexmt: (r) => sum(r.rexmt_ab, r.rexmt_ba),
  ooo: (r) => sum(r.ooo_ab, r.ooo_ba),
  tput: (r) => sum(r.tput_ab, r.tput_ba),
  rtt: (r) => r.rtt_avg,
  timeouts: (r) => sum(r.timeouts_ab, r.timeouts_ba),
  unneeded: (r) => sum(r.unneeded_ab, r.unneeded_ba),
  verdict_ab: (r) => r.verdict_ab,
  verdict_ba: (r) => r.verdict_ba,
  ip: (r) => r.ip_version,
  cid: (r) => r.community_id,
};
function sum(a, b) { return a === null && b === null ? null : (a || 0) + (b || 0); }

const FILTER_OPS = ['<=', '>=', '!=', '!~', '==', '=', '<', '>', '~'];

/**
 * The tokens of a filter: "(", ")", operators, "and", "or", "not" (also "&&", "||", "!"),
 * quoted texts and words (runs of anything else but blanks).
 * @returns {{t: string, v: string}[]}  t: 'op', 'word', 'text', '(', ')', 'and', 'or', 'not'
 */
function filterTokens(s) {
  const out = [];
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (/\s/.test(c)) { i++; continue; }
    if (c === '(' || c === ')') { out.push({ t: c, v: c }); i++; continue; }
    if (s.startsWith('&&', i)) { out.push({ t: 'and', v: '&&' }); i += 2; continue; }
    if (s.startsWith('||', i)) { out.push({ t: 'or', v: '||' }); i += 2; continue; }
    const op = FILTER_OPS.find((o) => s.startsWith(o, i));
    if (op) { out.push({ t: 'op', v: op }); i += op.length; continue; }
    if (c === '!') { out.push({ t: 'not', v: '!' }); i++; continue; }
    if (c === '"') {
      const end = s.indexOf('"', i + 1);
      if (end < 0) throw new Error('a quote without its end');
      out.push({ t: 'text', v: s.slice(i + 1, end) });
      i = end + 1;
      continue;
    }
    let j = i;
    while (j < s.length && !/[\s()"<>=!~]/.test(s[j]) && !s.startsWith('&&', j) && !s.startsWith('||', j)) j++;
    const w = s.slice(i, j);
    const lw = w.toLowerCase();
    out.push(lw === 'and' || lw === 'or' || lw === 'not' ? { t: lw, v: w } : { t: 'word', v: w });
    i = j;
  }
  return out;
}

/** A number of a filter: digits with an optional fraction, and k, M or G for 10^3, 10^6, 10^9. */
function filterNumber(w) {
  const m = /^(-?\d+(?:\.\d*)?|-?\.\d+)([kKMG]?)$/.exec(w);
  if (!m) return null;
  return Number(m[1]) * ({ '': 1, k: 1e3, K: 1e3, M: 1e6, G: 1e9 })[m[2]];
}

/** What a comparison's name stands for in a row: a function of the row, or null. */
function filterField(name) {
  const n = name.toLowerCase();
  if (Object.prototype.hasOwnProperty.call(FILTER_NAMES, n)) return FILTER_NAMES[n];
  const col = COLUMNS.find((c) => c.key === n);
  return col ? (r) => r[col.key] : null;
}

/**
 * A filter's text as a test of rows. The language:
 *   filter  = either { ("or" | "||") either }
 *   either  = unary { ["and" | "&&"] unary }          (terms side by side: and)
 *   unary   = ("not" | "!") unary | "(" filter ")" | NAME OP VALUE | WORD
 *   OP      = "=" "==" "!=" "<" "<=" ">" ">=" "~" (contains) "!~" (does not contain)
 * A WORD (or a "quoted text") matches a row whose connection, hosts, state or Community ID
 * contain it, in any case. NAME is a column's key or conn, host, port, aport, bport, pkts,
 * bytes, rexmt, ooo, tput, timeouts, unneeded (both directions added), rtt, verdict_ab,
 * verdict_ba (each direction's verdict; verdict is the data direction's), ip, cid; a VALUE
 * is a number (k, M, G: 10^3, 10^6, 10^9) or a text (compared in any case). A row without
 * the value never matches a comparison. Throws an Error that says what is wrong.
 * @returns {(row: Object) => boolean}
 */
function parseFilter(text) {
  const toks = filterTokens(String(text));
  let pos = 0;
  const peek = () => toks[pos];
  function filter() {
    let f = either();
    while (peek() && peek().t === 'or') {
      pos++;
      const a = f, b = either();
      f = (r) => a(r) || b(r);
    }
    return f;
  }
  function either() {
    let f = unary();
    for (;;) {
      const t = peek();
      if (!t || t.t === 'or' || t.t === ')') return f;
      if (t.t === 'and') pos++;
      const a = f, b = unary();
      f = (r) => a(r) && b(r);
    }
  }
  function unary() {
    const t = toks[pos++];
    if (!t) throw new Error('the filter ends too early');
    if (t.t === 'not') { const a = unary(); return (r) => !a(r); }
    if (t.t === '(') {
      const f = filter();
      if (!peek() || peek().t !== ')') throw new Error('a "(" without its ")"');
      pos++;
      return f;
    }
    if (t.t === ')') throw new Error('a ")" without its "("');
    if (t.t === 'op') throw new Error('"' + t.v + '" needs a name before it');
    if (t.t === 'word' && peek() && peek().t === 'op') return comparison(t.v, toks[pos++].v);
    if (t.t !== 'word' && t.t !== 'text') throw new Error('"' + t.v + '" needs something to join');
    const w = t.v.toLowerCase();
    return (r) => [r.label, r.a, r.b, r.state, r.community_id].some((v) => v !== null && v !== undefined && String(v).toLowerCase().includes(w));
  }
  function comparison(name, op) {
    const field = filterField(name);
    if (!field) throw new Error('no column "' + name + '" (names: ' + COLUMNS.map((c) => c.key).concat(Object.keys(FILTER_NAMES)).join(' ') + ')');
    const t = toks[pos++];
    if (!t || (t.t !== 'word' && t.t !== 'text')) throw new Error('"' + name + ' ' + op + '" needs a value');
    const n = t.t === 'word' ? filterNumber(t.v) : null, w = t.v.toLowerCase();
    const one = (v) => {
      if (v === null || v === undefined) return false;
      if (op === '~' || op === '!~') return String(v).toLowerCase().includes(w) === (op === '~');
      const x = typeof v === 'number' && n !== null ? v : String(v).toLowerCase();
      const y = typeof v === 'number' && n !== null ? n : w;
      if (typeof v === 'number' && n === null && op !== '=' && op !== '==' && op !== '!=') return false;
      switch (op) {
        case '=': case '==': return x === y;
        case '!=': return x !== y;
        case '<': return x < y;
        case '<=': return x <= y;
        case '>': return x > y;
        default: return x >= y;
      }
    };
    return (r) => {
      const v = field(r);
      return Array.isArray(v) ? v.some(one) : one(v);
    };
  }
  if (!toks.length) return () => true;
  const f = filter();
  if (pos < toks.length) throw new Error(toks[pos].t === ')' ? 'a ")" without its "("' : '"' + toks[pos].v + '" has nothing before it to join');
  return f;
}
