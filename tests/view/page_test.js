// The page script's pure parts under node's test runner (ctest View.Script): the shared cases
// of tests/data/graph_contract.txt that the C++ passes too (contract_test.cpp), then the
// decoding, numbering, views, ticks, texts and legends the page draws with.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const lib = require('./page_lib.js');

const casesFile = path.join(__dirname, '..', 'data', 'graph_contract.txt');
function cases(kind) {
  const r = fs.readFileSync(casesFile, 'utf8').split('\n')
    .filter((l) => l && l[0] !== '#').map((l) => l.split('\t')).filter((f) => f[0] === kind).map((f) => f.slice(1));
  assert.ok(r.length, 'no ' + kind + ' cases');
  return r;
}
// C++'s shortest form ("1e+06", "1e-07") and JavaScript's ("1000000", "1e-7") read alike:
// compare the numbers, and their text only where both write the same form.
const same = (text, v) => Number(text) === v || (Number.isNaN(v) && text === 'nan');

test('titles and file names follow the contract the C++ writes by', () => {
  const { GRAPH_KINDS, TITLE_SEPARATOR } = lib;
  for (const [key, from, to, title] of cases('title')) {
    const k = GRAPH_KINDS.find((g) => g.key === key);
    assert.strictEqual(from + TITLE_SEPARATOR + to + ' (' + k.titleTail + ')', title);
  }
  for (const [from, to, key, name] of cases('name')) {
    const k = GRAPH_KINDS.find((g) => g.key === key);
    assert.strictEqual(from + '2' + to + k.suffix, name);
    assert.strictEqual(k.suffix, '_' + key + '.xpl');
  }
});

function axisMeta(text) {
  const [t, o, s] = text.split(' ');
  return t === 'd' ? { i: 0, u: 0, o: 0, s: 1 } : { i: 1, u: t === 'u' ? 1 : 0, o: Number(o), s: Number(s) };
}

test('item streams decode to the items the C++ wrote', () => {
  for (const [name, , xa, ya, itemsText, stream] of cases('stream')) {
    const items = itemsText.split(';').map((t) => t.split(' '));
    const m = { f: name, n: items.length, x: axisMeta(xa), y: axisMeta(ya) };
    const d = lib.decodeItems(stream, m);
    const origin = (a) => (a.i ? a.o : 0);
    items.forEach(([kind, colour, x1, y1, x2, y2, text], i) => {
      const at = name + ' item ' + i;
      assert.strictEqual(lib.KIND[d.kind[i]], kind, at);
      assert.strictEqual(lib.COLOUR_NAMES[d.col[i]], colour, at);
      assert.ok(same(x1, d.X1[i] + origin(m.x)), at + ' x1 ' + x1 + ' ' + (d.X1[i] + origin(m.x)));
      assert.ok(same(y1, d.Y1[i] + origin(m.y)), at + ' y1');
      assert.ok(same(y2, d.Y2[i] + origin(m.y)), at + ' y2');
      if (text === '-') assert.ok(same(x2, d.X2[i] + origin(m.x)), at + ' x2');
      else {
        assert.strictEqual(d.textIndex.get(i), Number(text), at + ' text');
        assert.strictEqual(d.X2[i], d.X1[i], at + ' a text is at one point');
      }
    });
    const used = new Set(items.filter((it) => it[0] !== 'invisible').map((it) => lib.COLOUR_NAMES.indexOf(it[1])));
    assert.strictEqual(d.usedColours, [...used].reduce((b, c) => b | (1 << c), 0), name);
  }
});

test('streams that no writer writes are refused, naming the file', () => {
  const m = { f: 'x.xpl', n: 1, x: { i: 1, s: 1 }, y: { i: 1, s: 1 } };
  for (const [s, why] of [['A', 'data ends early'], ['A?>', 'bad data'], ['^H', 'bad colour'], ['V??', 'bad item']]) {
    assert.throws(() => lib.decodeItems(s, m), new RegExp('^Error: x.xpl: ' + why + '$'), s);
  }
});

