#!/usr/bin/env python3
"""The connection records (-J) of the built program, read back with Python's own json and csv
readers and checked against what the reports of the same runs print, against a Community ID
computed here with hashlib, and against the schema document.

    SEGSCOPE_BIN=... SEGSCOPE_DATA=... SEGSCOPE_DOC=... COMMUNITY_ID_TOOL=... \\
        python3 records_test.py [TestClass.test_name ...]
"""

import base64
import csv
import glob
import hashlib
import io
import ipaddress
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from decimal import Decimal

BIN = os.environ.get("SEGSCOPE_BIN", "build-asan/segscope")
DATA = os.environ.get("SEGSCOPE_DATA", "tests/data")
DOC = os.environ.get("SEGSCOPE_DOC", "doc")
TOOL = os.environ.get("COMMUNITY_ID_TOOL", "build-asan/tests/community_id_tool")
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")

# The real captures: every one that tests/data holds, also those that this build does not read
# (they give no record, as their reports show no connection).
CAPTURES = sorted(
    glob.glob(os.path.join(DATA, "*.pcap"))
    + glob.glob(os.path.join(DATA, "*.pcapng"))
    + glob.glob(os.path.join(DATA, "*.snoop"))
    + glob.glob(os.path.join(DATA, "diag", "*.pcap"))
)

# The fields of a record before its directions, in their order.
CONN_FIELDS = [
    "schema", "connection", "ip_version", "a_letter", "b_letter", "a_addr", "a_port",
    "b_addr", "b_port", "a_name", "b_name", "community_id", "complete", "reset",
    "first_time", "last_time", "elapsed", "total_packets",
]

# The long report's rows, by label (and unit where a label has two rows): how the cell is
# compared and the record fields it shows, in the order of the record's direction objects.
#   count  the cell is the field, an unsigned integer
#   pair   "x/y": two counts          yn, yn_pair  "Y"/"N" ("Y/N"): flags
#   ms     "%8.1f" of the field, which is exact to the microsecond, or NA for null
#   near   the same, within the report's rounding (averages and deviations: the report divides
#          by the count + 0.0001 and rounds the deviation from microseconds it did not round)
#   rate   "%8.0f" of the field within its rounding, or NA for null
ROWS = [
    ("total packets", "", "count", ["packets"]),
    ("resets sent", "", "count", ["resets"]),
    ("ack pkts sent", "", "count", ["ack_pkts"]),
    ("unique bytes sent", "", "count", ["unique_bytes"]),
    ("actual data pkts", "", "count", ["data_pkts"]),
    ("actual data bytes", "", "count", ["data_bytes"]),
    ("rexmt data pkts", "", "count", ["rexmt_data_pkts"]),
    ("rexmt data bytes", "", "count", ["rexmt_data_bytes"]),
    ("outoforder pkts", "", "count", ["outoforder_pkts"]),
    ("SYN/FIN pkts sent", "", "pair", ["syn_pkts", "fin_pkts"]),
    ("req 1323 ws/ts", "", "yn_pair", ["req_ws", "req_ts"]),
    ("adv wind scale", "", "count", ["adv_wind_scale"]),
    ("req sack", "", "yn", ["req_sack"]),
    ("sacks sent", "", "count", ["sack_pkts"]),
    ("mss requested", "bytes", "count", ["mss_requested"]),
    ("max segm size", "bytes", "count", ["max_segm_size"]),
    ("min segm size", "bytes", "count", ["min_segm_size"]),
    ("avg segm size", "bytes", "count", ["avg_segm_size"]),
    ("max win adv", "bytes", "count", ["max_win_adv"]),
    ("min win adv", "bytes", "count", ["min_win_adv"]),
    ("zero win adv", "times", "count", ["zero_win_adv"]),
    ("avg win adv", "bytes", "count", ["avg_win_adv"]),
    ("max cwin", "bytes", "count", ["max_cwin"]),
    ("min cwin", "bytes", "count", ["min_cwin"]),
    ("avg cwin", "bytes", "count", ["avg_cwin"]),
    ("initial window", "bytes", "count", ["initial_window_bytes"]),
    ("initial window", "pkts", "count", ["initial_window_pkts"]),
    ("throughput", "Bps", "rate", ["throughput"]),
    ("RTT samples", "", "count", ["rtt_samples"]),
    ("RTT min", "ms", "ms", ["rtt_min_ms"]),
    ("RTT max", "ms", "ms", ["rtt_max_ms"]),
    ("RTT avg", "ms", "near", ["rtt_avg_ms"]),
    ("RTT stdev", "ms", "near", ["rtt_stdev_ms"]),
    ("ambiguous acks", "", "count", ["ambiguous_acks"]),
    ("RTT min (last)", "ms", "ms", ["rtt_last_min_ms"]),
    ("RTT max (last)", "ms", "ms", ["rtt_last_max_ms"]),
    ("RTT avg (last)", "ms", "near", ["rtt_last_avg_ms"]),
    ("RTT sdv (last)", "ms", "near", ["rtt_last_stdev_ms"]),
    ("segs cum acked", "", "count", ["segs_cum_acked"]),
    ("duplicate acks", "", "count", ["duplicate_acks"]),
    ("unknown acks:", "", "count", ["unknown_acks"]),
    ("max # retrans", "", "count", ["max_retrans"]),
    ("min retr time", "ms", "ms", ["retr_time_min_ms"]),
    ("max retr time", "ms", "ms", ["retr_time_max_ms"]),
    ("avg retr time", "ms", "near", ["retr_time_avg_ms"]),
    ("sdv retr time", "ms", "near", ["retr_time_stdev_ms"]),
]
DIR_FIELDS = [f for row in ROWS for f in row[3]]

