// Damaged captures of every format: cut at every byte of their first records, and with each
// header byte flipped. Each run must end the file with its format's message, keep what was
// read before the damage, and never crash.
#include <gtest/gtest.h>

#include <functional>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

// Three TCP records and an ARP record between them.
std::vector<Record> small_capture()
{
    std::vector<Record> recs;
    Conn c(recs, ip4(10, 0, 0, 1), 1024, ip4(10, 0, 0, 2), 80);
    c.send(true, 1000000000.0, SYN, 0, pad(opt_mss(1460) + opt_ws(1)));
    c.send(false, 1000000000.001, SYN | ACK, 0);
    recs.push_back({1000000000, 2000, ether_frame(0x0806, Bytes(28, 7)), 0});
    c.send(true, 1000000000.003, ACK | PSH, 9);
    return recs;
}

struct Layout {
    size_t file_header;
    size_t rec_header;
    bool padded;  // data padded to a multiple of 4
};

size_t stored(const Layout& l, const Record& r)
{
    return l.padded ? (r.data.size() + 3) & ~size_t(3) : r.data.size();
}

// The expected message when a file ends `o` bytes into a record, or "" for none.
using Expect = std::function<std::string(size_t o, const Record& r)>;

void cut_everywhere(const std::string& file, const Layout& l, const std::vector<Record>& recs,
                    const Expect& expect)
{
    TempDir d;
    size_t start = l.file_header;
    int tcp_before = 0;
    for (size_t k = 0; k < 2; ++k) {
        size_t end = start + l.rec_header + stored(l, recs[k]);
        for (size_t c = start; c < end; ++c) {
            SCOPED_TRACE("cut at " + std::to_string(c));
            e2e::Result r = d.run({"-n", d.capture("cut", file.substr(0, c))});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, expect(c - start, recs[k]));
            if (tcp_before == 0)
                EXPECT_TRUE(contains(r.out, "no traced packets\n")) << r.out;
            else
                EXPECT_TRUE(contains(r.out, std::to_string(tcp_before) + " packets seen, "))
                    << r.out;
        }
        start = end;
        ++tcp_before;
    }
}

void flip_headers(const std::string& file, size_t header_bytes, size_t from = 0)
{
    TempDir d;
    for (size_t i = from; i < header_bytes && i < file.size(); ++i) {
        for (uint8_t mask : {0xFF, 0x80, 0x01}) {
            std::string f = file;
            f[i] = char(f[i] ^ mask);
            SCOPED_TRACE("byte " + std::to_string(i) + " ^ " + std::to_string(mask));
            e2e::Result r = d.run({"-n", "-l", "-r", "-p", "-w", d.capture("flip", f)});
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
            EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
            EXPECT_TRUE(contains(r.out, "packets seen") || contains(r.out, "no traced packets") ||
                        contains(r.err, "Unknown input file format"));
        }
    }
}

std::string more(size_t n)
{
    return "Couldn't read " + std::to_string(n) + " more bytes, skipping last packet\n";
}

}  // namespace

namespace {

// libpcap's word on a savefile cut `o` bytes into a record.
std::string pcap_cut(size_t o, const Record& r)
{
    if (o == 0)
        return "";
    char b[160];
    if (o < 16)
        snprintf(b, sizeof b,
                 "PCAP error: 'truncated dump file; tried to read 16 header bytes, only got "
                 "%zu'\n",
                 o);
    else
        snprintf(b, sizeof b,
                 "PCAP error: 'truncated dump file; tried to read %zu captured bytes, only "
                 "got %zu'\n",
                 r.data.size(), o - 16);
    return b;
}

// The small capture in each of the tcpdump reader's link layers beside Ethernet, and tagged.
struct LinkLayer {
    const char* name;
    uint32_t linktype;
    std::vector<Record> recs;
    size_t link_hdr;  // bytes before the IP header
};

std::vector<LinkLayer> link_layers()
{
    auto recs = small_capture();
    return {
        {"sll", LT_SLL, rewrap(recs, Link::sll), 16},
        {"sll2", LT_SLL2, rewrap(recs, Link::sll2), 20},
        {"raw", LT_RAW, rewrap(recs, Link::raw), 0},
        {"ipv6", LT_IPV6, rewrap(recs, Link::raw), 0},
        {"null", LT_NULL, rewrap(recs, Link::null_be), 4},
        {"loop", LT_LOOP, rewrap(recs, Link::loop), 4},
        {"qinq", LT_ETHER, tag(recs, {{0x88a8, 0x63ff}, {0x8100, 0x0017}}), 22},
        {"sll2-8021q", LT_SLL2, rewrap(tag(recs, {{0x8100, 0xa07b}}), Link::sll2), 24},
    };
}

// The case's name in the test's name.
void PrintTo(const LinkLayer& l, std::ostream* os) { *os << l.name; }

}  // namespace