test('ticks, labels, times and ranges as the SVG has them', () => {
  for (const [lo, hi, want, minStep, values, labels] of cases('ticks')) {
    const r = lib.niceTicks(Number(lo), Number(hi), Number(want), Number(minStep));
    const at = [lo, hi, want, minStep].join(' ');
    if (values === '-') { assert.deepStrictEqual(r.ticks, [], at); continue; }
    assert.deepStrictEqual(r.ticks, values.split(' ').map(Number), at);
    assert.deepStrictEqual(r.ticks.map((v) => lib.fmtNum(v, r.decimals)), labels.split(' '), at);
  }
  for (const [v, decimals, text] of cases('label')) assert.strictEqual(lib.fmtNum(Number(v), Number(decimals)), text, v);
  for (const [us, text] of cases('utc')) assert.strictEqual(lib.utc(Number(us)), text, us);
  for (const [lo, hi, plo, phi] of cases('pad')) assert.deepStrictEqual(lib.padded(Number(lo), Number(hi)), [Number(plo), Number(phi)], lo + ' ' + hi);
});

const seqMeta = { f: 'a2b_tsg.xpl', xl: 'time', yl: 'sequence number', xu: '', yu: '', xt: 'timeval', yt: 'unsigned',
  k: 'tsg', n: 4, ar: 0, x: { i: 1, u: 0, o: 1797936491675300, s: 100, lo: 0, hi: 0 },
  y: { i: 1, u: 1, o: 4294967000, s: 1, lo: 4294967000, hi: 4294968000 }, tx: [] };

test('absolute numbering: each value as in the file, relative to the first', () => {
  const rel = Float64Array.from([0, 295, 296, 1000]);  // across the end of the 32-bit space
  assert.deepStrictEqual(Array.from(lib.absArray(rel, 4294967000)), [0, 295, -4294967000, -4294966296]);
});

test('bounding boxes of runs of items', () => {
  const n = lib.CHUNK + 2, K = new Uint8Array(n).fill(lib.DOT), X = new Float64Array(n), Y = new Float64Array(n);
  for (let i = 0; i < n; i++) { X[i] = i; Y[i] = i ? -i : 0; }
  K[n - 1] = lib.LINE;
  const X2 = Float64Array.from(X), Y2 = Float64Array.from(Y);
  X2[n - 1] = 5000;
  const { bb, bounds } = lib.chunkBounds(K, X, Y, X2, Y2);
  assert.deepStrictEqual(Array.from(bb), [0, lib.CHUNK - 1, -(lib.CHUNK - 1), 0, lib.CHUNK, 5000, -(n - 1), -lib.CHUNK]);
  assert.deepStrictEqual(bounds, { x0: 0, x1: 5000, y0: -(n - 1), y1: 0 });
  assert.deepStrictEqual(lib.chunkBounds(new Uint8Array(0), X, Y, X, Y).bounds, { x0: 0, x1: 1, y0: 0, y1: 1 });
});

test('the whole graph: padded, widened to its aspect ratio, the writer\'s ranges before decoding', () => {
  const v = lib.homeView({ x0: 0, x1: 100, y0: 0, y1: 100 }, 0, 400, 200);
  assert.deepStrictEqual(v, { x0: -3, x1: 103, y0: -3, y1: 103 });
  const square = lib.homeView({ x0: 0, x1: 100, y0: 0, y1: 100 }, 1, 400, 200);  // 1 unit a pixel both ways
  assert.ok(Math.abs((square.x1 - square.x0) / 400 - (square.y1 - square.y0) / 200) < 1e-12);
  assert.deepStrictEqual(lib.metaBounds(seqMeta), { x0: -1797936491675300, x1: -1797936491675300, y0: 0, y1: 1000 });
});

test('views zoomed about a point stay ones the drawing can step through', () => {
  const v = { x0: 0, x1: 10, y0: 0, y1: 10 };
  assert.deepStrictEqual(lib.zoomView(v, 0.5, 0.5, 0.5, 'xy'), { x0: 2.5, x1: 7.5, y0: 2.5, y1: 7.5 });
  assert.deepStrictEqual(lib.zoomView(v, 0, 1, 2, 'x'), { x0: 0, x1: 20, y0: 0, y1: 10 });
  assert.strictEqual(lib.zoomView(v, 0.5, 0.5, 1e-20, 'xy'), undefined);
  assert.strictEqual(lib.zoomView({ x0: -1e300, x1: 1e300, y0: 0, y1: 1 }, 0.5, 0.5, 10, 'x'), undefined);
});

