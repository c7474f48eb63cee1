// The options of a TCP header, and the walk that reads them.
#ifndef SEGSCOPE_TCP_OPTIONS_H
#define SEGSCOPE_TCP_OPTIONS_H

#include <cstddef>
#include <cstdint>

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
struct tcp_options {
    uint16_t mss;
    uint8_t ws;
    uint32_t tsval;
    uint32_t tsecr;
    uint8_t sack_req;
    int8_t sack_count;
    uint8_t present;  // OPT_MSS, OPT_WS, OPT_TS of the options read
    sack_block sacks[MAX_SACKS];
};

// Reads the options of a TCP header of which at least the 20 fixed bytes are captured, up to
// plast, into a static record that the next call overwrites. What it cannot read it says (a cut
// with -w) and counts among the packets too short to process.
tcp_options* ParseOptions(const u_char* tcp, const u_char* plast);

// The walk over the option bytes from offset p to end (the header length), into *po.
void ParseOptionsWalk(const captured_bytes& c, size_t p, size_t end, tcp_options* po);

// ParseOptions into *po, inlined where it is called for every segment: the usual layout costs
// no call there.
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

    // Offsets may run past what was captured; they are only compared with it.
    captured_bytes c{tcp, captured_from(tcp, plast)};
    size_t end = tcp_hl_bytes(tcp);  // the caller made sure the fixed header was captured

    // Most segments carry no-operation, no-operation, timestamps and nothing else: read them
    // at once (the walk would read the same and report nothing).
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
