// Connection reports: the long two-column report and the one-line brief report.
#include "output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "print.h"
#include "settings.h"
#include "util.h"

namespace {

int brief_width = -1;  // longest endpoint text of all connections, once computed

// Appends text to p, then blanks up to `width` characters (left-justified, as "%-Ns").
char* PutLeft(char* p, const char* text, size_t width)
{
    size_t n = strlen(text);
    memcpy(p, text, n);
    for (p += n; n < width; ++n)
        *p++ = ' ';
    return p;
}

// One cell, "%-18s %9s %-5s" with the label and its colon, written at p; returns the end.
char* PrintCell(char* p, const char* label, const char* val, const char* unit)
{
    size_t ll = strlen(label);
    memcpy(p, label, ll);
    p[ll] = ':';
    p += ll + 1;
    for (++ll; ll < 18; ++ll)
        *p++ = ' ';
    *p++ = ' ';
    size_t vl = strlen(val);
    for (size_t i = vl; i < 9; ++i)
        *p++ = ' ';
    memcpy(p, val, vl);
    p += vl;
    *p++ = ' ';
    return PutLeft(p, unit, 5);
}

// The long report of a connection is made here and written at once (report.flush()): its rows
// and lines, as their formats wrote them.
using report_text = out_buffer<32768>;
report_text report;

// A row: the A->B cell and the B->A cell, each after five blanks.
void PrintRow(const char* label, const char* a, const char* ua, const char* b, const char* ub)
{
    // labels, values (at most 63 characters) and units are short
    char* p = PutLeft(report.room(512), "", 5);
    p = PrintCell(p, label, a, ua);
    p = PutLeft(p, "", 5);
    p = PrintCell(p, label, b, ub);
    *p++ = '\n';
    report.end(p);
}

// The formats of the cells: what each row's values look like.
enum class cell_format : uint8_t {
    count,    // "%8lu": right-justified in 8 characters
    integer,  // "%d" of the value as an int
    text,     // "%s": the text as it is
    ms,       // "%8.1f": milliseconds; a value that is not finite is "NA" without its unit
    rate,     // "%8.0f": bytes per second; the same
};

void FormatU(char* buf, size_t n, cell_format format, uint32_t v)
{
    if (format == cell_format::integer) {
        snprintf(buf, n, "%d", int(v));
        return;
    }
    char digits[10];  // "%8lu", written without printf: most rows are counts
    int k = int(PutDecimal(digits, v) - digits);
    char* p = buf;
    for (int pad = 8 - k; pad > 0; --pad)
        *p++ = ' ';
    memcpy(p, digits, size_t(k));
    p[k] = '\0';
}

// A row of integers, in the format count or integer.
void PrintRowU(const char* label, const char* unit, cell_format format, uint32_t a, uint32_t b)
{
    char va[32], vb[32];
    FormatU(va, sizeof va, format, a);
    FormatU(vb, sizeof vb, format, b);
    PrintRow(label, va, unit, vb, unit);
}

// A row of texts, as they are.
void PrintRowText(const char* label, const char* unit, const char* a, const char* b)
{
    PrintRow(label, a, unit, b, unit);
}

}  // namespace

// to_chars in fixed form with a precision writes the digits of the C locale's printf.
void FormatFixed(char* buf, size_t n, int decimals, double v)
{
    char digits[400];  // a double's largest value has 309 digits before the point
    auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, decimals);
    size_t k = r.ec == std::errc() ? size_t(r.ptr - digits) : 0;
    if (k == 0 || k + 9 > n) {  // beyond the cell's buffer: the formatted write cuts it
        snprintf(buf, n, "%8.*f", decimals, v);
        return;
    }
    char* p = buf;
    for (size_t pad = k; pad < 8; ++pad)
        *p++ = ' ';
    memcpy(p, digits, k);
    p[k] = '\0';
}