test('tick labels: seconds since the first point, relative and absolute sequence numbers', () => {
  const texts = (axis, lo, hi, want, abs) => lib.tickLabels(seqMeta, axis, lo, hi, want, abs).map((t) => t.text);
  assert.deepStrictEqual(texts('x', 0, 2e6, 2), ['0', '1', '2']);
  assert.deepStrictEqual(texts('y', -500, 1000, 3), ['-500', '0', '+500', '+1000']);
  // absolute: as in the file, across the end of the 32-bit space
  assert.deepStrictEqual(texts('y', 0, 600, 3, true), ['4294967000', '4294967200', '4294967400', '4294967600']);
  assert.deepStrictEqual(lib.axisLabels(seqMeta, false), { x: 'time (s since 10:48:11.675300 UTC)', y: 'sequence number (relative to 4294967000)' });
  assert.deepStrictEqual(lib.axisLabels(seqMeta, true).y, 'sequence number');
});

test('values in the file\'s terms, and in the readout as the axes show them with the file\'s beside', () => {
  assert.strictEqual(lib.fileValue(seqMeta, 'x', 2500), '1797936491.677800');
  assert.strictEqual(lib.fileValue(seqMeta, 'y', 296), '0');
  assert.strictEqual(lib.describeValue(seqMeta, 'x', 1500000, false), 't = 1.500000 s (10:48:13.175300 UTC)');
  // relative to the first sequence number, as the axis; the number in the file (wrapped) beside
  assert.strictEqual(lib.describeValue(seqMeta, 'y', 296, false), 'y = +296 (0)');
  assert.strictEqual(lib.describeValue(seqMeta, 'y', -5, false), 'y = -5 (4294966995)');
  // absolute numbers: the axis shows the file's numbers
  assert.strictEqual(lib.describeValue(seqMeta, 'y', 296, true), 'y = 0');
  assert.strictEqual(lib.axisValue(seqMeta, 'x', 2500, false), '0.002500 s');
  const signed = Object.assign({}, seqMeta, { yt: 'signed', y: { i: 1, u: 0, o: -7, s: 1 } });
  assert.strictEqual(lib.describeValue(signed, 'y', 10, false), 'y = 3');
  assert.strictEqual(lib.rangeText(seqMeta, 'y', 0, 296, true), '4294967000 4294967296');
});

test('the smallest tick step: one unit of an integer axis, none for doubles', () => {
  for (const [type, step] of cases('minstep')) assert.strictEqual(lib.tickMinStep(type), Number(step), type);
  // an integer axis zoomed to a few units: whole numbers only (the throughput graph's y
  // values are multiples of 484768, which no longer decides the step)
  const tput = Object.assign({}, seqMeta, { yt: 'signed', y: { i: 1, u: 0, o: 0, s: 484768 } });
  assert.deepStrictEqual(lib.tickLabels(tput, 'y', 0, 3, 10, false).map((t) => t.text), ['0', '1', '2', '3']);
  assert.deepStrictEqual(lib.tickLabels(tput, 'y', 0, 1500000, 4, false).map((t) => t.text), ['0', '500000', '1000000', '1500000']);
  assert.deepStrictEqual(lib.tickLabels(tput, 'y', 1e6, 1e6 + 40, 8, false).map((t) => t.text).slice(0, 3), ['1000000', '1000005', '1000010']);
});

test('an empty graph: no ticks, no time of day', () => {
  const empty = Object.assign({}, seqMeta, { n: 0, x: { i: 1, u: 0, o: 0, s: 1 }, y: { i: 1, u: 0, o: 0, s: 1 } });
  assert.deepStrictEqual(lib.tickLabels(empty, 'x', -1, 1, 5, false), []);
  assert.strictEqual(lib.axisLabels(empty, false).x, 'time');
  assert.strictEqual(lib.EMPTY_GRAPH_TEXT, 'no samples');
});

