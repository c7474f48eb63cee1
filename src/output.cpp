// Connection reports: the long two-column report and the one-line brief report.
#include "output.h"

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

// A row: the A->B cell and the B->A cell, each after five blanks; written with one call.
void PrintRow(const char* label, const char* a, const char* ua, const char* b, const char* ub)
{
    char row[512];  // labels, values (at most 63 characters) and units are short
    char* p = PutLeft(row, "", 5);
    p = PrintCell(p, label, a, ua);
    p = PutLeft(p, "", 5);
    p = PrintCell(p, label, b, ub);
    *p++ = '\n';
    fwrite(row, 1, size_t(p - row), stdout);
}

// The value formats of the rows of integers: what each row's value looks like.
enum class cell_format {
    count,    // "%8lu": right-justified in 8 characters
    integer,  // "%d" of the value as an int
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

// A row of integers.
void PrintRowU(const char* label, const char* unit, cell_format format, uint32_t a, uint32_t b)
{
    char va[32], vb[32];
    FormatU(va, sizeof va, format, a);
    FormatU(vb, sizeof vb, format, b);
    PrintRow(label, va, unit, vb, unit);
}

// A row of texts, as they are.
void PrintRowU(const char* label, const char* unit, const char* a, const char* b)
{
    PrintRow(label, a, unit, b, unit);
}

// A row of doubles, "%8.<decimals>f"; a value that is not finite is "NA" without its unit.
void PrintRowF(const char* label, const char* unit, int decimals, double a, double b)
{
    char va[64], vb[64];  // the values are at most some thirty characters long
    bool fa = std::isfinite(a), fb = std::isfinite(b);
    if (fa)
        snprintf(va, sizeof va, "%8.*f", decimals, a);
    else
        snprintf(va, sizeof va, "NA");
    if (fb)
        snprintf(vb, sizeof vb, "%8.*f", decimals, b);
    else
        snprintf(vb, sizeof vb, "NA");
    PrintRow(label, va, fa ? unit : "", vb, fb ? unit : "");
}

// The four rows of one set of time statistics (microseconds), in milliseconds: minimum,
// maximum, average (the sum over the count + 0.0001) and sample standard deviation.
struct time_rows {
    const char* min;
    const char* max;
    const char* avg;
    const char* sdv;
};
struct time_values {
    uint32_t min, max;
    double sum, sum_sq;
    uint32_t n;
};
void PrintTimeRows(const time_rows& label, const time_values& a, const time_values& b)
{
    auto ms = [](uint32_t us) { return double(us) / 1000.0; };
    PrintRowF(label.min, "ms", 1, ms(a.min), ms(b.min));
    PrintRowF(label.max, "ms", 1, ms(a.max), ms(b.max));
    PrintRowF(label.avg, "ms", 1, a.sum / (a.n + 0.0001) / 1000.0, b.sum / (b.n + 0.0001) / 1000.0);
    PrintRowF(label.sdv, "ms", 1, SampleStdev(a.sum, a.sum_sq, a.n) / 1000.0,
              SampleStdev(b.sum, b.sum_sq, b.n) / 1000.0);
}

time_values rtt_values(const tcb* t)
{
    return {t->rtt_min, t->rtt_max, t->rtt_sum, t->rtt_sum_sq, t->rtt_samples};
}
time_values rtt_last_values(const tcb* t)
{
    return {t->rtt_last_min, t->rtt_last_max, t->rtt_last_sum, t->rtt_last_sum_sq,
            t->rtt_last_samples};
}
time_values retr_values(const tcb* t)
{
    return {t->min_retr_time, t->max_retr_time, t->retr_time_sum, t->retr_time_sum_sq,
            t->retr_time_samples};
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

}  // namespace

bool ConnComplete(const tcp_pair* ptp)
{
    return ptp->a2b.syns_sent && ptp->b2a.syns_sent && ptp->a2b.fins_sent && ptp->b2a.fins_sent;
}

bool ConnReset(const tcp_pair* ptp) { return ptp->a2b.resets_sent + ptp->b2a.resets_sent > 0; }

void brief_reset() { brief_width = -1; }

// The length of a connection's endpoint text, "%s - %s (%s2%s)" of its names and letters.
size_t EndpointTextLen(const tcp_pair* ptp)
{
    return strlen(ptp->a_name) + 3 + strlen(ptp->b_name) + 2 + strlen(ptp->a2b.host_letter) + 1 +
           strlen(ptp->b2a.host_letter) + 1;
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
    const tcb* a = &ptp->a2b;
    const tcb* b = &ptp->b2a;
    char letter[16];

    snprintf(letter, sizeof letter, "%s:", a->host_letter);
    printf("\thost %-4s      %s\n", letter, ptp->a_name);
    snprintf(letter, sizeof letter, "%s:", b->host_letter);
    printf("\thost %-4s      %s\n", letter, ptp->b_name);

    bool complete = ConnComplete(ptp);
    printf("\tcomplete conn: %s", ConnReset(ptp) ? "RESET" : complete ? "yes" : "no");
    if (complete)
        printf("\n");
    else
        printf("\t(SYNs: %u)  (FINs: %u)\n", unsigned((a->syns_sent != 0) + (b->syns_sent != 0)),
               unsigned((a->fins_sent != 0) + (b->fins_sent != 0)));

    printf("\tfirst packet:  %s\n", ts2ascii(&ptp->first_time));
    printf("\tlast packet:   %s\n", ts2ascii(&ptp->last_time));

    double etime = elapsed(ptp->first_time, ptp->last_time);
    uint32_t secs = u32_trunc(etime / 1000000.0);
    uint32_t usecs = u32_trunc((etime / 1000000.0 - secs) * 1000000.0);
    printf("\telapsed time:  %lu:%02lu:%02lu.%06lu\n", (unsigned long)(secs / 3600),
           (unsigned long)((secs % 3600) / 60), (unsigned long)(secs % 60), (unsigned long)usecs);
    printf("\ttotal packets: %lu\n", (unsigned long)ptp->total_pkts);

    printf("   %s->%s:\t\t\t      %s->%s:\n", a->host_letter, b->host_letter, b->host_letter,
           a->host_letter);

    PrintRowU("total packets", "", cell_format::count, a->pkts_sent, b->pkts_sent);
    if (a->resets_sent || b->resets_sent)
        PrintRowU("resets sent", "", cell_format::count, a->resets_sent, b->resets_sent);
    PrintRowU("ack pkts sent", "", cell_format::count, a->ack_pkts_sent, b->ack_pkts_sent);
    PrintRowU("unique bytes sent", "", cell_format::count, a->data_bytes_sent - a->rexmt_data_bytes,
              b->data_bytes_sent - b->rexmt_data_bytes);
    PrintRowU("actual data pkts", "", cell_format::count, a->data_pkts_sent, b->data_pkts_sent);
    PrintRowU("actual data bytes", "", cell_format::count, a->data_bytes_sent, b->data_bytes_sent);
    PrintRowU("rexmt data pkts", "", cell_format::count, a->rexmt_data_pkts, b->rexmt_data_pkts);
    PrintRowU("rexmt data bytes", "", cell_format::count, a->rexmt_data_bytes, b->rexmt_data_bytes);
    PrintRowU("outoforder pkts", "", cell_format::count, a->outoforder_pkts, b->outoforder_pkts);

    char ta[32], tb[32];
    snprintf(ta, sizeof ta, "%d/%d", a->syns_sent, a->fins_sent);
    snprintf(tb, sizeof tb, "%d/%d", b->syns_sent, b->fins_sent);
    PrintRowU("SYN/FIN pkts sent", "", ta, tb);

    if (a->req_ws || a->req_ts || b->req_ws || b->req_ts) {
        snprintf(ta, sizeof ta, "%s/%s", YN(a->req_ws), YN(a->req_ts));
        snprintf(tb, sizeof tb, "%s/%s", YN(b->req_ws), YN(b->req_ts));
        PrintRowU("req 1323 ws/ts", "", ta, tb);
    }
    if (a->req_ws || b->req_ws)
        PrintRowU("adv wind scale", "", cell_format::integer, a->adv_wind_scale, b->adv_wind_scale);
    if (a->req_sack || b->req_sack) {
        PrintRowU("req sack", "", YN(a->req_sack), YN(b->req_sack));
        PrintRowU("sacks sent", "", cell_format::integer, a->sacks_sent, b->sacks_sent);
    }

    PrintRowU("mss requested", "bytes", cell_format::count, a->mss_requested, b->mss_requested);
    PrintRowU("max segm size", "bytes", cell_format::count, a->max_segm_size, b->max_segm_size);
    PrintRowU("min segm size", "bytes", cell_format::count, a->min_segm_size, b->min_segm_size);
    PrintRowU("avg segm size", "bytes", cell_format::count,
              u32_trunc(double(a->data_bytes_sent) / (double(a->data_pkts_sent) + 0.001)),
              u32_trunc(double(b->data_bytes_sent) / (double(b->data_pkts_sent) + 0.001)));
    PrintRowU("max win adv", "bytes", cell_format::count, a->max_win_adv, b->max_win_adv);
    PrintRowU("min win adv", "bytes", cell_format::count, a->min_win_adv, b->min_win_adv);
    PrintRowU("zero win adv", "times", cell_format::count, a->zero_win_adv, b->zero_win_adv);
    PrintRowU("avg win adv", "bytes", cell_format::count,
              AvgPerAck(a->win_adv_sum, a->ack_pkts_sent),
              AvgPerAck(b->win_adv_sum, b->ack_pkts_sent));
    if (print_cwin) {
        PrintRowU("max cwin", "bytes", cell_format::count, a->max_cwin, b->max_cwin);
        PrintRowU("min cwin", "bytes", cell_format::count, a->min_cwin, b->min_cwin);
        PrintRowU("avg cwin", "bytes", cell_format::count, AvgPerAck(a->cwin_sum, a->ack_pkts_sent),
                  AvgPerAck(b->cwin_sum, b->ack_pkts_sent));
    }
    PrintRowU("initial window", "bytes", cell_format::count, a->init_win_bytes, b->init_win_bytes);
    PrintRowU("initial window", "pkts", cell_format::count, a->init_win_pkts, b->init_win_pkts);
    if (etime == 0) {
        PrintRowU("throughput", "", "NA", "NA");
    } else {
        double secs_d = etime / 1000000.0;
        PrintRowF("throughput", "Bps", 0, double(a->data_bytes_sent - a->rexmt_data_bytes) / secs_d,
                  double(b->data_bytes_sent - b->rexmt_data_bytes) / secs_d);
    }

    if (!print_rtt)
        return;

    printf("\n");
    PrintRowU("RTT samples", "", cell_format::count, a->rtt_samples, b->rtt_samples);
    PrintTimeRows({"RTT min", "RTT max", "RTT avg", "RTT stdev"}, rtt_values(a), rtt_values(b));

    if (a->ambiguous_acks || b->ambiguous_acks) {
        printf("\t  For the following 5 RTT statistics, only ACKs for\n"
               "\t  multiply-transmitted segments (ambiguous ACKs) were\n"
               "\t  considered.  Times are taken from the last instance\n"
               "\t  of a segment.\n");
        PrintRowU("ambiguous acks", "", cell_format::count, a->ambiguous_acks, b->ambiguous_acks);
        PrintTimeRows({"RTT min (last)", "RTT max (last)", "RTT avg (last)", "RTT sdv (last)"},
                      rtt_last_values(a), rtt_last_values(b));
    }

    PrintRowU("segs cum acked", "", cell_format::count, a->segs_cum_acked, b->segs_cum_acked);
    PrintRowU("duplicate acks", "", cell_format::count, a->duplicate_acks, b->duplicate_acks);
    if (debug >= 1)
        PrintRowU("unknown acks:", "", cell_format::count, a->unknown_acks, b->unknown_acks);
    PrintRowU("max # retrans", "", cell_format::count, a->max_retrans, b->max_retrans);
    PrintTimeRows({"min retr time", "max retr time", "avg retr time", "sdv retr time"},
                  retr_values(a), retr_values(b));
}

void PrintBrief(tcp_pair* ptp)
{
    if (brief_width == -1) {
        brief_width = 0;
        for (int i = 0; i <= num_tcp_pairs; ++i) {
            int len = ttp[i]->endpoint_len;
            if (len > brief_width)
                brief_width = len;
        }
        if (debug > 2)
            fprintf(stderr, "Max name width: %d\n", brief_width);
    }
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
    put(ptp->a2b.host_letter);
    put("2");
    put(ptp->b2a.host_letter);
    put(")");
    for (long n = p - line; n < brief_width; ++n)  // "%*s" with the negated width
        *p++ = ' ';
    p = PutCount(p, ptp->a2b.pkts_sent, '>');
    p = PutCount(p, ptp->b2a.pkts_sent, '<');
    if (ConnComplete(ptp))
        put("  (complete)");
    if (ConnReset(ptp))
        put("  (reset)");
    *p++ = '\n';
    fwrite(line, 1, size_t(p - line), stdout);
}
