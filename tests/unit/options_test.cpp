// TCP option parsing against the captured bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "segscope.h"

namespace {

using Bytes = std::vector<u_char>;

struct Parsed {
    tcp_options o;
    int ctrunc_added;
    std::string err;
};

// A TCP header with the given options (data offset from their length unless given), of which
// only `captured` bytes are in a block of exactly that size, so a read past it is caught.
Parsed parse(const Bytes& opts, size_t captured = 0, int doff = -1, bool trunc_msgs = true)
{
    Bytes hdr(20, 0);
    hdr.insert(hdr.end(), opts.begin(), opts.end());
    hdr[12] = u_char((doff >= 0 ? doff : int(hdr.size() / 4)) << 4);
    if (captured == 0)
        captured = hdr.size();
    std::vector<u_char> block(hdr.begin(), hdr.begin() + long(captured));
    printtrunc = trunc_msgs;
    pnum = 7;
    int before = ctrunc;
    testing::internal::CaptureStderr();
    tcp_options* po = ParseOptions(block.data(), block.data() + block.size() - 1);
    Parsed p{*po, ctrunc - before, testing::internal::GetCapturedStderr()};
    printtrunc = false;
    return p;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

const Bytes MSS = {2, 4, 0x05, 0xb4};
const Bytes NOP = {1};
const Bytes TS = {8, 10, 0, 0, 0, 7, 0, 0, 0, 9};

Bytes sack(int blocks, int len = -1)
{
    Bytes b = {5, u_char(len >= 0 ? len : 2 + 8 * blocks)};
    for (int i = 0; i < blocks; ++i)
        for (int k = 0; k < 8; ++k)
            b.push_back(u_char(k < 4 ? 0 : i + 1));
    return b;
}

TEST(ParseOptions, NoOptionsAndCommonLayouts)
{
    Parsed p = parse({}, 0, 5);
    EXPECT_EQ(p.o.mss, 0xFFFF);
    EXPECT_EQ(p.o.ws, 0xFF);
    EXPECT_EQ(p.o.tsval, 0xFFFFFFFFu);
    EXPECT_EQ(p.o.sack_count, -1);
    EXPECT_EQ(p.o.sack_req, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(parse({}, 0, 2).err, "");  // a data offset below 5 lands here too

    p = parse(cat({NOP, NOP, TS}));
    EXPECT_EQ(p.o.tsval, 7u);
    EXPECT_EQ(p.o.tsecr, 9u);

    p = parse(cat({{0}, MSS, {3, 3, 14}, {4, 2}, NOP, NOP}));  // end-of-list does not stop
    EXPECT_EQ(p.o.mss, 1460);
    EXPECT_EQ(p.o.ws, 14);
    EXPECT_EQ(p.o.sack_req, 1);
}

// Presence is recorded apart from the values: an option whose value is all ones (the value
// the fields hold while the option is absent) is present all the same.
TEST(ParseOptions, PresenceApartFromTheValues)
{
    struct Case {
        const char* name;
        Bytes opts;
        size_t captured;  // 0: all
        uint8_t present;
    };
    const Bytes ones_ts = {8, 10, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
    const std::vector<Case> cases = {
        {"none", {}, 0, 0},
        {"mss 65535", {2, 4, 0xff, 0xff}, 0, OPT_MSS},
        {"ws 255", {1, 3, 3, 255}, 0, OPT_WS},
        {"ts all ones, common layout", cat({NOP, NOP, ones_ts}), 0, OPT_TS},
        {"ts all ones, other layout", cat({ones_ts, NOP, NOP}), 0, OPT_TS},
        {"all three", cat({{2, 4, 0xff, 0xff}, {3, 3, 255}, NOP, NOP, NOP, ones_ts}), 0,
         OPT_MSS | OPT_WS | OPT_TS},
        {"ts cut short", cat({MSS, NOP, NOP, ones_ts, NOP, NOP}), 20 + 8, OPT_MSS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.opts, c.captured, -1, false);
        EXPECT_EQ(p.o.present, c.present);
    }
    // The fields keep their values: all ones, whether absent or sent so.
    Parsed p = parse(cat({{2, 4, 0xff, 0xff}, {3, 3, 255}, NOP, NOP, NOP, ones_ts}));
    EXPECT_EQ(p.o.mss, 0xFFFF);
    EXPECT_EQ(p.o.ws, 0xFF);
    EXPECT_EQ(p.o.tsval, 0xFFFFFFFFu);
    EXPECT_EQ(p.o.tsecr, 0u);
}

TEST(ParseOptions, ProblemsStopWithWhatWasRead)
{
    struct Case {
        const char* name;
        Bytes opts;
        size_t captured;
        int ctrunc;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"ts cut", cat({MSS, NOP, NOP, TS, {1, 1, 1, 1}}), 20 + 14, 1,
         "ParseOptions: packet 7 TCPOPT_TS option cut short by snap length, skipping other "
         "options\n"},
        {"kind not captured", cat({MSS, NOP, NOP, NOP, NOP}), 20 + 4, 1,
         "ParseOptions: packet 7 too short to parse remaining options\n"},
        {"length not captured", cat({NOP, NOP, NOP, {3, 3, 1}}), 20 + 4, 1,
         "ParseOptions: packet 7 TCPOPT_WS option cut short by snap length, skipping other "
         "options\n"},
        {"zero length", cat({MSS, {2, 0, 0, 0}}), 0, 0,
         "ParseOptions: packet 7 TCPOPT_MAXSEG option has length 0, skipping other options\n"},
        {"sack block cut", cat({NOP, NOP, sack(2)}), 20 + 2 + 2 + 8 + 3, 1,
         "packet 7: SACK block truncated, ignoring the rest\n"},
        {"sack block cut, more follow", cat({sack(2), NOP, NOP, MSS}), 20 + 2 + 8 + 3, 2,
         "packet 7: SACK block truncated, ignoring the rest\n"
         "ParseOptions: packet 7 too short to parse remaining options\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.opts, c.captured);
        EXPECT_EQ(p.ctrunc_added, c.ctrunc);
        EXPECT_EQ(p.err, c.err);
    }
    // A length of 0 is found before the value bytes are missed: the snapshot that ends right
    // after the length byte still gives the length-0 message, with or without -w, and
    // nothing is counted.
    struct ZeroCase {
        const char* name;
        Bytes opts;
        std::string err;
    };
    const std::vector<ZeroCase> zero_cases = {
        {"mss", cat({NOP, NOP, {2, 0, 5, 0xb4}}),
         "ParseOptions: packet 7 TCPOPT_MAXSEG option has length 0, skipping other options\n"},
        {"ws", cat({NOP, NOP, {3, 0, 7, 1}}),
         "ParseOptions: packet 7 TCPOPT_WS option has length 0, skipping other options\n"},
    };
    for (const ZeroCase& c : zero_cases) {
        for (bool w : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (w ? " -w" : ""));
            Parsed z = parse(c.opts, 20 + 4, -1, w);
            EXPECT_EQ(z.err, c.err);
            EXPECT_EQ(z.ctrunc_added, 0);
        }
    }

    Parsed p = parse(cat({MSS, NOP, NOP, TS, {1, 1, 1, 1}}), 20 + 14);
    EXPECT_EQ(p.o.mss, 1460);  // read before the cut
    EXPECT_EQ(p.o.tsval, 0xFFFFFFFFu);
    p = parse(cat({NOP, NOP, sack(2)}), 20 + 2 + 2 + 8 + 3);
    EXPECT_EQ(p.o.sack_count, 1);
    // Without -w the cuts are counted but not shown; the zero length is always shown.
    p = parse(cat({MSS, NOP, NOP, TS, {1, 1, 1, 1}}), 20 + 14, -1, false);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.ctrunc_added, 1);
}

TEST(ParseOptions, SackBlocks)
{
    Parsed p = parse(cat({sack(0), NOP, NOP}));
    EXPECT_EQ(p.o.sack_count, 0);

    p = parse(cat({sack(2), NOP, NOP}));
    ASSERT_EQ(p.o.sack_count, 2);
    EXPECT_EQ(p.o.sacks[1].left_edge, 0u);
    EXPECT_EQ(p.o.sacks[1].right_edge, 0x02020202u);

    p = parse(cat({sack(4), NOP, NOP}));
    EXPECT_EQ(p.o.sack_count, 4);
}

TEST(ParseOptions, TooManySacksAreDropped)
{
    // Data offset 15 allows 40 option bytes: a SACK option whose length claims 12 blocks
    // reads whole blocks as long as they start inside it.
    Bytes opts = {5, 2 + 12 * 8};
    for (int i = 0; i < 38; ++i)
        opts.push_back(u_char(i));
    Parsed p = parse(opts);
    EXPECT_EQ(p.o.sack_count, 4);  // 38 bytes hold 4 whole blocks; the 5th is cut
    EXPECT_EQ(p.ctrunc_added, 1);

    // With the header's bytes all captured beyond the options area (payload follows), all
    // twelve blocks are read and the last two are dropped with a warning each.
    Bytes hdr(20, 0);
    hdr[12] = u_char(15 << 4);
    hdr.insert(hdr.end(), {5, 2 + 12 * 8});
    for (int i = 0; i < 12 * 8 + 20; ++i)
        hdr.push_back(u_char(i));
    std::vector<u_char> block(hdr);
    printtrunc = true;
    testing::internal::CaptureStderr();
    tcp_options* po = ParseOptions(block.data(), block.data() + block.size() - 1);
    std::string err = testing::internal::GetCapturedStderr();
    printtrunc = false;
    EXPECT_EQ(po->sack_count, 10);
    EXPECT_EQ(err, "Warning, internal error, too many sacks!!\n"
                   "Warning, internal error, too many sacks!!\n");
}

TEST(ParseOptions, UnknownKindsAtDebug)
{
    debug = 1;
    Parsed p = parse(cat({{30, 4, 0, 0}, MSS}));
    debug = 0;
    EXPECT_EQ(p.err, "Warning, ignoring unknown TCP option 0x1e\n");
    EXPECT_EQ(p.o.mss, 1460);
}

}  // namespace