test('the fit to the data leaves out the window edge', () => {
  const { fitRange, DOT, LINE, INVISIBLE, FIT_LEAVES_OUT } = lib;
  const K = Uint8Array.from([DOT, LINE, LINE, INVISIBLE]), C = Uint8Array.from([0, 1, FIT_LEAVES_OUT, 0]);
  const Y1 = Float64Array.from([0, 5, 10, -50]), Y2 = Float64Array.from([0, 13, 65535, -50]);
  assert.deepStrictEqual(fitRange(K, C, Y1, Y2, FIT_LEAVES_OUT), { y0: 0, y1: 13 });
  assert.strictEqual(fitRange(K.subarray(2, 3), C.subarray(2, 3), Y1, Y2, FIT_LEAVES_OUT), null);
});

test('legends: each kind\'s meanings of the colours used, then the other colours by name', () => {
  const rtt = { k: '', yl: 'rtt (ms)' }, other = { k: '', yl: 'whatever' };
  const bit = (...c) => c.reduce((b, x) => b | (1 << x), 0);
  assert.deepStrictEqual(lib.legendEntries(rtt, bit(2, 4, 8)), [[4, 'RTT sample (ms)'], [2, 'from one sample to the next'], [8, 'pink']]);
  assert.deepStrictEqual(lib.legendEntries(other, bit(0, 3)), [[0, 'white'], [3, 'blue']]);
  for (const k of lib.GRAPH_KINDS) assert.strictEqual(lib.graphKind({ k: '', yl: k.ylabel }), k.key, k.ylabel);
  assert.strictEqual(lib.graphKind({ k: '', yl: 'Throughput' }), 'tput');
  assert.strictEqual(lib.graphKind({ k: 'rtt', yl: 'sequence number' }), 'rtt');
});

// ---- the table ----------------------------------------------------------------------------

// Rows as the writer gives them: keys, then each row's values in their order.
const tableKeys = ['label', 'num', 'a', 'b', 'pkts_ab', 'pkts_ba', 'bytes_ab', 'bytes_ba', 'rexmt_ab', 'rexmt_ba',
  'state', 'graphs', 'u'];
const someRows = lib.tableRows({ keys: tableKeys, rows: [
  ['a2b', 1, '10.0.0.1:1024', '10.0.0.2:80', 10, 7, 142, 14807, 0, 3, 'complete', 6, 0],
  ['c2d', 2, '10.0.0.10:1025', '[2001:db8::1]:443', 5, 4, 90, 0, 0, 0, 'partial', 6, 0],
  ['e2f', 3, '9.9.9.9:2000', 'h.example:http', 3, 3, null, null, 1, 0, 'reset', 0, 0],
  ['run2/a2b', 4, '[2001:db8::2]:80', '10.0.0.2:8080', 12, 12, 5000, 5000, 0, 0, 'complete reset', 6, 1],
] });

test('rows are plain objects; columns are those the rows have', () => {
  assert.deepStrictEqual(someRows[1], Object.assign(Object.fromEntries(lib.COLUMNS.map((c) => [c.key, null])), {
    id: 1, label: 'c2d', num: 2, a: '10.0.0.10:1025', b: '[2001:db8::1]:443', pkts_ab: 5, pkts_ba: 4, bytes_ab: 90,
    bytes_ba: 0, rexmt_ab: 0, rexmt_ba: 0, state: 'partial', graphs: 6, u: 0 }));
  assert.deepStrictEqual(lib.columnsFor(someRows).map((c) => c.key),
    ['num', 'label', 'a', 'b', 'pkts_ab', 'pkts_ba', 'bytes_ab', 'bytes_ba', 'rexmt_ab', 'rexmt_ba', 'state', 'graphs']);
  const rtt = lib.COLUMNS.find((c) => c.key === 'rtt_avg');
  assert.strictEqual(lib.cellText(rtt, { rtt_avg: 10.25 }), '10.3');
  assert.strictEqual(lib.cellText(rtt, { rtt_avg: null }), '');
});

