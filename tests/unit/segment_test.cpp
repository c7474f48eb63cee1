// The verdict of a segment's decoding: one per segment, the first anomaly found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capbuild.h"
#include "segscope.h"

using namespace capbuild;

namespace {

constexpr size_t ETH = 14, TCP_AT = ETH + 20;

// A data segment (of 40 bytes unless said) with two no-operations and timestamps unless said.
Bytes segment(Bytes opts = opt_nop() + opt_nop() + opt_ts(7, 9), size_t data = 40)
{
    TcpSeg s;
    s.src = ip4(10, 0, 0, 1);
    s.dst = ip4(10, 0, 0, 2);
    s.sport = 1024;
    s.dport = 80;
    s.flags = ACK;
    s.opts = std::move(opts);
    s.payload = Bytes(data, 'x');
    return tcp_frame(s);
}

struct Case {
    const char* what;
    Bytes frame;
    size_t captured;  // 0: all
    seg_verdict verdict;
};

// The bytes after the link header, exactly `captured` of them in a block of their own.
seg_verdict decode(const Case& c, bool* traced)
{
    std::vector<u_char> ip(c.frame.begin() + ETH, c.frame.end());
    if (c.captured)
        ip.resize(c.captured);
    tcp_segment seg;
    *traced = DecodeSegment(ip.data(), ip.data() + ip.size() - 1, &seg);
    return seg.verdict;
}

Bytes with(Bytes f, size_t at, uint8_t v)
{
    f[at] = v;
    return f;
}

TEST(Verdict, OnePerSegmentTheFirstAnomalyFound)
{
    std::vector<std::pair<uint32_t, uint32_t>> twelve(12, {1, 2});
    const std::vector<Case> cases = {
        {"whole", segment(), 0, SEG_WELL_FORMED},
        {"no options", segment({}), 0, SEG_WELL_FORMED},
        {"payload cut", segment(), 20 + 32 + 5, SEG_WELL_FORMED},
        {"unknown kind read over", segment(Bytes{30, 4, 0, 0}), 0, SEG_WELL_FORMED},
        {"IP header cut", segment(), 16, SEG_TRUNC_IP_HDR},
        {"IP options cut", with(segment(), ETH, 0x46), 22, SEG_TRUNC_IP_HDR},
        {"TCP header cut", segment(), 20 + 19, SEG_TRUNC_TCP_HDR},
        {"IP header length 4", with(segment(), ETH, 0x44), 0, SEG_BAD_IP_HLEN},
        {"IP header length 4, cut too", with(segment(), ETH, 0x44), 12, SEG_BAD_IP_HLEN},
        {"data offset 4", with(segment(), TCP_AT + 12, 4 << 4), 0, SEG_BAD_TCP_HLEN},
        {"total length 40", with(segment(), ETH + 3, 40), 0, SEG_SHORT_TOTAL_LEN},
        {"total length 40, options cut", with(segment(), ETH + 3, 40), 20 + 25,
         SEG_SHORT_TOTAL_LEN},
        {"kind byte cut", segment(), 20 + 22, SEG_OPT_CUT_SHORT},
        {"value cut", segment(), 20 + 26, SEG_OPT_CUT_SHORT},
        {"SACK block cut", segment(opt_nop() + opt_nop() + opt_sack({{1, 2}})), 20 + 28,
         SEG_OPT_CUT_SHORT},
        {"length 0", segment(Bytes{2, 0, 1, 1}), 0, SEG_OPT_LEN_ZERO},
        {"unknown kind, then length 0", segment(Bytes{30, 2, 2, 0}), 0, SEG_OPT_LEN_ZERO},
        // 12 SACK blocks (length 98) run on past the options area into the payload: 10 are
        // kept, the others dropped, or the capture cuts the 12th.
        {"too many", segment(opt_nop() + opt_nop() + Bytes{5, 98} + Bytes(36, 0), 60), 0,
         SEG_TOO_MANY_SACKS},
        {"too many, then a block cut",
         segment(opt_nop() + opt_nop() + Bytes{5, 98} + Bytes(36, 0), 60), 20 + 116,
         SEG_TOO_MANY_SACKS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool traced;
        EXPECT_EQ(decode(c, &traced), c.verdict) << anomaly_of(decode(c, &traced)).name;
        EXPECT_EQ(traced, anomaly_of(c.verdict).traced);
    }
}

// A data segment over IPv6 (40 bytes unless said) behind the extension headers ext (of which the
// first is of type first), with two no-operations and timestamps.
Bytes segment6(Bytes ext = {}, uint8_t first = 6, size_t data = 40)
{
    TcpSeg s;
    s.src6 = ip6("fd23:6::1");
    s.dst6 = ip6("fd23:6::2");
    s.ext = std::move(ext);
    s.ext_first = first;
    s.sport = 1024;
    s.dport = 80;
    s.flags = ACK;
    s.opts = opt_nop() + opt_nop() + opt_ts(7, 9);
    s.payload = Bytes(data, 'x');
    return tcp_frame(s);
}

struct Case6 {
    const char* what;
    Bytes frame;
    size_t captured;  // 0: all
    v6_end end;       // where the walk of the chain leads
    uint32_t tcp_off;
    seg_verdict verdict;  // of a chain that leads to TCP
    uint32_t data_len;
};

// The chain of next headers walked to TCP, and the verdicts of the IPv6 segments: the IPv6 header,
// each extension header (as long as its length says) and the TCP header's 20 bytes must be
// captured; the payload length less the headers is the data length.
TEST(Verdict, IPv6ChainsAndTheirSegments)
{
    const Bytes hop = ext_hdr(DSTOPTS, 8), dst = ext_hdr(ROUTING, 16), rt = ext_hdr(6, 24);
    const std::vector<Case6> cases = {
        {"no extension header", segment6(), 0, v6_end::tcp, 40, SEG_WELL_FORMED, 40},
        {"hop-by-hop, options, routing", segment6(ext_hdr(DSTOPTS, 8) + dst + rt, HOPOPTS), 0,
         v6_end::tcp, 88, SEG_WELL_FORMED, 40},
        {"AH of 24 bytes", segment6(ext_ah(6, 24), AH), 0, v6_end::tcp, 64, SEG_WELL_FORMED, 40},
        {"first fragment", segment6(ext_frag(6, 0, true), FRAGMENT), 0, v6_end::tcp, 48,
         SEG_WELL_FORMED, 40},
        {"atomic fragment", segment6(ext_frag(6, 0, false), FRAGMENT), 0, v6_end::tcp, 48,
         SEG_WELL_FORMED, 40},
        {"later fragment", segment6(ext_frag(6, 1232, false), FRAGMENT), 0, v6_end::later_fragment,
         0, SEG_WELL_FORMED, 0},
        {"fragment offset not captured", segment6(ext_frag(6, 0, true), FRAGMENT), 40 + 3,
         v6_end::unknown, 0, SEG_WELL_FORMED, 0},
        {"UDP", segment6({}, 17), 0, v6_end::other, 0, SEG_WELL_FORMED, 0},
        {"no next header behind options", segment6(ext_hdr(59, 8), HOPOPTS), 0, v6_end::other, 0,
         SEG_WELL_FORMED, 0},
        {"ESP", segment6({}, 50), 0, v6_end::other, 0, SEG_WELL_FORMED, 0},
        {"next header not captured", segment6(), 6, v6_end::unknown, 0, SEG_WELL_FORMED, 0},
        {"IPv6 header cut", segment6(), 39, v6_end::tcp, 40, SEG_TRUNC_IPV6_HDR, 0},
        {"length byte of an extension header not captured", segment6(hop, HOPOPTS), 41,
         v6_end::unknown, 0, SEG_WELL_FORMED, 0},
        // The options header's next header and length are captured, its body is not: the chain
        // leads to TCP behind a header cut short.
        {"extension header cut", segment6(ext_hdr(6, 16), HOPOPTS), 40 + 10, v6_end::tcp, 56,
         SEG_TRUNC_EXT_HDR, 0},
        {"TCP header cut behind an extension header", segment6(ext_hdr(6, 8), HOPOPTS), 48 + 19,
         v6_end::tcp, 48, SEG_TRUNC_TCP_HDR, 0},
        {"data offset 4", with(segment6(), ETH + 40 + 12, 4 << 4), 0, v6_end::tcp, 40,
         SEG_BAD_TCP_HLEN, 40 + 32 - 16},
        {"payload length below the headers", with(segment6(ext_hdr(6, 8), HOPOPTS), ETH + 5, 30), 0,
         v6_end::tcp, 48, SEG_SHORT_PAYLOAD_LEN, 0},
        {"payload cut: the length from the header", segment6(), 40 + 32 + 5, v6_end::tcp, 40,
         SEG_WELL_FORMED, 40},
        {"option cut", segment6(), 40 + 20 + 4, v6_end::tcp, 40, SEG_OPT_CUT_SHORT, 40},
        // Right after the fixed header the decoding takes the TCP header without the walk when
        // its 20 bytes are captured, and walks the chain when they are not.
        {"TCP header cut right after the fixed header", segment6(), 40 + 19, v6_end::tcp, 40,
         SEG_TRUNC_TCP_HDR, 0},
        {"only the TCP header's fixed bytes", segment6(), 40 + 20, v6_end::tcp, 40,
         SEG_OPT_CUT_SHORT, 40},
    };
    for (const Case6& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u_char> ip(c.frame.begin() + ETH, c.frame.end());
        if (c.captured)
            ip.resize(c.captured);
        ipv6_chain chain = walk_ipv6(captured_bytes{ip.data(), ip.size()});
        EXPECT_EQ(int(chain.end), int(c.end));
        EXPECT_EQ(ipv6_carries_tcp(ip.data(), ip.size()), c.end == v6_end::tcp);
        if (c.end != v6_end::tcp)
            continue;
        EXPECT_EQ(chain.tcp_off, c.tcp_off);
        tcp_segment seg;
        bool traced = DecodeSegment6(ip.data(), ip.data() + ip.size() - 1, &seg);
        EXPECT_EQ(seg.verdict, c.verdict) << anomaly_of(seg.verdict).name;
        EXPECT_EQ(traced, anomaly_of(c.verdict).traced);
        EXPECT_TRUE(seg.v6);
        if (anomaly_of(c.verdict).fields) {
            EXPECT_EQ(seg.data_len, c.data_len);
        }
    }
}

// A first fragment (offset 0, more to come) is a segment with the data it holds; the chain
// says it is a fragment. An atomic fragment is a whole segment.
TEST(Verdict, FirstFragmentsAreMarked)
{
    for (bool more : {true, false}) {
        Bytes f = segment6(ext_frag(6, 0, more), FRAGMENT);
        ipv6_chain chain = walk_ipv6(captured_bytes{f.data() + ETH, f.size() - ETH});
        EXPECT_EQ(chain.first_fragment, more);
        EXPECT_EQ(chain.headers, 1);
    }
}

// What the analysis does with a verdict follows its row: a segment that is not traced gets no
// connection and counts once; with the dump on it counts once more.
TEST(Verdict, RowsSayWhatIsTracedAndCounted)
{
    for (const seg_anomaly& a : seg_anomalies) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.traced, a.verdict == SEG_WELL_FORMED || a.verdict >= SEG_SHORT_TOTAL_LEN);
        if (!a.traced) {  // what cannot be traced is always counted
            EXPECT_TRUE(a.counted);
        }
        EXPECT_TRUE(a.fields || !a.traced);
    }
    EXPECT_FALSE(anomaly_of(SEG_OPT_LEN_ZERO).counted);    // said always, never counted
    EXPECT_FALSE(anomaly_of(SEG_TOO_MANY_SACKS).counted);  // said always, never counted
    EXPECT_EQ(anomaly_of(SEG_OPT_CUT_SHORT).trace_says, says::with_w);
}

}  // namespace