namespace {

// A row of doubles, "%8.<decimals>f"; a value that is not finite is "NA" without its unit.
void PrintRowF(const char* label, const char* unit, int decimals, double a, double b)
{
    char va[64], vb[64];  // the values are at most some thirty characters long
    bool fa = std::isfinite(a), fb = std::isfinite(b);
    if (fa)
        FormatFixed(va, sizeof va, decimals, a);
    else
        strcpy(va, "NA");
    if (fb)
        FormatFixed(vb, sizeof vb, decimals, b);
    else
        strcpy(vb, "NA");
    PrintRow(label, va, fa ? unit : "", vb, fb ? unit : "");
}

const char* YN(bool b) { return b ? "Y" : "N"; }

uint32_t AvgPerAck(uint32_t sum, uint32_t acks) { return acks ? sum / acks : 0; }

// " %4lu" and the mark, as printf writes them.
char* PutCount(char* p, uint32_t v, char mark)
{
    char digits[10];
    int k = int(PutDecimal(digits, v) - digits);
    *p++ = ' ';
    for (int pad = 4 - k; pad > 0; --pad)
        *p++ = ' ';
    memcpy(p, digits, size_t(k));
    p += k;
    *p++ = mark;
    return p;
}

// ---------------------------------------------------------------------------
// The rows of the long report: the A->B value in the left cell, the B->A value in the right.

// The value of one cell, before its format: a number (every count is exact in a double), or a
// text; and the row's figures in the connection records (the cell's number, or what the record
// gives instead: the exact average of times, the two values of a text).
struct cell_value {
    double number;
    char text[16];
    double figure[2];
};
cell_value number(double v) { return cell_value{v, "", {v, 0}}; }

// A row: its label and unit, the format of its values, the field (or what is worked out from
// the fields) of each direction's tcb, and when it is printed (null: always), with what is
// printed before it then; and the row in the connection records: the names of its figures (a
// row of two values, as "0/1", has two; null: none) and their kind.
struct report_row {
    const char* label;
    const char* unit;
    cell_format format;
    cell_value (*field)(const tcb* t);
    bool (*when)(const tcb* a, const tcb* b);
    const char* before;
    const char* name;
    const char* name2;
    figure_kind kind;
};

template <auto F> cell_value field(const tcb* t) { return number(double(t->*F)); }
cell_value unique_bytes(const tcb* t) { return number(t->data_bytes_sent - t->rexmt_data_bytes); }
// The texts of the rows of texts are written by hand, as "%d/%d" and "%s/%s" would write them:
// the records take every row of every connection.
cell_value syns_fins(const tcb* t)
{
    cell_value v = number(0);
    char* p = PutDecimal(v.text, t->syns_sent);
    *p++ = '/';
    *PutDecimal(p, t->fins_sent) = '\0';
    v.figure[0] = t->syns_sent;
    v.figure[1] = t->fins_sent;
    return v;
}
cell_value ws_ts(const tcb* t)
{
    cell_value v = number(0);
    v.text[0] = *YN(t->req_ws);
    v.text[1] = '/';
    v.text[2] = *YN(t->req_ts);
    v.text[3] = '\0';
    v.figure[0] = t->req_ws != 0;
    v.figure[1] = t->req_ts != 0;
    return v;
}
cell_value req_sack(const tcb* t)
{
    cell_value v = number(0);
    v.text[0] = *YN(t->req_sack);
    v.text[1] = '\0';
    v.figure[0] = t->req_sack != 0;
    return v;
}
cell_value avg_segm_size(const tcb* t)
{
    return number(u32_trunc(double(t->data_bytes_sent) / (double(t->data_pkts_sent) + 0.001)));
}
cell_value avg_win_adv(const tcb* t) { return number(AvgPerAck(t->win_adv_sum, t->ack_pkts_sent)); }
cell_value avg_cwin(const tcb* t) { return number(AvgPerAck(t->cwin_sum, t->ack_pkts_sent)); }
// The unique bytes over the connection's whole time; a connection that lasted no time has no
// rate (not a number: "NA").
cell_value throughput(const tcb* t)
{
    double etime = elapsed(t->owner->first_time, t->owner->last_time);
    if (etime == 0)
        return number(std::nan(""));
    return number(double(t->data_bytes_sent - t->rexmt_data_bytes) / (etime / 1000000.0));
}

// The four rows of a set of time statistics (microseconds), in milliseconds: minimum, maximum,
// average (the sum over the count + 0.0001; in the records the sum over the count, 0 without
// samples) and sample standard deviation.
template <uint32_t tcb::*F> cell_value ms(const tcb* t) { return number(double(t->*F) / 1000.0); }
template <double tcb::*Sum, uint32_t tcb::*N> cell_value avg_ms(const tcb* t)
{
    cell_value v = number(t->*Sum / (t->*N + 0.0001) / 1000.0);
    v.figure[0] = t->*N ? t->*Sum / t->*N / 1000.0 : 0.0;
    return v;
}
template <double tcb::*Sum, double tcb::*Sq, uint32_t tcb::*N> cell_value sdv_ms(const tcb* t)
{
    return number(SampleStdev(t->*Sum, t->*Sq, t->*N) / 1000.0);
}

bool resets(const tcb* a, const tcb* b) { return a->resets_sent || b->resets_sent; }
bool ws_or_ts(const tcb* a, const tcb* b)
{
    return a->req_ws || a->req_ts || b->req_ws || b->req_ts;
}
bool ws(const tcb* a, const tcb* b) { return a->req_ws || b->req_ws; }
bool sack(const tcb* a, const tcb* b) { return a->req_sack || b->req_sack; }
bool cwin(const tcb*, const tcb*) { return print_cwin; }
bool ambiguous(const tcb* a, const tcb* b) { return a->ambiguous_acks || b->ambiguous_acks; }
bool debugging(const tcb*, const tcb*) { return debug >= 1; }

constexpr const char* ambiguous_note = "\t  For the following 5 RTT statistics, only ACKs for\n"
                                       "\t  multiply-transmitted segments (ambiguous ACKs) were\n"
                                       "\t  considered.  Times are taken from the last instance\n"
                                       "\t  of a segment.\n";

using F = cell_format;
using K = figure_kind;

// The counters, in this order.
constexpr report_row counter_rows[] = {
    {"total packets", "", F::count, field<&tcb::pkts_sent>, nullptr, nullptr, "packets", nullptr,
     K::count},
    {"resets sent", "", F::count, field<&tcb::resets_sent>, resets, nullptr, "resets", nullptr,
     K::count},
    {"ack pkts sent", "", F::count, field<&tcb::ack_pkts_sent>, nullptr, nullptr, "ack_pkts",
     nullptr, K::count},
    {"unique bytes sent", "", F::count, unique_bytes, nullptr, nullptr, "unique_bytes", nullptr,
     K::count},
    {"actual data pkts", "", F::count, field<&tcb::data_pkts_sent>, nullptr, nullptr, "data_pkts",
     nullptr, K::count},
    {"actual data bytes", "", F::count, field<&tcb::data_bytes_sent>, nullptr, nullptr,
     "data_bytes", nullptr, K::count},
    {"rexmt data pkts", "", F::count, field<&tcb::rexmt_data_pkts>, nullptr, nullptr,
     "rexmt_data_pkts", nullptr, K::count},
    {"rexmt data bytes", "", F::count, field<&tcb::rexmt_data_bytes>, nullptr, nullptr,
     "rexmt_data_bytes", nullptr, K::count},
    {"outoforder pkts", "", F::count, field<&tcb::outoforder_pkts>, nullptr, nullptr,
     "outoforder_pkts", nullptr, K::count},
    {"SYN/FIN pkts sent", "", F::text, syns_fins, nullptr, nullptr, "syn_pkts", "fin_pkts",
     K::count},
    {"req 1323 ws/ts", "", F::text, ws_ts, ws_or_ts, nullptr, "req_ws", "req_ts", K::flag},
    {"adv wind scale", "", F::integer, field<&tcb::adv_wind_scale>, ws, nullptr, "adv_wind_scale",
     nullptr, K::count},
    {"req sack", "", F::text, req_sack, sack, nullptr, "req_sack", nullptr, K::flag},
    {"sacks sent", "", F::integer, field<&tcb::sacks_sent>, sack, nullptr, "sack_pkts", nullptr,
     K::count},
    {"mss requested", "bytes", F::count, field<&tcb::mss_requested>, nullptr, nullptr,
     "mss_requested", nullptr, K::count},
    {"max segm size", "bytes", F::count, field<&tcb::max_segm_size>, nullptr, nullptr,
     "max_segm_size", nullptr, K::count},
    {"min segm size", "bytes", F::count, field<&tcb::min_segm_size>, nullptr, nullptr,
     "min_segm_size", nullptr, K::count},
    {"avg segm size", "bytes", F::count, avg_segm_size, nullptr, nullptr, "avg_segm_size", nullptr,
     K::count},
    {"max win adv", "bytes", F::count, field<&tcb::max_win_adv>, nullptr, nullptr, "max_win_adv",
     nullptr, K::count},
    {"min win adv", "bytes", F::count, field<&tcb::min_win_adv>, nullptr, nullptr, "min_win_adv",
     nullptr, K::count},
    {"zero win adv", "times", F::count, field<&tcb::zero_win_adv>, nullptr, nullptr, "zero_win_adv",
     nullptr, K::count},
    {"avg win adv", "bytes", F::count, avg_win_adv, nullptr, nullptr, "avg_win_adv", nullptr,
     K::count},
    {"max cwin", "bytes", F::count, field<&tcb::max_cwin>, cwin, nullptr, "max_cwin", nullptr,
     K::count},
    {"min cwin", "bytes", F::count, field<&tcb::min_cwin>, cwin, nullptr, "min_cwin", nullptr,
     K::count},
    {"avg cwin", "bytes", F::count, avg_cwin, cwin, nullptr, "avg_cwin", nullptr, K::count},
    {"initial window", "bytes", F::count, field<&tcb::init_win_bytes>, nullptr, nullptr,
     "initial_window_bytes", nullptr, K::count},
    {"initial window", "pkts", F::count, field<&tcb::init_win_pkts>, nullptr, nullptr,
     "initial_window_pkts", nullptr, K::count},
    {"throughput", "Bps", F::rate, throughput, nullptr, nullptr, "throughput", nullptr, K::rate},
};

// The round-trip and retransmission times (-r), after an empty line, in this order.
constexpr report_row rtt_rows[] = {
    {"RTT samples", "", F::count, field<&tcb::rtt_samples>, nullptr, nullptr, "rtt_samples",
     nullptr, K::count},
    {"RTT min", "ms", F::ms, ms<&tcb::rtt_min>, nullptr, nullptr, "rtt_min_ms", nullptr, K::ms},
    {"RTT max", "ms", F::ms, ms<&tcb::rtt_max>, nullptr, nullptr, "rtt_max_ms", nullptr, K::ms},
    {"RTT avg", "ms", F::ms, avg_ms<&tcb::rtt_sum, &tcb::rtt_samples>, nullptr, nullptr,
     "rtt_avg_ms", nullptr, K::ms},
    {"RTT stdev", "ms", F::ms, sdv_ms<&tcb::rtt_sum, &tcb::rtt_sum_sq, &tcb::rtt_samples>, nullptr,
     nullptr, "rtt_stdev_ms", nullptr, K::ms},
    {"ambiguous acks", "", F::count, field<&tcb::ambiguous_acks>, ambiguous, ambiguous_note,
     "ambiguous_acks", nullptr, K::count},
    {"RTT min (last)", "ms", F::ms, ms<&tcb::rtt_last_min>, ambiguous, nullptr, "rtt_last_min_ms",
     nullptr, K::ms},
    {"RTT max (last)", "ms", F::ms, ms<&tcb::rtt_last_max>, ambiguous, nullptr, "rtt_last_max_ms",
     nullptr, K::ms},
    {"RTT avg (last)", "ms", F::ms, avg_ms<&tcb::rtt_last_sum, &tcb::rtt_last_samples>, ambiguous,
     nullptr, "rtt_last_avg_ms", nullptr, K::ms},
    {"RTT sdv (last)", "ms", F::ms,
     sdv_ms<&tcb::rtt_last_sum, &tcb::rtt_last_sum_sq, &tcb::rtt_last_samples>, ambiguous, nullptr,
     "rtt_last_stdev_ms", nullptr, K::ms},
    {"segs cum acked", "", F::count, field<&tcb::segs_cum_acked>, nullptr, nullptr,
     "segs_cum_acked", nullptr, K::count},
    {"duplicate acks", "", F::count, field<&tcb::duplicate_acks>, nullptr, nullptr,
     "duplicate_acks", nullptr, K::count},
    {"unknown acks:", "", F::count, field<&tcb::unknown_acks>, debugging, nullptr, "unknown_acks",
     nullptr, K::count},
    {"max # retrans", "", F::count, field<&tcb::max_retrans>, nullptr, nullptr, "max_retrans",
     nullptr, K::count},
    {"min retr time", "ms", F::ms, ms<&tcb::min_retr_time>, nullptr, nullptr, "retr_time_min_ms",
     nullptr, K::ms},
    {"max retr time", "ms", F::ms, ms<&tcb::max_retr_time>, nullptr, nullptr, "retr_time_max_ms",
     nullptr, K::ms},
    {"avg retr time", "ms", F::ms, avg_ms<&tcb::retr_time_sum, &tcb::retr_time_samples>, nullptr,
     nullptr, "retr_time_avg_ms", nullptr, K::ms},
    {"sdv retr time", "ms", F::ms,
     sdv_ms<&tcb::retr_time_sum, &tcb::retr_time_sum_sq, &tcb::retr_time_samples>, nullptr, nullptr,
     "retr_time_stdev_ms", nullptr, K::ms},
};

template <size_t N> void PrintRows(const report_row (&rows)[N], const tcb* a, const tcb* b)
{
    for (const report_row& r : rows) {
        if (r.when && !r.when(a, b))
            continue;
        if (r.before)
            report.put(r.before);
        cell_value va = r.field(a), vb = r.field(b);
        switch (r.format) {
        case F::count:
        case F::integer:
            PrintRowU(r.label, r.unit, r.format, uint32_t(va.number), uint32_t(vb.number));
            break;
        case F::text: PrintRowText(r.label, r.unit, va.text, vb.text); break;
        case F::ms: PrintRowF(r.label, r.unit, 1, va.number, vb.number); break;
        case F::rate: PrintRowF(r.label, r.unit, 0, va.number, vb.number); break;
        }
    }
}

template <size_t N>
void EachFigure(const report_row (&rows)[N], const tcb* t, figure_callback each, void* ctx)
{
    for (const report_row& r : rows) {
        if (r.name == nullptr)
            continue;
        cell_value v = r.field(t);
        each(ctx, report_figure{r.name, r.kind, r.label, r.unit}, v.figure[0]);
        if (r.name2)
            each(ctx, report_figure{r.name2, r.kind, r.label, r.unit}, v.figure[1]);
    }
}

// "\thost %-4s      %s\n" of "%s:" of the letter (in 16 bytes, as snprintf cut it) and the name.
void PutHost(const char* letter, const char* name)
{
    report.put("\thost ");
    size_t n = strlen(letter);
    size_t k = n < 15 ? n : 15;
    char* p = report.room(32);
    memcpy(p, letter, k);
    p += k;
    if (n < 15) {
        *p++ = ':';
        ++k;
    }
    for (; k < 4; ++k)
        *p++ = ' ';
    report.end(PutLeft(p, "", 6));
    report.put(name);
    report.put("\n");
}

// The head of the report: the hosts, whether the connection was complete, its times.
void PrintTraceHead(const tcp_pair* ptp)
{
    const tcb* a = ptp->a2b;
    const tcb* b = ptp->b2a;
    PutHost(a->host_letter, ptp->a_name);
    PutHost(b->host_letter, ptp->b_name);

    bool complete = ConnComplete(ptp);
    report.put("\tcomplete conn: ");
    report.put(ConnReset(ptp) ? "RESET" : complete ? "yes" : "no");
    if (complete) {
        report.put("\n");
    } else {
        report.put("\t(SYNs: ");
        char* p = PutDecimal(report.room(64), unsigned((a->syns_sent != 0) + (b->syns_sent != 0)));
        memcpy(p, ")  (FINs: ", 10);
        p = PutDecimal(p + 10, unsigned((a->fins_sent != 0) + (b->fins_sent != 0)));
        *p++ = ')';
        *p++ = '\n';
        report.end(p);
    }

    report.put("\tfirst packet:  ");
    report.put(ts2ascii(&ptp->first_time));
    report.put("\n\tlast packet:   ");
    report.put(ts2ascii(&ptp->last_time));

    double etime = elapsed(ptp->first_time, ptp->last_time);
    uint32_t secs = u32_trunc(etime / 1000000.0);
    uint32_t usecs = u32_trunc((etime / 1000000.0 - secs) * 1000000.0);
    // "\telapsed time:  %lu:%02lu:%02lu.%06lu\n"
    report.put("\n\telapsed time:  ");
    char* p = PutDecimal(report.room(64), secs / 3600);
    *p++ = ':';
    p = PutDecimal(p, (secs % 3600) / 60, 2);
    *p++ = ':';
    p = PutDecimal(p, secs % 60, 2);
    *p++ = '.';
    p = PutDecimal(p, usecs, 6);
    memcpy(p, "\n\ttotal packets: ", 17);
    p = PutDecimal(p + 17, ptp->total_pkts);
    *p++ = '\n';
    report.end(p);

    report.put("   ");
    report.put(a->host_letter);
    report.put("->");
    report.put(b->host_letter);
    report.put(":\t\t\t      ");
    report.put(b->host_letter);
    report.put("->");
    report.put(a->host_letter);
    report.put(":\n");
}

}  // namespace