class DamageLinkLayer : public testing::TestWithParam<LinkLayer> {};

INSTANTIATE_TEST_SUITE_P(Damage, DamageLinkLayer, testing::ValuesIn(link_layers()),
                         [](const testing::TestParamInfo<LinkLayer>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// Cut at every byte of the first records, and with each byte of the first record's link and
// IP headers flipped: the link step reads no byte that was not captured.
TEST_P(DamageLinkLayer, CutEverywhereAndFlippedLinkHeaders)
{
    const LinkLayer& l = GetParam();
    std::string f = pcap_file(l.recs, l.linktype);
    cut_everywhere(f, Layout{24, 16, false}, l.recs, pcap_cut);
    flip_headers(f, 24 + 16 + l.link_hdr + 20, 24 + 16);
}

TEST(Damage, TcpdumpCutEverywhere)
{
    auto recs = small_capture();
    Layout l{24, 16, false};
    cut_everywhere(pcap_file(recs), l, recs, pcap_cut);
    // Cut inside the file header: no format recognises it.
    TempDir d;
    e2e::Result r = d.run({"-n", d.capture("cut", pcap_file(recs).substr(0, 20))});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Unknown input file format\n"));
}

TEST(Damage, SnoopCutEverywhere)
{
    auto recs = small_capture();
    Layout l{16, 24, true};
    cut_everywhere(snoop_file(recs), l, recs, [&](size_t o, const Record& r) -> std::string {
        size_t data = stored(l, r) - 14;
        if (o == 0 || o == 24 + 14)
            return "";
        if (o < 24)
            return "Bad snoop packet header\n";
        if (o < 24 + 14)
            return "Couldn't read ether header\n";
        return more(data);
    });
}

TEST(Damage, EtherPeekCutEverywhere)
{
    auto recs = small_capture();
    Layout l{50, 26, false};
    cut_everywhere(ep_file(recs), l, recs, [&](size_t o, const Record& r) -> std::string {
        // The record header is read as 4, 2 and 20 bytes; nothing at all of a piece is an end.
        if (o == 0 || o == 4 || o == 6 || o == 26 + 14)
            return "";
        if (o < 26)
            return "Bad EP header\n";
        if (o < 26 + 14)
            return "Couldn't read ether header\n";
        return more(r.data.size() - 14);
    });
}

TEST(Damage, NetMetrixCutEverywhere)
{
    auto recs = small_capture();
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        size_t h = version == 3 ? 24 : 32;
        Layout l{4096, h, true};
        cut_everywhere(netm_file(recs, version), l, recs,
                       [&](size_t o, const Record& r) -> std::string {
                           if (o == 0 || o == h + 14)
                               return "";
                           if (o < h)
                               return "Bad netm header\n";
                           if (o < h + 14)
                               return "Couldn't read ether header\n";
                           return more(stored(l, r) - 14);
                       });
    }
}

TEST(Damage, FlippedHeaderBytes)
{
    auto recs = small_capture();
    flip_headers(pcap_file(recs), 24 + 16 + 14 + 40);
    flip_headers(snoop_file(recs), 16 + 24 + 14 + 40);
    flip_headers(ep_file(recs), 50 + 26 + 14 + 40);
    std::string nm = netm_file(recs, 4);
    flip_headers(nm, 8);  // only the first 8 bytes of the 4096-byte file header are read
    TempDir d;
    for (size_t i = 0; i < 32 + 14 + 40; ++i) {
        std::string f = nm;
        f[4096 + i] = char(f[4096 + i] ^ 0xFF);
        e2e::Result r = d.run({"-n", "-l", "-p", d.capture("flip", f)});
        EXPECT_EQ(r.status, 0) << i << r.err;
        EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
    }
}