test('endpoints: IPv4, IPv6 in brackets, names; sorted by address, then port', () => {
  const cases = [['10.0.0.1:80', '10.0.0.1', 80], ['[2001:db8::1]:443', '2001:db8::1', 443],
    ['h.example:http', 'h.example', null], ['[::ffff:1.2.3.4]:8', '::ffff:1.2.3.4', 8], ['plain', 'plain', null]];
  for (const [text, host, port] of cases) assert.deepStrictEqual(lib.splitEndpoint(text), { host, port }, text);
  assert.deepStrictEqual(lib.ipv6Groups('2001:db8::1'), ['2001', '0db8', '0000', '0000', '0000', '0000', '0000', '0001']);
  assert.deepStrictEqual(lib.ipv6Groups('::ffff:1.2.3.4').slice(5), ['ffff', '0102', '0304']);
  assert.strictEqual(lib.ipv6Groups('1:2:3'), null);
  const sorted = ['[2001:db8::10]:1', 'b.example:1', '10.0.0.10:1', '[2001:db8::9]:1', '9.0.0.1:80', '10.0.0.9:2', '10.0.0.9:10']
    .sort((x, y) => (lib.endpointKey(x) < lib.endpointKey(y) ? -1 : 1));
  assert.deepStrictEqual(sorted, ['9.0.0.1:80', '10.0.0.9:2', '10.0.0.9:10', '10.0.0.10:1', '[2001:db8::9]:1',
    '[2001:db8::10]:1', 'b.example:1']);
});

test('sorting: numbers by value, rows without one last both ways, ties as they were', () => {
  const ids = someRows.map((r) => r.id);
  assert.deepStrictEqual(lib.sortIds(someRows, ids, 'bytes_ba', 1), [1, 3, 0, 2]);
  assert.deepStrictEqual(lib.sortIds(someRows, ids, 'bytes_ba', -1), [0, 3, 1, 2]);
  assert.deepStrictEqual(lib.sortIds(someRows, ids, 'rexmt_ab', -1), [2, 0, 1, 3]);
  assert.deepStrictEqual(lib.sortIds(someRows, ids, 'a', 1), [2, 0, 1, 3]);
  assert.deepStrictEqual(lib.sortIds(someRows, ids, 'label', -1), [3, 2, 1, 0]);
  assert.deepStrictEqual(lib.sortIds(someRows, [3, 0], 'num', 1), [0, 3]);
  // 10^5 rows sort in well under a second
  const many = lib.tableRows({ keys: ['label', 'rexmt_ab'], rows: Array.from({ length: 100000 }, (_, i) => ['c' + i, (i * 7919) % 1000]) });
  const t0 = process.hrtime.bigint();
  const order = lib.sortIds(many, many.map((r) => r.id), 'rexmt_ab', -1);
  assert.ok(Number(process.hrtime.bigint() - t0) / 1e6 < 1000);
  assert.strictEqual(many[order[0]].rexmt_ab, 999);
});