# What a record says of a row that the report leaves out: the rows printed only when some
# direction has a value show none for either.
WHEN_ABSENT = {
    "resets sent": {"resets": 0},
    "req 1323 ws/ts": {"req_ws": False, "req_ts": False},
    "adv wind scale": {"adv_wind_scale": 0},
    "req sack": {"req_sack": False},
    "ambiguous acks": {"ambiguous_acks": 0},
}


def run(args, cwd, etc=None):
    """segscope with the arguments in cwd; with etc, in a mount namespace that sees that
    folder as /etc (needs root). The completed process, standard output as bytes."""
    cmd = [BIN] + args
    if etc is not None:
        cmd = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'mount --bind "$0" /etc && exec "$@"', etc] + cmd
    return subprocess.run(cmd, cwd=cwd, env=ENV, capture_output=True, timeout=300)


def load_json_lines(path):
    """The records of a JSON Lines file, numbers with a fraction as Decimal (exact)."""
    with open(path, "rb") as f:
        data = f.read()
    data.decode("ascii")  # every text is escaped to ASCII
    lines = data.split(b"\n")
    assert lines[-1] == b"", "the last record ends its line"
    return [json.loads(l, parse_float=Decimal) for l in lines[:-1]]


def flatten(rec):
    """A record as the CSV row of its fields: the directions' fields with their prefixes."""
    flat = {}
    for k, v in rec.items():
        if isinstance(v, dict):
            for k2, v2 in v.items():
                flat[k + "_" + k2] = v2
        else:
            flat[k] = v
    return flat


def flatten_deep(rec, prefix=""):
    """A record as its CSV cells, by column name, objects in objects too (a2b_diag_NAME)."""
    flat = {}
    for k, v in rec.items():
        if isinstance(v, dict):
            flat.update(flatten_deep(v, prefix + k + "_"))
        else:
            flat[prefix + k] = v
    return flat


def csv_cell(v):
    """The CSV cell of a JSON value."""
    if v is None:
        return ""
    if v is True:
        return "true"
    if v is False:
        return "false"
    return str(v)


def community_id(a_addr, a_port, b_addr, b_port, proto=6, seed=0):
    """Community ID v1 (the reference's algorithm), computed with hashlib."""
    sa = ipaddress.ip_address(a_addr).packed
    da = ipaddress.ip_address(b_addr).packed
    sp, dp = a_port, b_port
    if sa > da or (sa == da and sp > dp):
        sa, da, sp, dp = da, sa, dp, sp
    msg = struct.pack("!H", seed) + sa + da + struct.pack("!BBHH", proto, 0, sp, dp)
    return "1:" + base64.b64encode(hashlib.sha1(msg).digest()).decode()


