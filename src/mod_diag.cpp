// The losses and limits module (-L): feeds every traced segment to the diagnosis of its
// connection's directions (diag.h) and prints, after the connection reports, a section per
// connection with the figures of both directions.
#include "mod_diag.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "connection.h"
#include "diag.h"
#include "file_formats.h"
#include "output.h"
#include "segment.h"
#include "settings.h"
#include "util.h"

namespace {

bool diag_on = false;

// The diagnosis of each connection, in its record's room (ConnRoom): at this offset.
size_t room_at = 0;

inline diag_pair* pair_of(const tcp_pair* ptp)
{
    return static_cast<diag_pair*>(ConnRoom(ptp, room_at));
}

// The pair of a connection seen by the module, or null: a record that NewConn did not make
// (the records' CSV header walks one) has none.
const diag_pair* find_pair(const tcp_pair* ptp)
{
    uint32_t ix = ptp->conn_ix;
    if (int64_t(ix) > num_tcp_pairs || ttp[ix] != ptp)
        return nullptr;
    return pair_of(ptp);
}

// The capture tool's drops over the run, from the counts of the files that record them.
uint32_t drops_total = 0;
uint32_t drops_seen = 0;    // the count of the record before, in its file
uint32_t drops_serial = 0;  // that file's number in the run

void count_drops()
{
    uint32_t now = CaptureDrops();
    if (capture_in_hand.serial != drops_serial) {  // a new file: its count starts again
        drops_serial = capture_in_hand.serial;
        drops_seen = 0;
    }
    drops_total += now - drops_seen;
    drops_seen = now;
}

// What the segment analysis holds of direction d at the end of the run: its receiver's window,
// its RTT.
inline diag_side side_of(const tcb* d)
{
    const tcb* r = d->reverse;
    diag_side s;
    s.wnd_known = r->last_ack_time.tv_sec != -1;
    s.wnd = r->last_win_edge - r->last_ack;
    s.rtt_min = d->rtt_min;
    return s;
}

// ---------------------------------------------------------------------------
// The text section: a row for each number, both directions side by side as in the long
// report, then the verdict and the view of each direction.

// Row labels, in diag_figure order (the words have no value cell).
constexpr const char* row_labels[DF_COUNT] = {
    "timeouts",        "timeout bytes",
    "timer expiries",  "timeout wait",
    "fast rexmits",    "fast rexmt bytes",
    "unneeded rexmts", "unneeded bytes",
    "reordered",       "reordered bytes",
    "network dups",    "network dup bytes",
    "probes",          "unknown",
    "unknown bytes",   "lost upstream",
    "D-SACKs",         "D-SACKs unmatched",
    "transfer time",   "rwnd limited",
    "zero window",     "zero win stalls",
    "zero win time",   "app limited",
    "cong limited",    "unattributed",
    "RTT min",         "RTT receiver side",
    "RTT under load",  "RTT max",
    "queueing delay",  "over-MSS segs",
    "captured twice",  "unseen bytes",
    "unseen ranges",   "capture drops",
    nullptr,           nullptr,
};

// Each row's cells as far as they do not depend on the value: five blanks, the label and its
// colon padded to 18 and a blank ("%-18s "), and the unit padded to 5; and the decimals of its
// values, by the unit: s and ms 3 (microseconds: a LAN's round trip is a fraction of a
// millisecond), % 1, counts none. Built once.
// The cell of a value of none, most cells of most sections, is laid out once too (zero).
constexpr size_t CELL_WIDTH = 24 + 9 + 1 + 5;  // of a value of up to nine characters
struct text_row {
    char head[24];
    char unit[5];
    int decimals;
    char zero[CELL_WIDTH];
};
text_row rows[DF_COUNT];

char* put_cell(char* p, const text_row& r, double v);

void build_rows()
{
    for (int f = 0; f < DF_COUNT; ++f) {
        text_row& r = rows[f];
        const char* unit = diag_figure_unit(diag_figure(f));
        memset(r.head, ' ', sizeof r.head);
        if (const char* label = row_labels[f]) {
            size_t n = strlen(label);
            memcpy(r.head + 5, label, n);
            r.head[5 + n] = ':';
        }
        memset(r.unit, ' ', sizeof r.unit);
        memcpy(r.unit, unit, strlen(unit) < 5 ? strlen(unit) : 5);
        bool three = strcmp(unit, "s") == 0 || strcmp(unit, "ms") == 0;
        r.decimals = three ? 3 : strcmp(unit, "%") == 0 ? 1 : 0;
        char cell[64];  // "0", "0.0" or "0.000": in its nine columns
        put_cell(cell, r, 0.0);
        memcpy(r.zero, cell, CELL_WIDTH);
    }
}

// The figures of one direction, as the text writer collects them.
struct collected {
    double value[DF_COUNT];
    char text[DF_COUNT][192];
};

void collect_number(void* ctx, diag_figure f, const char*, double v, const char*)
{
    static_cast<collected*>(ctx)->value[f] = v;
}

void collect_text(void* ctx, diag_figure f, const char*, const char* v)
{
    auto* c = static_cast<collected*>(ctx);
    size_t n = strlen(v);
    if (n >= sizeof c->text[f])
        n = sizeof c->text[f] - 1;
    memcpy(c->text[f], v, n);
    c->text[f][n] = '\0';
}

// A value with its unit's decimals, rounded to the nearest, written backwards so that it ends
// at end; "-" for none (not a number). Returns its first character.
char* put_value_back(char* end, double v, int dec)
{
    char* p = end;
    if (std::isnan(v) || !(std::fabs(v) < 1e18)) {
        *--p = '-';
        return p;
    }
    bool minus = false;
    uint64_t scale = dec == 3 ? 1000 : dec == 1 ? 10 : 1;
    uint64_t r = 0;  // most cells: a count of none, without the arithmetic of rounding
    if (v != 0) {
        if (v < 0) {
            minus = true;
            v = -v;
        }
        r = uint64_t(v * double(scale) + 0.5);
    }
    if (dec > 0) {
        uint64_t frac = r % scale;
        for (uint64_t s = scale; s > 1; s /= 10) {
            *--p = char('0' + frac % 10);
            frac /= 10;
        }
        *--p = '.';
    }
    uint64_t whole = r / scale;
    do {
        *--p = char('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (minus)
        *--p = '-';
    return p;
}

// Copies a text to p; returns its end.
char* put_text(char* p, const char* text)
{
    size_t n = strlen(text);
    memcpy(p, text, n);
    return p + n;
}

// One cell as the long report lays it out: "     %-18s %9s %-5s" of the label and its colon.
// The value is right-aligned in its nine columns, after blanks written with it.
char* put_cell(char* p, const text_row& r, double v)
{
    constexpr size_t WIDTH = 9;
    static_assert(CELL_WIDTH == sizeof r.head + WIDTH + 1 + sizeof r.unit);
    memcpy(p, r.head, sizeof r.head);
    p += sizeof r.head;
    char buf[40];
    char* end = buf + sizeof buf;
    memset(end - WIDTH, ' ', WIDTH);
    const char* first = put_value_back(end, v, r.decimals);
    size_t n = size_t(end - first);
    if (n <= WIDTH) {
        memcpy(p, end - WIDTH, WIDTH);
        p += WIDTH;
    } else {
        memcpy(p, first, n);
        p += n;
    }
    *p++ = ' ';
    memcpy(p, r.unit, sizeof r.unit);
    return p + sizeof r.unit;
}

void print_section(const tcp_pair* ptp, const diag_pair* dp)
{
    static collected c[2];
    diag_extra x;
    x.drops_recorded = capture_drops_recorded;
    for (int i = 0; i < 2; ++i) {
        const tcb* d = i == 0 ? ptp->a2b : ptp->b2a;
        diag_side sides[2] = {side_of(d), side_of(d->reverse)};
        diag_emit(dp, i, sides, x, diag_writer{&c[i], collect_number, collect_text});
    }
    // A section is some 3 KB beside the two names (at most NAME_TEXT_MAX bytes each): built
    // whole, written in one call.
    static char out[8192];
    static_assert(sizeof out >
                  2 * NAME_TEXT_MAX + DF_COUNT * 80 + 4 * sizeof collected::text[0] + 256);
    char* p = put_text(out, "================================\nconnection ");
    p = PutDecimal64(p, uint64_t(ptp->conn_ix) + 1);
    p = put_text(p, " losses and limits:\n\thost a:        ");
    p = put_text(p, ptp->a_name);
    p = put_text(p, "\n\thost b:        ");
    p = put_text(p, ptp->b_name);
    p = put_text(p, "\n   a->b:\t\t\t      b->a:\n");
    for (int f = 0; f < DF_COUNT; ++f) {
        if (row_labels[f] == nullptr)
            continue;
        for (const collected& ci : c) {
            double v = ci.value[f];
            if (v == 0) {  // as put_cell lays it out (0 and -0 alike)
                memcpy(p, rows[f].zero, CELL_WIDTH);
                p += CELL_WIDTH;
            } else {
                p = put_cell(p, rows[f], v);
            }
        }
        *p++ = '\n';
    }
    for (int i = 0; i < 2; ++i) {
        const char* dir = i == 0 ? "\ta->b" : "\tb->a";
        p = put_text(put_text(p, dir), " verdict:  ");
        p = put_text(put_text(p, c[i].text[DF_VERDICT]), "\n");
        p = put_text(put_text(p, dir), " view:     ");
        p = put_text(put_text(p, c[i].text[DF_VIEW]), "\n");
    }
    fwrite(out, 1, size_t(p - out), stdout);
}

}  // namespace

int diag_init(int argc, char* argv[])
{
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && strcmp(argv[i], "-L") == 0) {
            argv[i] = nullptr;
            diag_on = true;
        }
    }
    segment_facts_wanted = diag_on;
    if (diag_on)
        room_at = TakeConnRoom(sizeof(diag_pair));
    return diag_on;
}

