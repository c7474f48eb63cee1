// TCP options: the walk over the options of one header, which reads the maximum segment size,
// the window scale, the timestamps, SACK permitted and the SACK blocks from the captured bytes
// only, and says what it could not read.
#include "tcp_options.h"

#include <cstdio>

#include "settings.h"
#include "util.h"

namespace {

tcp_options opts;  // overwritten by every ParseOptions call

// The option kinds the analysis reads, with their names in messages and the value bytes each
// needs after its length byte (SACK blocks are checked one by one).
struct tcp_option_kind {
    tcp_opt kind;
    const char* name;
    uint8_t value_len;
};
constexpr tcp_option_kind tcp_option_kinds[] = {
    {tcp_opt::mss, "TCPOPT_MAXSEG", 2},
    {tcp_opt::window_scale, "TCPOPT_WS", 1},
    {tcp_opt::sack_permitted, "TCPOPT_SACK_PERM", 0},
    {tcp_opt::sack, "TCPOPT_SACK", 0},
    {tcp_opt::timestamps, "TCPOPT_TS", 8},
};
constexpr tcp_option_kind unknown_option = {tcp_opt::end_of_list, "TCPOPT_UNKNOWN", 0};

const tcp_option_kind& option_kind(u_char kind)
{
    for (const tcp_option_kind& k : tcp_option_kinds)
        if (u_char(k.kind) == kind)
            return k;
    return unknown_option;
}

// Notes a finding of the walk; one like the last (another SACK block dropped) adds to it.
void found(tcp_options* po, opt_finding_kind what, u_char kind)
{
    if (po->nfindings > 0) {
        opt_finding& last = po->findings[po->nfindings - 1];
        if (what == OPT_TOO_MANY_SACKS && last.what == what && last.repeat < 255) {
            ++last.repeat;
            return;
        }
    }
    if (po->nfindings < MAX_OPT_FINDINGS)  // always: see MAX_OPT_FINDINGS
        po->findings[po->nfindings++] = opt_finding{what, kind, 1};
}

// The SACK blocks of an option of length len at p, while they start inside it.
void read_sack_blocks(const captured_bytes& c, size_t p, size_t len, tcp_options* po)
{
    po->sack_count = 0;
    for (size_t b = p + 2; b < p + len; b += 8) {
        if (!c.has(b, 8)) {
            found(po, OPT_SACK_CUT, u_char(tcp_opt::sack));
            return;
        }
        if (po->sack_count >= MAX_SACKS) {
            found(po, OPT_TOO_MANY_SACKS, u_char(tcp_opt::sack));
            continue;
        }
        po->sacks[po->sack_count].left_edge = c.be32(b);
        po->sacks[po->sack_count].right_edge = c.be32(b + 4);
        ++po->sack_count;
    }
}

// Whether the reader of the options names an anomaly of theirs.
bool said(says when) { return when == says::always || (when == says::with_w && printtrunc); }

}  // namespace

seg_verdict finding_anomaly(opt_finding_kind what)
{
    switch (what) {
    case OPT_KIND_CUT:
    case OPT_VALUE_CUT:
    case OPT_SACK_CUT: return SEG_OPT_CUT_SHORT;
    case OPT_LEN_ZERO: return SEG_OPT_LEN_ZERO;
    case OPT_TOO_MANY_SACKS: return SEG_TOO_MANY_SACKS;
    case OPT_UNKNOWN_KIND: break;
    }
    return SEG_WELL_FORMED;
}

seg_verdict options_verdict(const tcp_options& o)
{
    for (int i = 0; i < o.nfindings; ++i)
        if (seg_verdict v = finding_anomaly(o.findings[i].what))
            return v;
    return SEG_WELL_FORMED;
}

namespace {

// The message of a finding of the options of packet pnum.
void say(const opt_finding& f)
{
    const char* name = option_kind(f.kind).name;
    switch (f.what) {
    case OPT_KIND_CUT:
        fprintf(stderr, "ParseOptions: packet %d too short to parse remaining options\n", pnum);
        break;
    case OPT_VALUE_CUT:
        fprintf(stderr,
                "ParseOptions: packet %d %s option cut short by snap length, skipping other "
                "options\n",
                pnum, name);
        break;
    case OPT_SACK_CUT:
        fprintf(stderr, "packet %d: SACK block truncated, ignoring the rest\n", pnum);
        break;
    case OPT_LEN_ZERO:
        fprintf(stderr, "ParseOptions: packet %d %s option has length 0, skipping other options\n",
                pnum, name);
        break;
    case OPT_TOO_MANY_SACKS: fprintf(stderr, "Warning, internal error, too many sacks!!\n"); break;
    case OPT_UNKNOWN_KIND: fprintf(stderr, "Warning, ignoring unknown TCP option 0x%x\n", f.kind);
    }
}

}  // namespace

void ReportOptionFindings(const tcp_options& o)
{
    for (int i = 0; i < o.nfindings; ++i) {
        const opt_finding& f = o.findings[i];
        if (f.what == OPT_UNKNOWN_KIND) {  // no anomaly: named at debug level 1
            if (debug)
                say(f);
            continue;
        }
        const seg_anomaly& a = anomaly_of(finding_anomaly(f.what));
        for (int n = 0; n < f.repeat; ++n) {
            if (said(a.trace_says))
                say(f);
            if (a.counted)
                wrap_inc(ctrunc);
        }
    }
}

[[gnu::noinline]] void ParseOptionsWalk(const captured_bytes& c, size_t p, size_t end,
                                        tcp_options* po)
{
    while (p < end) {
        if (!c.has(p, 1)) {
            found(po, OPT_KIND_CUT, 0);
            return;
        }
        u_char kind = c.u8(p);
        // An end of list does not end the walk.
        if (kind == u_char(tcp_opt::end_of_list) || kind == u_char(tcp_opt::no_op)) {
            ++p;
            continue;
        }
        const tcp_option_kind& k = option_kind(kind);
        if (&k == &unknown_option)
            found(po, OPT_UNKNOWN_KIND, kind);

        // In this order: the length byte captured, a length of 0, the value bytes captured.
        if (!c.has(p + 1, 1)) {
            found(po, OPT_VALUE_CUT, kind);
            return;
        }
        size_t len = c.u8(p + 1);
        if (len == 0) {
            found(po, OPT_LEN_ZERO, kind);
            return;
        }
        if (!c.has(p + 2, k.value_len)) {
            found(po, OPT_VALUE_CUT, kind);
            return;
        }

        // Values sit at their fixed places whatever the length byte says.
        switch (tcp_opt(kind)) {
        case tcp_opt::mss:
            po->mss = c.be16(p + 2);
            po->present |= OPT_MSS;
            break;
        case tcp_opt::window_scale:
            po->ws = c.u8(p + 2);
            po->present |= OPT_WS;
            break;
        case tcp_opt::sack_permitted: po->sack_req = 1; break;
        case tcp_opt::sack: read_sack_blocks(c, p, len, po); break;
        case tcp_opt::timestamps:
            po->tsval = c.be32(p + 2);
            po->tsecr = c.be32(p + 6);
            po->present |= OPT_TS;
            break;
        default: break;
        }
        p += len;
    }
}

tcp_options* ParseOptions(const u_char* tcp, const u_char* plast)
{
    ReadOptions(tcp, plast, &opts);
    ReportOptions(opts);
    return &opts;
}
