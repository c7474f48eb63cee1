// What the segment analysis and the packet dump say of a segment whose headers are wrong, as the
// rows of its verdict say (anomaly.h). The options' anomalies are said by ReportOptions
// (tcp_options.cpp).
#include "segment.h"

#include <cstdio>

#include "settings.h"
#include "util.h"

namespace {

// Any value other than these two keeps the line silent, whatever the settings.
bool said(says when) { return when == says::always || (when == says::with_w && printtrunc); }

}  // namespace

void ReportUntraced(const tcp_segment& seg)
{
    const seg_anomaly& a = anomaly_of(seg.verdict);
    if (said(a.trace_says)) {
        switch (seg.verdict) {
        case SEG_BAD_IP_HLEN:
            // ip_hlen is in bytes while the header field counts 4-byte words, so 16 bytes are
            // reported as 4.
            fprintf(stderr, "TCP packet %d IP header length %u below 5, ignored\n", pnum,
                    seg.ip_hlen / 4);
            break;
        case SEG_BAD_TCP_HLEN:
            fprintf(stderr, "TCP packet %d TCP data offset %u below 5, ignored\n", pnum,
                    seg.tcp_hlen / 4);
            break;
        default:
            fprintf(stderr, "TCP packet %d truncated too short to trace, ignored\n", pnum);
            break;
        }
    }
    // Counting does not depend on the message: a segment whose line is suppressed still adds to
    // ctrunc.
    if (a.counted)
        wrap_inc(ctrunc);
}

// Writes straight to standard output, so a caller holding buffered dump text must flush it first,
// as put_header_anomaly does.
void DumpHeaderAnomaly(const tcp_segment& seg)
{
    const seg_anomaly& a = anomaly_of(seg.verdict);
    if (said(a.dump_says)) {
        switch (seg.verdict) {
        case SEG_BAD_IP_HLEN:
            printf("\t[IP header length %u below 5, no TCP details]\n", seg.ip_hlen / 4);
            break;
        case SEG_BAD_TCP_HLEN:
            printf("\t[TCP data offset %u below 5, no options]\n", seg.tcp_hlen / 4);
            break;
        default: printf("\t[packet truncated too short for TCP details]\n"); break;
        }
    }
    if (a.counted)
        wrap_inc(ctrunc);
}

bool DecodeSegment6Walk(const u_char* ip, const u_char* plast, tcp_segment* seg)
{
    captured_bytes b{ip, captured_from(ip, plast)};
    ipv6_chain chain = walk_ipv6(b);
    seg->v6 = true;
    seg->ip = ip;
    seg->plast = plast;
    seg->ip_hlen = chain.tcp_off;
    // Without the whole fixed header the walk's offset is not used: ip_hlen falls back to the
    // fixed length.
    if (!b.has(0, IPV6_HDR_LEN)) {
        seg->ip_hlen = IPV6_HDR_LEN;
        seg->verdict = SEG_TRUNC_IPV6_HDR;
        return false;
    }
    // The walk must end at TCP with every byte before it captured, else no TCP offset can be
    // relied on.
    if (chain.end != v6_end::tcp || !b.has(0, chain.tcp_off)) {
        seg->verdict = SEG_TRUNC_EXT_HDR;
        return false;
    }
    // With an 8-byte extension header TCP starts at 48, so 68 captured bytes are needed for its
    // fixed 20.
    if (!b.has(chain.tcp_off, TCP_HDR_MIN)) {
        seg->verdict = SEG_TRUNC_TCP_HDR;
        return false;
    }
    return DecodeSegment6Tcp(ip, plast, chain.tcp_off, seg);
}
