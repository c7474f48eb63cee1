// What can be wrong with a captured TCP segment, by name.
//
// Decoding a segment (DecodeSegment, segment.h) gives it one verdict: well-formed, or the first
// anomaly found in it, the headers first, then the options in their order. The row of each
// anomaly says what follows from it: whether the segment is still traced, whether it counts
// among the packets too short to process (ctrunc), and when the segment analysis and the
// packet dump name it. The counters and the messages are derived from these rows (segment.cpp
// for the headers, tcp_options.cpp for the options), so that the two can never disagree.
#ifndef SEGSCOPE_ANOMALY_H
#define SEGSCOPE_ANOMALY_H

#include <cstdint>

enum seg_verdict : uint8_t {
    SEG_WELL_FORMED,
    // Not traced.
    SEG_TRUNC_IP_HDR,    // the IP header, as long as its length field says, not captured
    SEG_TRUNC_TCP_HDR,   // the 20 fixed bytes of the TCP header not captured
    SEG_BAD_IP_HLEN,     // IP header length below 5 words: the TCP header would start inside it
    SEG_BAD_TCP_HLEN,    // TCP data offset below 5 words (the fixed fields are decoded)
    SEG_TRUNC_IPV6_HDR,  // the 40 bytes of the IPv6 header not captured
    SEG_TRUNC_EXT_HDR,   // an IPv6 extension header, as long as its length says, not captured
    // Traced.
    SEG_SHORT_TOTAL_LEN,    // IP total length below the two headers: the segment has no payload
    SEG_SHORT_PAYLOAD_LEN,  // IPv6 payload length below the extension and TCP headers: the same
    SEG_OPT_CUT_SHORT,      // an option's kind, length or value, or a SACK block, not captured
    SEG_OPT_LEN_ZERO,       // an option of length 0: the options after it are not read
    SEG_TOO_MANY_SACKS,     // more SACK blocks in an option than are kept: the rest are dropped
};

// When a reporter names an anomaly: never, with -w only, or always.
enum class says : uint8_t { never, with_w, always };

struct seg_anomaly {
    seg_verdict verdict;
    const char* name;
    bool traced;      // the segment is analysed all the same
    bool fields;      // the fixed fields of the TCP header are decoded: the dump prints them
    bool counted;     // each of the dump and the analysis that meets it counts it in ctrunc
    says trace_says;  // the analysis's message, on standard error
    // The dump's line on standard output for the headers; for the options, their messages on
    // standard error, which the dump prints as the analysis does.
    says dump_says;
};

// In the order of seg_verdict: verdict, name, traced, fields, counted, trace says, dump says.
inline constexpr seg_anomaly seg_anomalies[] = {
    {SEG_WELL_FORMED, "well-formed", true, true, false, says::never, says::never},
    {SEG_TRUNC_IP_HDR, "truncated IP header", false, false, true, says::with_w, says::with_w},
    {SEG_TRUNC_TCP_HDR, "truncated TCP header", false, false, true, says::with_w, says::with_w},
    {SEG_BAD_IP_HLEN, "IP header length below the minimum", false, false, true, says::with_w,
     says::always},
    {SEG_BAD_TCP_HLEN, "TCP data offset below the minimum", false, true, true, says::with_w,
     says::always},
    {SEG_TRUNC_IPV6_HDR, "truncated IPv6 header", false, false, true, says::with_w, says::with_w},
    {SEG_TRUNC_EXT_HDR, "extension header cut short", false, false, true, says::with_w,
     says::with_w},
    {SEG_SHORT_TOTAL_LEN, "total length below the headers", true, true, false, says::never,
     says::never},
    {SEG_SHORT_PAYLOAD_LEN, "payload length below the headers", true, true, false, says::never,
     says::never},
    {SEG_OPT_CUT_SHORT, "option cut short", true, true, true, says::with_w, says::with_w},
    {SEG_OPT_LEN_ZERO, "option length 0", true, true, false, says::always, says::always},
    {SEG_TOO_MANY_SACKS, "too many SACK blocks", true, true, false, says::always, says::always},
};

constexpr bool anomalies_in_order()
{
    for (unsigned i = 0; i < sizeof seg_anomalies / sizeof seg_anomalies[0]; ++i)
        if (seg_anomalies[i].verdict != i)
            return false;
    return true;
}
static_assert(anomalies_in_order(),
              "seg_anomalies: one row per seg_verdict, in its order; add the row of a new verdict "
              "where its name stands in the enum");

inline const seg_anomaly& anomaly_of(seg_verdict v) { return seg_anomalies[v]; }

#endif