bool ConnComplete(const tcp_pair* ptp)
{
    return ptp->a2b->syns_sent && ptp->b2a->syns_sent && ptp->a2b->fins_sent && ptp->b2a->fins_sent;
}

bool ConnReset(const tcp_pair* ptp) { return ptp->a2b->resets_sent + ptp->b2a->resets_sent > 0; }

void brief_reset() { brief_width = -1; }

// The length of a connection's endpoint text, "%s - %s (%s2%s)" of its names and letters.
size_t EndpointTextLen(const tcp_pair* ptp)
{
    return strlen(ptp->a_name) + 3 + strlen(ptp->b_name) + 2 + strlen(ptp->a2b->host_letter) + 1 +
           strlen(ptp->b2a->host_letter) + 1;
}

double SampleStdev(double sum, double sum2, uint32_t n)
{
    if (n <= 2)
        return 0.0;
    double dn = double(n);
    return std::sqrt((sum2 - sum * sum / dn) / (dn - 1));
}

void PrintTrace(tcp_pair* ptp)
{
    PrintTraceHead(ptp);
    PrintRows(counter_rows, ptp->a2b, ptp->b2a);
    if (print_rtt) {
        report.put("\n");
        PrintRows(rtt_rows, ptp->a2b, ptp->b2a);
    }
    report.flush();
}

