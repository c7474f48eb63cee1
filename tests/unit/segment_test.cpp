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