test('the filter: words, comparisons, and, or, not, parentheses', () => {
  const shown = (text) => someRows.filter(lib.parseFilter(text)).map((r) => r.label);
  const cases = [
    ['', ['a2b', 'c2d', 'e2f', 'run2/a2b']],
    ['a2b', ['a2b', 'run2/a2b']],
    ['10.0.0.2', ['a2b', 'run2/a2b']],
    ['2001:DB8::1', ['c2d']],
    [':443', ['c2d']],
    ['rexmt > 0', ['a2b', 'e2f']],
    ['rexmt_ba>=3', ['a2b']],
    ['bytes >= 10k', ['a2b', 'run2/a2b']],
    ['bytes > 10k', ['a2b']],
    ['bytes_ba = 0', ['c2d']],
    ['bytes_ab != 142', ['c2d', 'run2/a2b']],  // e2f has no bytes: no comparison matches it
    ['port = 80', ['a2b', 'run2/a2b']],
    ['bport = 8080', ['run2/a2b']],
    ['state = complete', ['a2b']],
    ['state ~ reset', ['e2f', 'run2/a2b']],
    ['state !~ reset', ['a2b', 'c2d']],
    ['reset', ['e2f', 'run2/a2b']],
    ['complete and not reset', ['a2b']],
    ['complete !reset', ['a2b']],
    ['a2b or e2f', ['a2b', 'e2f', 'run2/a2b']],
    ['(a2b || e2f) && rexmt > 0', ['a2b', 'e2f']],
    ['not (pkts < 10)', ['a2b', 'run2/a2b']],
    ['host ~ example', ['e2f']],
    ['conn = "run2/a2b"', ['run2/a2b']],
    ['"h.example"', ['e2f']],
    ['num <= 2 or num = 4', ['a2b', 'c2d', 'run2/a2b']],
  ];
  for (const [text, want] of cases) assert.deepStrictEqual(shown(text), want, text);
  const bad = [['rexmit > 0', /no column "rexmit"/], ['rexmt >', /needs a value/], ['(a2b', /without its "\)"/],
    ['a2b)', /without its "\("/], ['> 3', /needs a name/], ['"open', /quote/], ['a2b or', /ends too early/]];
  for (const [text, why] of bad) assert.throws(() => lib.parseFilter(text), why, text);
});

// Rows of connection records (segscope -J) with its losses and limits figures (-L): the exact
// minimum RTT, the IP version, the Community ID, each direction's verdict (and the data
// direction's as "verdict"), the timeouts and unneeded resends each way.
const recordKeys = ['label', 'num', 'a', 'b', 'rexmt_ab', 'rtt_min', 'ip_version', 'community_id', 'verdict',
  'verdict_ab', 'verdict_ba', 'timeouts_ab', 'timeouts_ba', 'unneeded_ab', 'unneeded_ba', 'u'];
const recordRows = lib.tableRows({ keys: recordKeys, rows: [
  ['a2b', 1, '10.0.0.1:41820', '10.0.0.2:5001', 142, 0.008, 4, '1:wnYIWV7a+iwlNKWBXLT8hwkpU1M=', 'congestion limited',
    'congestion limited', 'no data', 1, 0, 0, 0, 0],
  ['c2d', 2, '[fd23:6::1]:38226', '[fd23:6::2]:5001', 5, 0.018, 6, '1:LGwWI6JbCydTu26nkyDxI39OCN0=',
    'receiver window limited', 'no data', 'receiver window limited', 0, 3, 0, 2, 0],
  ['e2f', 3, '10.0.0.1:60404', '10.0.0.2:5002', 0, 0.003, 4, '1:CzV6Pe6OkfQdIpiVCgMvJ+XCjbQ=', 'application limited',
    'too short to tell: under two RTTs', 'application limited', 0, 0, 0, 0, 0],
  ['g2h', 4, '10.0.0.3:1', '10.0.0.4:2', null, null, null, null, null, null, null, null, null, null, null, 0],
  ['i2j', 5, '[2001:db8::1]:443', '10.0.0.2:80', 9, 12.5, 6, '1:0+a2N75ySh8E6FcFwJudgqyZJdQ=',
    'congestion limited (on a damaged view)', 'congestion limited (on a damaged view)', 'no data', 7, 0, 1, 0, 0],
] });

test('records\' columns: the exact minimum RTT, IP version, Community ID, verdict, timeouts, unneeded', () => {
  assert.deepStrictEqual(lib.columnsFor(recordRows).map((c) => c.key),
    ['num', 'label', 'a', 'b', 'rexmt_ab', 'rtt_min', 'verdict', 'timeouts_ab', 'timeouts_ba', 'unneeded_ab',
      'unneeded_ba', 'ip_version', 'community_id']);
  const col = (k) => lib.COLUMNS.find((c) => c.key === k);
  // a LAN's RTTs in microseconds, not rounded to 0.1 ms as the report prints them
  assert.strictEqual(lib.cellText(col('rtt_min'), recordRows[0]), '0.008');
  assert.strictEqual(lib.cellText(col('rtt_avg'), { rtt_avg: 0.078 }), '0.1');
  assert.strictEqual(lib.cellText(col('verdict'), recordRows[1]), 'receiver window limited');
  assert.strictEqual(lib.cellText(col('timeouts_ba'), recordRows[1]), '3');
  assert.strictEqual(lib.cellText(col('ip_version'), recordRows[1]), '6');
  assert.strictEqual(lib.cellText(col('timeouts_ab'), recordRows[3]), '');
  // each column has its heading and its tip
  for (const c of lib.COLUMNS) assert.ok(c.title && c.tip && c.width > 0, c.key);
  assert.strictEqual(new Set(lib.COLUMNS.map((c) => c.key)).size, lib.COLUMNS.length);
});

