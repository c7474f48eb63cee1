// The options of a TCP header, and the walk that reads them.
#ifndef SEGSCOPE_TCP_OPTIONS_H
#define SEGSCOPE_TCP_OPTIONS_H

#include <cstddef>
#include <cstdint>

#include "anomaly.h"
#include "packet.h"

// The option kinds (RFC 9293 3.1; window scale and timestamps RFC 7323, SACK RFC 2018).
enum class tcp_opt : u_char {
    end_of_list = 0,
    no_op = 1,
    mss = 2,
    window_scale = 3,
    sack_permitted = 4,
    sack = 5,
    timestamps = 8,
};
constexpr size_t TCPOLEN_TIMESTAMPS = 10;  // kind, length, two 32-bit values

constexpr int MAX_SACKS = 10;
struct sack_block {
    uint32_t left_edge;
    uint32_t right_edge;
};
// The options that a header carried are in `present`: a value field holds all ones while its
// option is absent, and an option may carry all ones itself (an MSS of 65535, a timestamp of
// 2^32 - 1).
constexpr uint8_t OPT_MSS = 1, OPT_WS = 2, OPT_TS = 4;

// What the walk found that is not an option's value, in the order found: its anomalies, and
// the kinds it does not read. The walk says nothing itself; ReportOptions says what each
// finding calls for, once for each of its readers (the analysis, and the dump).
enum opt_finding_kind : uint8_t {
    OPT_KIND_CUT,        // the kind byte of an option not captured: the walk ends
    OPT_VALUE_CUT,       // the length byte or the value of an option not captured: the walk ends
    OPT_SACK_CUT,        // a SACK block not captured: the option's other blocks are not read
    OPT_LEN_ZERO,        // an option of length 0: the walk ends
    OPT_TOO_MANY_SACKS,  // SACK blocks beyond MAX_SACKS, dropped (`repeat` of them)
    OPT_UNKNOWN_KIND,    // an option of a kind the walk does not read (no anomaly)
};
struct opt_finding {
    opt_finding_kind what;
    u_char kind;     // the option's kind byte (not for OPT_KIND_CUT)
    uint8_t repeat;  // findings of this kind in a row (OPT_TOO_MANY_SACKS), else 1
};
// Room for every finding of the longest options area: each finding but the last two of a walk
// comes with an option of at least one byte (of at most 40), and blocks beyond MAX_SACKS take
// more than the area's bytes, so only the last option has them.
constexpr int MAX_OPT_FINDINGS = (60 - 20) + 2;

struct tcp_options {
    uint16_t mss;
    uint8_t ws;
    uint32_t tsval;
    uint32_t tsecr;
    uint8_t sack_req;
    int8_t sack_count;
    uint8_t present;    // OPT_MSS, OPT_WS, OPT_TS of the options read
    uint8_t nfindings;  // findings[0 .. nfindings-1]
    sack_block sacks[MAX_SACKS];
    opt_finding findings[MAX_OPT_FINDINGS];
};

// The anomaly of a finding (SEG_WELL_FORMED for a kind that is not read).
seg_verdict finding_anomaly(opt_finding_kind what);
// The first anomaly of the options, or SEG_WELL_FORMED.
seg_verdict options_verdict(const tcp_options& o);

// Says what the findings of the options call for, as their anomalies' rows say (a cut with -w,
// a zero length and dropped SACK blocks always, an unknown kind at debug level 1), and counts
// those that count among the packets too short to process. Each reader of the options reports
// them: so with the dump on, each finding is said and counted twice.
void ReportOptionFindings(const tcp_options& o);
inline void ReportOptions(const tcp_options& o)
{
    if (o.nfindings != 0)  // nearly always: the options of a segment are well-formed
        ReportOptionFindings(o);
}

// Reads the options of a TCP header of which at least the 20 fixed bytes are captured, up to
// plast, into a static record that the next call overwrites, and reports them (ReportOptions).
tcp_options* ParseOptions(const u_char* tcp, const u_char* plast);

// The walk over the option bytes from offset p to end (the header length), into *po.
void ParseOptionsWalk(const captured_bytes& c, size_t p, size_t end, tcp_options* po);

// The options of a TCP header into *po, without a word: ParseOptions without its report,
// inlined where it is called for every segment, so that the usual layout costs no call.
[[gnu::always_inline]] inline void ReadOptions(const u_char* tcp, const u_char* plast,
                                               tcp_options* po)
{
    po->mss = 0xFFFF;
    po->ws = 0xFF;
    po->tsval = 0xFFFFFFFF;
    po->tsecr = 0xFFFFFFFF;
    po->sack_req = 0;
    po->sack_count = -1;
    po->present = 0;
    po->nfindings = 0;

    // Offsets may run past what was captured; they are only compared with it.
    captured_bytes c{tcp, captured_from(tcp, plast)};
    size_t end = tcp_hl_bytes(tcp);  // the caller made sure the fixed header was captured

    // Most segments carry no-operation, no-operation, timestamps and nothing else: read them
    // at once (the walk would read the same and find nothing).
    if (end == TCP_HDR_MIN + 12 && c.has(TCP_HDR_MIN, 12) &&
        c.u8(TCP_HDR_MIN) == u_char(tcp_opt::no_op) &&
        c.u8(TCP_HDR_MIN + 1) == u_char(tcp_opt::no_op) &&
        c.u8(TCP_HDR_MIN + 2) == u_char(tcp_opt::timestamps) &&
        c.u8(TCP_HDR_MIN + 3) == TCPOLEN_TIMESTAMPS) {
        po->tsval = c.be32(TCP_HDR_MIN + 4);
        po->tsecr = c.be32(TCP_HDR_MIN + 8);
        po->present = OPT_TS;
    } else if (end > TCP_HDR_MIN) {
        ParseOptionsWalk(c, TCP_HDR_MIN, end, po);
    }
}

#endif