def ts2ascii(t):
    """The report's text of a time given as Decimal seconds (TZ=UTC)."""
    if t == 0:
        return "        <the epoch>       "
    secs = int(t)
    usecs = int((t - secs) * 1000000)
    return time.asctime(time.gmtime(secs))[:19] + ".%06d" % usecs


def elapsed_text(e):
    """The report's elapsed time, as it computes it in doubles from microseconds."""
    etime = float(int(e * 1000000))
    s = int(etime / 1000000.0) % 2**32
    u = int((etime / 1000000.0 - s) * 1000000.0) % 2**32
    return "%d:%02d:%02d.%06d" % (s // 3600, (s % 3600) // 60, s % 60, u)


# ---------------------------------------------------------------------------
# The reports as text.

BRIEF = re.compile(r"^ *(\d+): (\S+) - (\S+) \(([a-z]+)2([a-z]+)\) *(\d+)> +(\d+)<"
                   r"(  \(complete\))?(  \(reset\))?$")
ROW = re.compile(r"^ {5}(.{18}) +(\S+) (.{5}) {5}(.{18}) +(\S+) (.{5})$")


def parse_brief(out):
    conns = {}
    for line in out.splitlines():
        m = BRIEF.match(line)
        if m:
            conns[int(m.group(1))] = m.groups()[1:]
    return conns


def parse_long(out):
    """Each connection's head lines (by their name) and rows ((label, unit, a, b) in order)."""
    conns = {}
    cur = None
    for line in out.splitlines():
        m = re.match(r"^connection (\d+):$", line)
        if m:
            cur = {"head": {}, "rows": [], "columns": None}
            conns[int(m.group(1))] = cur
            continue
        if cur is None:
            continue
        m = re.match(r"^\t(host [a-z]+:|complete conn:|first packet:|last packet:|"
                     r"elapsed time:|total packets:) *(.*)$", line)
        if m:
            cur["head"][m.group(1)] = m.group(2)
            continue
        m = re.match(r"^   ([a-z]+)->([a-z]+):\t\t\t      ([a-z]+)->([a-z]+):$", line)
        if m:
            cur["columns"] = m.groups()
            continue
        m = ROW.match(line)
        if m:
            label = m.group(1).rstrip()
            assert label.endswith(":"), line
            unit = m.group(3).strip() or m.group(6).strip()
            cur["rows"].append((label[:-1], unit, m.group(2), m.group(5)))
    return conns


def compare_cell(kind, cell, fields, d, where, diffs):
    """A cell of the report against the fields of direction d; a mismatch goes to diffs."""
    vals = [d[f] for f in fields]

    def bad(why=""):
        diffs.append("%s: report %r, record %s %s" % (
            where, cell, ", ".join("%s=%s" % (f, d[f]) for f in fields), why))

    if kind == "count":
        if not (isinstance(vals[0], int) and not isinstance(vals[0], bool)
                and 0 <= vals[0] < 2**32 and cell == str(vals[0])):
            bad()
    elif kind == "pair":
        if cell != "%d/%d" % tuple(vals):
            bad()
    elif kind in ("yn", "yn_pair"):
        if cell != "/".join("Y" if v is True else "N" if v is False else "?" for v in vals):
            bad()
    elif kind in ("ms", "near", "rate"):
        v = vals[0]
        if cell == "NA" or v is None:
            if not (cell == "NA" and v is None):
                bad()
            return
        if not isinstance(v, Decimal) or v.as_tuple().exponent != -3:
            bad("(not a number with three decimals)")
        elif kind == "ms":
            if "%.1f" % float(v) != cell:
                bad()
        else:
            # The report's own rounding (0.05 or 0.5), the record's (0.0005), and for averages
            # the report's division by the count + 0.0001 (at most a part in 10^4).
            slack = Decimal("0.5") if kind == "rate" else Decimal("0.05")
            if abs(Decimal(cell) - v) > slack + Decimal("0.0005") + abs(v) / 10000:
                bad()


def check_long(capture, recs, conns, diffs):
    """Every head line and row of each connection of the long report against its record."""
    if sorted(conns) != [r["connection"] for r in recs]:
        diffs.append("%s: report connections %s, records %s" % (
            capture, sorted(conns), [r["connection"] for r in recs]))
        return
    for r in recs:
        c = conns[r["connection"]]
        where = "%s connection %d" % (capture, r["connection"])
        a, b = r["a2b"], r["b2a"]
        la, lb = r["a_letter"], r["b_letter"]
        expect_head = {
            "host %s:" % la: "%s:%d" % (r["a_addr"], r["a_port"]),
            "host %s:" % lb: "%s:%d" % (r["b_addr"], r["b_port"]),
            "first packet:": ts2ascii(r["first_time"]),
            "last packet:": ts2ascii(r["last_time"]),
            "elapsed time:": elapsed_text(r["elapsed"]),
            "total packets:": str(r["total_packets"]),
        }
        if r["reset"]:
            state = "RESET"
        else:
            state = "yes" if r["complete"] else "no"
        if not r["complete"]:
            state += "\t(SYNs: %d)  (FINs: %d)" % ((a["syn_pkts"] != 0) + (b["syn_pkts"] != 0),
                                                  (a["fin_pkts"] != 0) + (b["fin_pkts"] != 0))
        expect_head["complete conn:"] = state
        if r["complete"] != (all(d["syn_pkts"] and d["fin_pkts"] for d in (a, b))):
            diffs.append("%s: complete is %s" % (where, r["complete"]))
        if r["reset"] != (a["resets"] + b["resets"] > 0):
            diffs.append("%s: reset is %s" % (where, r["reset"]))
        for k, v in expect_head.items():
            if c["head"].get(k) != v:
                diffs.append("%s: '%s' report %r, record gives %r" % (where, k, c["head"].get(k), v))
        if c["columns"] != (la, lb, lb, la):
            diffs.append("%s: columns %s, letters %s %s" % (where, c["columns"], la, lb))

        printed = c["rows"]
        seen = set()
        i = 0
        for label, unit, kind, fields in ROWS:
            key = (label, unit if label == "initial window" else None)
            if i < len(printed) and printed[i][0] == label and (
                    key[1] is None or printed[i][1] == unit):
                _, _, ca, cb = printed[i]
                compare_cell(kind, ca, fields, a, "%s a2b '%s'" % (where, label), diffs)
                compare_cell(kind, cb, fields, b, "%s b2a '%s'" % (where, label), diffs)
                seen.add(key)
                i += 1
            elif label in WHEN_ABSENT:
                for f, v in WHEN_ABSENT[label].items():
                    for name, d in (("a2b", a), ("b2a", b)):
                        if d[f] != v:
                            diffs.append("%s %s: row '%s' not printed, yet %s=%s" % (
                                where, name, label, f, d[f]))
        if i != len(printed):
            diffs.append("%s: rows not compared (out of order or unknown): %s" % (
                where, [p[0] for p in printed[i:]]))


def check_brief(capture, recs, conns, diffs):
    if sorted(conns) != [r["connection"] for r in recs]:
        diffs.append("%s: brief connections %s, records %s" % (
            capture, sorted(conns), [r["connection"] for r in recs]))
        return
    for r in recs:
        got = conns[r["connection"]]
        want = ("%s:%d" % (r["a_addr"], r["a_port"]), "%s:%d" % (r["b_addr"], r["b_port"]),
                r["a_letter"], r["b_letter"], str(r["a2b"]["packets"]),
                str(r["b2a"]["packets"]), "  (complete)" if r["complete"] else None,
                "  (reset)" if r["reset"] else None)
        if got != want:
            diffs.append("%s connection %d: brief line %s, record gives %s" % (
                capture, r["connection"], got, want))


def check_record_shape(capture, recs, diffs):
    """The fields, their order and types, and the Community ID computed here."""
    for r in recs:
        where = "%s connection %s" % (capture, r.get("connection"))
        if list(r) != CONN_FIELDS + ["a2b", "b2a"]:
            diffs.append("%s: fields %s" % (where, list(r)))
            continue
        for d in ("a2b", "b2a"):
            if list(r[d]) != DIR_FIELDS:
                got = list(r[d])
                i = next(i for i, (x, y) in enumerate(zip(got + [None], DIR_FIELDS + [None]))
                         if x != y)
                diffs.append("%s: %s field %d is %s where the rows give %s" % (
                    where, d, i + 1, got[i] if i < len(got) else "(none)",
                    DIR_FIELDS[i] if i < len(DIR_FIELDS) else "(none)"))
        if r["schema"] != 1 or r["ip_version"] != 4:
            diffs.append("%s: schema %s, ip_version %s" % (where, r["schema"], r["ip_version"]))
        cid = community_id(r["a_addr"], r["a_port"], r["b_addr"], r["b_port"])
        if r["community_id"] != cid:
            diffs.append("%s: community_id %s, computed %s" % (where, r["community_id"], cid))
        for t in ("first_time", "last_time", "elapsed"):
            if not isinstance(r[t], Decimal) or r[t].as_tuple().exponent != -6:
                diffs.append("%s: %s %s is not seconds with six decimals" % (where, t, r[t]))


def check_csv(capture, path, recs, diffs):
    """The CSV file read back by Python's reader: one header row, then each record's cells."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw and not raw.endswith(b"\r\n"):
        diffs.append("%s: CSV does not end its rows with CRLF" % capture)
    rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
    header = CONN_FIELDS + ["a2b_" + f for f in DIR_FIELDS] + ["b2a_" + f for f in DIR_FIELDS]
    if not rows or rows[0] != header:
        got = rows[0] if rows else []
        i = next(i for i, (x, y) in enumerate(zip(got + [None], header + [None])) if x != y)
        diffs.append("%s: CSV header column %d is %s where the records give %s" % (
            capture, i + 1, got[i] if i < len(got) else "(none)",
            header[i] if i < len(header) else "(none)"))
        return
    if len(rows) - 1 != len(recs):
        diffs.append("%s: %d CSV rows, %d records" % (capture, len(rows) - 1, len(recs)))
        return
    for row, rec in zip(rows[1:], recs):
        flat = flatten(rec)
        want = [csv_cell(flat[k]) for k in header]
        for k, got, w in zip(header, row, want):
            if got != w:
                diffs.append("%s connection %s: CSV %s=%r, JSON %r" % (
                    capture, rec["connection"], k, got, w))


def diag_figures():
    """The losses and limits module's figures of a direction, in their order, from the tables
    of doc/diag.md: (name, unit, text row label); the words have the unit ""."""
    figures = []
    with open(os.path.join(DOC, "diag.md"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^\| `([a-z0-9_]+)` \| ([a-z%]+) \| ([^|]+?) \|", line)
            if m:
                figures.append((m.group(1), m.group(2), m.group(3)))
                continue
            m = re.match(r"^\| `([a-z]+)` \| `([a-z]+):` \|", line)
            if m:
                figures.append((m.group(1), "", m.group(2)))
    return figures


def parse_diag(out):
    """Each connection's losses and limits section: its rows by label, its words by name."""
    conns = {}
    cur = None
    for line in out.splitlines():
        m = re.match(r"^connection (\d+) losses and limits:$", line)
        if m:
            cur = {"rows": {}, "words": [{}, {}]}
            conns[int(m.group(1))] = cur
            continue
        if cur is None:
            continue
        m = ROW.match(line)
        if m:
            cur["rows"][m.group(1).rstrip()[:-1]] = (m.group(2), m.group(5))
            continue
        m = re.match(r"^\t(a->b|b->a) (verdict|view): +(.*)$", line)
        if m:
            cur["words"][0 if m.group(1) == "a->b" else 1][m.group(2)] = m.group(3)
    return conns


def check_diag(capture, recs, conns, figures, diffs):
    """The records' diag objects against the module's section of the same run."""
    if sorted(conns) != [r["connection"] for r in recs]:
        diffs.append("%s: sections %s, records %s" % (
            capture, sorted(conns), [r["connection"] for r in recs]))
        return
    names = [f[0] for f in figures]
    for r in recs:
        c = conns[r["connection"]]
        for i, name in enumerate(("a2b", "b2a")):
            where = "%s connection %d %s diag" % (capture, r["connection"], name)
            d = r[name].get("diag")
            if d is None or list(d) != names:
                diffs.append("%s: fields %s, doc/diag.md gives %s" % (
                    where, None if d is None else list(d), names))
                continue
            for fname, unit, label in figures:
                v = d[fname]
                if unit == "":
                    if c["words"][i].get(label) != v:
                        diffs.append("%s %s: section %r, record %r" % (
                            where, fname, c["words"][i].get(label), v))
                    continue
                cell = c["rows"].get(label, (None, None))[i]
                if cell == "-" or v is None:
                    ok = cell == "-" and v is None
                elif unit in ("ms", "s"):
                    ok = isinstance(v, Decimal) and v.as_tuple().exponent == -3 and str(v) == cell
                elif unit == "%":
                    ok = (isinstance(v, Decimal) and v.as_tuple().exponent == -3 and
                          abs(Decimal(cell) - v) <= Decimal("0.0505"))
                else:
                    ok = isinstance(v, int) and str(v) == cell
                if not ok:
                    diffs.append("%s %s: section '%s' %r, record %r" % (where, fname, label,
                                                                        cell, v))


class Records(unittest.TestCase):
    maxDiff = None

    def check_capture(self, capture):
        """The mismatches of one capture: the records of a run with -l -r -W -d against its
        long report, those of a brief run against its brief lines (the two runs give the same
        records), and the CSV of a third run against the JSON."""
        name = os.path.relpath(capture, DATA)
        diffs = []
        with tempfile.TemporaryDirectory(prefix="segscope-records-") as d:
            long_run = run(["-n", "-l", "-r", "-W", "-d", "-J" + d + "/long.jsonl", capture], d)
            brief_run = run(["-n", "-J" + d + "/brief.jsonl", capture], d)
            csv_run = run(["-n", "-J" + d + "/recs.csv", capture], d)
            for p in (long_run, brief_run, csv_run):
                if p.returncode not in (0, 1):
                    diffs.append("%s: status %d: %s" % (name, p.returncode, p.stderr[-500:]))
            if diffs:
                return diffs
            if not os.path.exists(d + "/long.jsonl"):  # a file that no format recognises
                if (parse_long(long_run.stdout.decode()) or
                        os.path.exists(d + "/brief.jsonl") or os.path.exists(d + "/recs.csv")):
                    diffs.append("%s: reports without records" % name)
                return diffs
            recs = load_json_lines(d + "/long.jsonl")
            check_record_shape(name, recs, diffs)
            check_long(name, recs, parse_long(long_run.stdout.decode()), diffs)
            brief_recs = load_json_lines(d + "/brief.jsonl")
            if brief_recs != recs:
                diffs.append("%s: the records of -l -r -W and those of -b differ" % name)
            check_brief(name, brief_recs, parse_brief(brief_run.stdout.decode()), diffs)
            check_csv(name, d + "/recs.csv", recs, diffs)
        return diffs

    def test_every_field_equals_its_report_row(self):
        self.assertGreater(len(CAPTURES), 10)
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(self.check_capture, CAPTURES))
        diffs = [d for r in results for d in r]
        if diffs:
            self.fail("%d mismatches between records and reports:\n%s" % (
                len(diffs), "\n".join(diffs)))

    def check_diag_capture(self, capture, figures):
        """With -L, the records' diag objects against the module's sections, as JSON and CSV."""
        name = os.path.relpath(capture, DATA)
        diffs = []
        with tempfile.TemporaryDirectory(prefix="segscope-records-") as d:
            p = run(["-n", "-L", "-J" + d + "/diag.jsonl", capture], d)
            q = run(["-n", "-L", "-J" + d + "/diag.csv", capture], d)
            for x in (p, q):
                if x.returncode not in (0, 1):
                    return ["%s: status %d: %s" % (name, x.returncode, x.stderr[-500:])]
            if not os.path.exists(d + "/diag.jsonl"):
                return diffs
            recs = load_json_lines(d + "/diag.jsonl")
            check_diag(name, recs, parse_diag(p.stdout.decode()), figures, diffs)
            with open(d + "/diag.csv", encoding="utf-8", newline="") as f:
                rows = list(csv.reader(f))
            want = [list(flatten_deep(r)) for r in recs]
            if rows[0] != (list(flatten_deep(recs[0])) if recs else rows[0]):
                diffs.append("%s: CSV header with -L %s" % (name, rows[0][-5:]))
            for row, rec in zip(rows[1:], recs):
                flat = flatten_deep(rec)
                if row != [csv_cell(v) for v in flat.values()]:
                    diffs.append("%s connection %d: the CSV row with -L is not the JSON's" % (
                        name, rec["connection"]))
            if len(rows) - 1 != len(want):
                diffs.append("%s: %d CSV rows, %d records" % (name, len(rows) - 1, len(want)))
        return diffs

    def test_diag_figures_equal_their_section_rows(self):
        figures = diag_figures()
        self.assertGreater(len(figures), 30)
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda c: self.check_diag_capture(c, figures), CAPTURES))
        diffs = [d for r in results for d in r]
        if diffs:
            self.fail("%d mismatches between records and sections:\n%s" % (
                len(diffs), "\n".join(diffs)))

    def test_schema_document_lists_every_field(self):
        with open(os.path.join(DOC, "records.md"), encoding="utf-8") as f:
            doc = f.read()
        for field in CONN_FIELDS + ["a2b", "b2a"] + DIR_FIELDS:
            self.assertRegex(doc, r"\| `%s` \|" % re.escape(field),
                             "%s is not in the table of doc/records.md" % field)