void ReportFigures(const tcb* t, figure_callback each, void* ctx)
{
    EachFigure(counter_rows, t, each, ctx);
    EachFigure(rtt_rows, t, each, ctx);
}

// The width of the brief report's endpoint texts: the longest of all connections.
static int BriefWidth()
{
    int width = 0;
    for (int i = 0; i <= num_tcp_pairs; ++i) {
        int len = ttp[i]->endpoint_len;
        if (len > width)
            width = len;
    }
    if (debug > 2)
        fprintf(stderr, "Max name width: %d\n", width);
    return width;
}

void PrintBrief(tcp_pair* ptp)
{
    if (brief_width == -1)
        brief_width = BriefWidth();
    // The line is built by hand and written at once: with hundreds of thousands of
    // connections, formatted writes of its pieces cost more than the rest of the run.
    char line[2 * NAME_TEXT_MAX + 128];
    char* p = line;
    auto put = [&p](const char* t) {
        size_t n = strlen(t);
        memcpy(p, t, n);
        p += n;
    };
    put(ptp->a_name);
    put(" - ");
    put(ptp->b_name);
    put(" (");
    put(ptp->a2b->host_letter);
    put("2");
    put(ptp->b2a->host_letter);
    put(")");
    for (long n = p - line; n < brief_width; ++n)  // "%*s" with the negated width
        *p++ = ' ';
    p = PutCount(p, ptp->a2b->pkts_sent, '>');
    p = PutCount(p, ptp->b2a->pkts_sent, '<');
    if (ConnComplete(ptp))
        put("  (complete)");
    if (ConnReset(ptp))
        put("  (reset)");
    *p++ = '\n';
    fwrite(line, 1, size_t(p - line), stdout);
}