void diag_read(const u_char*, tcp_pair* ptp, const u_char*)
{
    const segment_facts& f = seg_facts;
    if (ptp == nullptr || !f.traced)
        return;
    diag_pair* p = pair_of(ptp);
    if (capture_drops_recorded) {
        count_drops();
        diag_note_drops(p, drops_total, ptp->total_pkts == 1);
    }
    diag_segment(p, f.sender == ptp->a2b ? 0 : 1, f);
}

void diag_done()
{
    build_rows();
    for (int i = 0; i <= num_tcp_pairs; ++i) {
        const tcp_pair* ptp = ttp[i];
        if (ptp->ignored || (ignore_non_comp && !ConnComplete(ptp)))
            continue;
        print_section(ptp, pair_of(ptp));
    }
}

void diag_usage() { printf("\t\t-L\tprint the losses and limits of every connection\n"); }

bool diag_active() { return diag_on; }

void diag_emit_direction(const tcp_pair* ptp, const tcb* d, const diag_writer& w)
{
    const diag_pair* dp = diag_on ? find_pair(ptp) : nullptr;
    static const diag_pair none{};
    diag_extra x;
    x.drops_recorded = capture_drops_recorded;
    diag_side sides[2] = {side_of(d), side_of(d->reverse)};
    diag_emit(dp ? dp : &none, d == ptp->a2b ? 0 : 1, sides, x, w);
}

void diag_module_reset()
{
    if (diag_on)  // before the connection table's reset, which frees the records
        for (int i = 0; i <= num_tcp_pairs; ++i)
            diag_free(pair_of(ttp[i]));
    diag_free_pool();
    room_at = 0;
    drops_total = drops_seen = drops_serial = 0;
    diag_on = false;
    segment_facts_wanted = false;
}