class Names(unittest.TestCase):
    """Names from a host database whose names hold quotes, commas and bytes beyond ASCII (valid
    UTF-8 and not), reach both files escaped and come back as they were (a byte that is not
    UTF-8 as U+FFFD)."""

    HOST = b'q"uo,te\xc3\xa9\xf0\x9f\x90\x8d\xff.example.org'
    SERVICE = b'we,b"x'

    def test_names_are_escaped(self):
        with tempfile.TemporaryDirectory(prefix="segscope-records-") as d:
            etc = os.path.join(d, "etc")
            os.mkdir(etc)
            with open(os.path.join(etc, "hosts"), "wb") as f:
                f.write(b"127.0.0.1 " + self.HOST + b"\n")
            with open(os.path.join(etc, "services"), "wb") as f:
                f.write(self.SERVICE + b" 80/tcp\n")
            with open(os.path.join(etc, "nsswitch.conf"), "w") as f:
                f.write("hosts: files\nservices: files\n")
            if os.path.exists("/etc/ld.so.cache"):
                shutil.copy("/etc/ld.so.cache", etc)
            if shutil.which("unshare") is None:
                self.skipTest("needs unshare (util-linux), for a host database of the test's own")
            probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                    'mount --bind "$0" /etc', etc], capture_output=True)
            if probe.returncode != 0:
                self.skipTest("needs root, unshare and mount, for a host database of the "
                              "test's own in a mount namespace: " + probe.stderr.decode())
            capture = os.path.join(DATA, "sample.pcap")
            p = run(["-J" + d + "/r.jsonl", capture], d, etc=etc)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn(self.HOST + b":59098 - " + self.HOST + b":" + self.SERVICE, p.stdout)
            p = run(["-J" + d + "/r.csv", capture], d, etc=etc)
            self.assertEqual(p.returncode, 0, p.stderr)

            host = self.HOST.decode("utf-8", "replace")
            want = [(host + ":59098", host + ":" + self.SERVICE.decode()),
                    (host + ":59106", host + ":" + self.SERVICE.decode()),
                    (host + ":38548", host + ":7007")]
            recs = load_json_lines(d + "/r.jsonl")
            self.assertEqual([(r["a_name"], r["b_name"]) for r in recs], want)
            with open(d + "/r.csv", encoding="utf-8", newline="") as f:
                rows = list(csv.DictReader(f))
            self.assertEqual([(r["a_name"], r["b_name"]) for r in rows], want)
            with open(d + "/r.csv", "rb") as f:
                raw = f.read()
            self.assertIn(b'"q""uo,te\xc3\xa9\xf0\x9f\x90\x8d\xef\xbf\xbd.example.org:we,b""x"',
                          raw)


