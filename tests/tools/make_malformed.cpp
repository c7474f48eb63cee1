// Writes the captures of tests/data/malformed: one per anomaly of a segment's decoding
// (src/anomaly.h), each a short connection with the malformed segments among whole ones, so
// that the golden cases of tests/data/TESTLIST show the report, the dump and the -w messages of
// each. The same program writes the same files (ctest malformed-captures checks them).
//   make_malformed DIR
#include <cstdio>
#include <string>
#include <vector>

#include "capbuild.h"

using namespace capbuild;

namespace {

constexpr size_t ETH = 14;  // the link header before the IP header in every frame
constexpr size_t TCP_AT = ETH + 20;

const uint32_t A = ip4(10, 0, 0, 1), B = ip4(10, 0, 0, 2);

// The options of most segments: two no-operations, then the timestamps.
Bytes nop_nop_ts(uint32_t val, uint32_t ecr) { return opt_nop() + opt_nop() + opt_ts(val, ecr); }

// Every capture starts the same way: a handshake that offers every option the analysis reads,
// then 100 bytes from A and their acknowledgement.
Conn start(std::vector<Record>& recs)
{
    Conn c(recs, A, 1024, B, 80, 1000, 5000);
    c.handshake(1.0, pad(opt_mss(1460) + opt_ws(2) + opt_sackperm() + opt_ts(1, 0)),
                pad(opt_mss(1400) + opt_ws(3) + opt_sackperm() + opt_ts(2, 1)));
    c.send(true, 1.01, ACK | PSH, 100, nop_nop_ts(3, 2));
    c.send(false, 1.02, ACK, 0, nop_nop_ts(4, 3));
    return c;
}

// ... and ends with 100 more bytes from A, their acknowledgement and the FINs.
void finish(Conn& c, double t)
{
    c.send(true, t, ACK | PSH, 100, nop_nop_ts(20, 10));
    c.send(false, t + 0.01, ACK, 0, nop_nop_ts(21, 20));
    c.close(t + 0.02);
}

// A record captured to its first n bytes (the wire keeps its length).
void cut(Record& r, size_t n)
{
    r.wire_len = uint32_t(r.data.size());
    r.data.resize(n);
}

// Data segments from A whose IP header is captured only in part: 16 of its 20 fixed bytes; and
// all 20 of a header with 4 bytes of IP options, of which none.
std::vector<Record> trunc_ip_hdr()
{
    std::vector<Record> recs;
    Conn c = start(recs);
    cut(c.send(true, 1.03, ACK, 50), ETH + 16);
    Record& r = c.send(true, 1.04, ACK, 50);
    r.data[ETH] = 0x46;  // an IP header of 6 words: 4 bytes of options inserted
    r.data.insert(r.data.begin() + TCP_AT, {1, 1, 1, 0});
    r.data[ETH + 3] = uint8_t(r.data[ETH + 3] + 4);  // the total length counts them
    cut(r, ETH + 20);
    finish(c, 1.05);
    return recs;
}

// A data segment from A whose TCP header is captured to its first 12 bytes.
std::vector<Record> trunc_tcp_hdr()
{
    std::vector<Record> recs;
    Conn c = start(recs);
    cut(c.send(true, 1.03, ACK, 50), TCP_AT + 12);
    finish(c, 1.04);
    return recs;
}

// A data segment from A whose IP header length field says 4 words.
std::vector<Record> bad_ip_hlen()
{
    std::vector<Record> recs;
    Conn c = start(recs);
    c.send(true, 1.03, ACK, 50).data[ETH] = 0x44;
    finish(c, 1.04);
    return recs;
}

// A data segment from A whose TCP data offset says 3 words.
std::vector<Record> bad_tcp_hlen()
{
    std::vector<Record> recs;
    Conn c = start(recs);
    c.send(true, 1.03, ACK, 50).data[TCP_AT + 12] = 3 << 4;
    finish(c, 1.04);
    return recs;
}

// A data segment from A whose IP total length (30) is less than its two headers (52 bytes, with
// timestamps): it counts as a segment without data, although 50 bytes follow its headers.
std::vector<Record> short_total_len()
{
    std::vector<Record> recs;
    Conn c = start(recs);
    Record& r = c.send_seq(true, 1.03, c.next_a, ACK, 50, nop_nop_ts(5, 4));
    r.data[ETH + 2] = 0;
    r.data[ETH + 3] = 30;
    finish(c, 1.04);
    return recs;
}

// Options cut by the capture: at the kind byte of the timestamps option (after its two
// no-operations), inside the timestamps' values, and inside the second of two SACK blocks.
std::vector<Record> opt_cut_short()
{
    std::vector<Record> recs;
    Conn c = start(recs);
    cut(c.send(false, 1.03, ACK, 0, nop_nop_ts(6, 5)), TCP_AT + 20 + 2);
    cut(c.send(false, 1.04, ACK, 0, nop_nop_ts(7, 5)), TCP_AT + 20 + 2 + 6);
    Record& r =
        c.send(false, 1.05, ACK, 0, opt_nop() + opt_nop() + opt_sack({{9000, 9100}, {9200, 9300}}));
    cut(r, TCP_AT + 20 + 2 + 2 + 8 + 4);
    finish(c, 1.06);
    return recs;
}

// An acknowledgement from B whose first option, an MSS, has length 0: its timestamps after it
// are not read.
std::vector<Record> opt_len_zero()
{
    std::vector<Record> recs;
    Conn c = start(recs);
    c.send(false, 1.03, ACK, 0, Bytes{2, 0, 5, 0xb4} + nop_nop_ts(8, 5));
    finish(c, 1.04);
    return recs;
}

// An acknowledgement from B with one SACK option of 12 blocks (length 98): the blocks run on
// past the 40 bytes of the options area into the segment's data, all captured. The analysis
// keeps 10 of them and drops the other 2.
std::vector<Record> too_many_sacks()
{
    std::vector<Record> recs;
    Conn c = start(recs);
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (uint32_t i = 0; i < 12; ++i)
        blocks.push_back({20000 + 200 * i, 20100 + 200 * i});
    Bytes sack = opt_nop() + opt_nop() + opt_sack(blocks);  // 2 + 98 bytes
    Bytes opts(sack.begin(), sack.begin() + 40);            // the options area's 40 bytes
    Bytes data(sack.begin() + 40, sack.end());              // the rest of the blocks
    c.send(false, 1.03, ACK, 0, opts, data);
    finish(c, 1.04);
    return recs;
}

// The same start and end over IPv6, the segments of both sides behind a hop-by-hop options
// header of 8 bytes.
const Bytes A6 = ip6("fd23::1"), B6 = ip6("fd23::2");
constexpr size_t IP6_AT = ETH, EXT_AT = ETH + 40;

Conn start6(std::vector<Record>& recs)
{
    Conn c(recs, A6, 1024, B6, 80, 1000, 5000);
    c.ext = ext_hdr(6, 8);
    c.ext_first = HOPOPTS;
    c.handshake(1.0, pad(opt_mss(1440) + opt_ws(2) + opt_sackperm() + opt_ts(1, 0)),
                pad(opt_mss(1440) + opt_ws(3) + opt_sackperm() + opt_ts(2, 1)));
    c.send(true, 1.01, ACK | PSH, 100, nop_nop_ts(3, 2));
    c.send(false, 1.02, ACK, 0, nop_nop_ts(4, 3));
    return c;
}

// A data segment from A whose IPv6 header is captured to its first 30 bytes (the next header
// byte says hop-by-hop options, which cannot be followed: not handed back), and one whose
// next header byte says TCP, captured to 30 bytes of its 40.
std::vector<Record> trunc_ipv6_hdr()
{
    std::vector<Record> recs;
    Conn c = start6(recs);
    cut(c.send(true, 1.03, ACK, 50, nop_nop_ts(5, 4)), IP6_AT + 30);
    c.ext.clear();
    c.ext_first = 6;
    cut(c.send(true, 1.04, ACK, 50, nop_nop_ts(6, 4)), IP6_AT + 30);
    c.ext = ext_hdr(6, 8);
    c.ext_first = HOPOPTS;
    finish(c, 1.05);
    return recs;
}

// A data segment from A behind a destination options header of 24 bytes, captured to 10 bytes
// of it: its next header byte says TCP, its length 24 bytes.
std::vector<Record> ext_hdr_cut_short()
{
    std::vector<Record> recs;
    Conn c = start6(recs);
    c.ext = ext_hdr(6, 24);
    c.ext_first = DSTOPTS;
    cut(c.send(true, 1.03, ACK, 50, nop_nop_ts(5, 4)), EXT_AT + 10);
    c.ext = ext_hdr(6, 8);
    c.ext_first = HOPOPTS;
    finish(c, 1.04);
    return recs;
}

// A data segment from A whose IPv6 payload length (30) is less than its extension and TCP
// headers (8 and 32 bytes): it counts as a segment without data, although 50 bytes follow.
std::vector<Record> short_payload_len()
{
    std::vector<Record> recs;
    Conn c = start6(recs);
    Record& r = c.send_seq(true, 1.03, c.next_a, ACK, 50, nop_nop_ts(5, 4));
    r.data[IP6_AT + 4] = 0;
    r.data[IP6_AT + 5] = 30;
    finish(c, 1.04);
    return recs;
}

struct Capture {
    const char* name;
    std::vector<Record> (*build)();
};
const Capture captures[] = {
    {"trunc-ip-hdr", trunc_ip_hdr},
    {"trunc-tcp-hdr", trunc_tcp_hdr},
    {"bad-ip-hlen", bad_ip_hlen},
    {"bad-tcp-hlen", bad_tcp_hlen},
    {"short-total-len", short_total_len},
    {"opt-cut-short", opt_cut_short},
    {"opt-len-zero", opt_len_zero},
    {"too-many-sacks", too_many_sacks},
    {"trunc-ipv6-hdr", trunc_ipv6_hdr},
    {"ext-hdr-cut-short", ext_hdr_cut_short},
    {"short-payload-len", short_payload_len},
};

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_malformed DIR\n");
        return 2;
    }
    for (const Capture& c : captures)
        write_file(std::string(argv[1]) + "/" + c.name + ".pcap", pcap_file(c.build()));
    return 0;
}