test('sorting by the verdict and by the timeouts, rows without them last both ways', () => {
  const ids = recordRows.map((r) => r.id);
  const labels = (order) => order.map((i) => recordRows[i].label);
  const cases = [
    // by the verdict's words: the same verdicts side by side, a damaged view's beside its own
    ['verdict', 1, ['e2f', 'a2b', 'i2j', 'c2d', 'g2h']],
    ['verdict', -1, ['c2d', 'i2j', 'a2b', 'e2f', 'g2h']],
    ['verdict_ba', 1, ['e2f', 'a2b', 'i2j', 'c2d', 'g2h']],
    // by the count: largest first as a heading's first click sorts numbers; ties as they were
    ['timeouts_ab', -1, ['i2j', 'a2b', 'c2d', 'e2f', 'g2h']],
    ['timeouts_ab', 1, ['c2d', 'e2f', 'a2b', 'i2j', 'g2h']],
    ['timeouts_ba', -1, ['c2d', 'a2b', 'e2f', 'i2j', 'g2h']],
    ['unneeded_ab', -1, ['i2j', 'a2b', 'c2d', 'e2f', 'g2h']],
    ['rtt_min', 1, ['e2f', 'a2b', 'c2d', 'i2j', 'g2h']],
    ['ip_version', -1, ['c2d', 'i2j', 'a2b', 'e2f', 'g2h']],
    ['community_id', 1, ['i2j', 'e2f', 'c2d', 'a2b', 'g2h']],  // in any case, as texts sort
  ];
  for (const [key, dir, want] of cases) assert.deepStrictEqual(labels(lib.sortIds(recordRows, ids, key, dir)), want, key + ' ' + dir);
  // a subset (as the filter leaves it) sorts the same way
  assert.deepStrictEqual(labels(lib.sortIds(recordRows, [4, 2, 0], 'timeouts_ab', -1)), ['i2j', 'a2b', 'e2f']);
});

test('the filter on the records\' figures: timeouts, unneeded, verdicts, IP version, Community ID', () => {
  const shown = (text) => recordRows.filter(lib.parseFilter(text)).map((r) => r.label);
  const cases = [
    ['timeouts > 0', ['a2b', 'c2d', 'i2j']],
    ['timeouts >= 4', ['i2j']],
    ['timeouts_ba > 0', ['c2d']],
    ['unneeded > 0', ['c2d', 'i2j']],
    ['verdict ~ window', ['c2d']],
    ['verdict ~ "congestion limited"', ['a2b', 'i2j']],
    ['verdict ~ damaged', ['i2j']],
    ['verdict_ab = "no data"', ['c2d']],
    ['verdict_ba = "no data"', ['a2b', 'i2j']],
    ['ip = 6', ['c2d', 'i2j']],
    ['ip_version = 4 and timeouts > 0', ['a2b']],
    ['cid = "1:CzV6Pe6OkfQdIpiVCgMvJ+XCjbQ="', ['e2f']],
    ['wnYIWV7a', ['a2b']],  // a word matches the Community ID too
    ['rtt_min < 0.01', ['a2b', 'e2f']],
    ['fd23:6::2', ['c2d']],
    ['ip != 6', ['a2b', 'e2f']],  // g2h has no version: no comparison matches it
    ['not ip = 6', ['a2b', 'e2f', 'g2h']],
  ];
  for (const [text, want] of cases) assert.deepStrictEqual(shown(text), want, text);
});