class IPv6(unittest.TestCase):
    """With -6 the records of TCP over IPv6: version 6, the addresses of the brief lines (there
    in brackets), the Community ID of the 16-byte addresses; the IPv4 connections of the same
    run as before."""

    def test_records_of_tcp_over_ipv6(self):
        for cap in ("ipv6-mixed.pcap", "ipv6-http.pcap"):
            with self.subTest(capture=cap), \
                    tempfile.TemporaryDirectory(prefix="segscope-records-") as d:
                p = run(["-n", "-6", "-J" + d + "/r.jsonl", os.path.join(DATA, cap)], d)
                self.assertEqual(p.returncode, 0, p.stderr)
                recs = load_json_lines(d + "/r.jsonl")
                conns = parse_brief(p.stdout.decode())
                self.assertEqual(sorted(conns), [r["connection"] for r in recs])
                versions = set()
                for r in recs:
                    v6 = ":" in r["a_addr"]
                    versions.add(r["ip_version"])
                    self.assertEqual(r["ip_version"], 6 if v6 else 4)
                    join = "[%s]:%d" if v6 else "%s:%d"
                    got = conns[r["connection"]][:2]
                    self.assertEqual(got, (join % (r["a_addr"], r["a_port"]),
                                           join % (r["b_addr"], r["b_port"])))
                    self.assertEqual(r["community_id"], community_id(
                        r["a_addr"], r["a_port"], r["b_addr"], r["b_port"]))
                self.assertIn(6, versions)


class CommunityId(unittest.TestCase):
    """segscope's Community IDs (through a tool that calls its function) against the published
    vector and against hashlib, for IPv4 and IPv6, both orders of the ends."""

    FLOWS = [
        ("128.232.110.120", 34855, "66.35.250.204", 80),  # the published vector
        ("127.0.0.1", 59098, "127.0.0.1", 80),  # equal addresses: the ports decide
        ("127.0.0.1", 80, "127.0.0.1", 80),
        ("10.0.0.2", 1, "10.0.0.1", 65535),
        ("255.255.255.255", 0, "0.0.0.0", 0),
        ("::1", 45678, "::1", 80),
        ("2001:db8::1", 34855, "2001:db8::2", 80),
        ("fe80::1", 5000, "2001:db8:85a3::8a2e:370:7334", 443),
        ("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, "::", 0),
    ]

    def tool(self, *args):
        p = subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout.strip()

    def test_published_vector(self):
        want = "1:LQU9qZlK+B5F3KDmev6m5PMibrg="
        self.assertEqual(community_id("128.232.110.120", 34855, "66.35.250.204", 80), want)
        self.assertEqual(community_id("66.35.250.204", 80, "128.232.110.120", 34855), want)
        self.assertEqual(self.tool("128.232.110.120", 34855, "66.35.250.204", 80), want)
        self.assertEqual(self.tool("66.35.250.204", 80, "128.232.110.120", 34855), want)

    def test_agrees_with_hashlib(self):
        for a, ap, b, bp in self.FLOWS:
            with self.subTest(flow=(a, ap, b, bp)):
                want = community_id(a, ap, b, bp)
                self.assertEqual(self.tool(a, ap, b, bp), want)
                self.assertEqual(self.tool(b, bp, a, ap), want)


if __name__ == "__main__":
    # A run whose every test was skipped ends with 77, which ctest shows as skipped.
    prog = unittest.main(exit=False)
    r = prog.result
    if not r.wasSuccessful():
        raise SystemExit(1)
    raise SystemExit(77 if r.testsRun and len(r.skipped) == r.testsRun else 0)
