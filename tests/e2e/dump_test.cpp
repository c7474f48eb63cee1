// Packet dump (-p).
#include <gtest/gtest.h>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

const uint32_t A = ip4(10, 0, 0, 1), B = ip4(10, 0, 0, 2);

std::string dump_of(const std::vector<Record>& recs, std::vector<std::string> extra = {})
{
    TempDir d;
    std::vector<std::string> args = {"-n", "-p"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(d.capture("c.pcap", pcap_file(recs)));
    e2e::Result r = d.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t from = r.out.find("Packet 1\n");
    size_t to = r.out.find(" packets seen");
    if (from == std::string::npos || to == std::string::npos)
        return r.out;
    to = r.out.rfind('\n', to);
    return r.out.substr(from, to + 1 - from);
}

}  // namespace

TEST(Dump, SynWithOptionsAndDataInHexAndDecimal)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80, 0x80000001u, 5000);
    // Options in header order TS, SACK-permitted, WS, MSS: printed as MSS, WS, TS, SACKREQ.
    c.send(true, 1.000250, SYN, 0, pad(opt_ts(7, 0) + opt_sackperm() + opt_ws(7) + opt_mss(1460)));
    Record& d = c.send(true, 1.5, ACK | PSH, 10, pad(opt_sack({{1, 2}})));
    d.wire_len = uint32_t(d.data.size() + 20);
    const std::string hexdump = "Packet 1\n"
                                "\tPacket Length: 74\n"
                                "\tCollected: Thu Jan  1 00:00:01.000250\n"
                                "\tETH Srce: 2:0:0:0:0:aa\n"
                                "\t    Dest: 2:0:0:0:0:bb\n"
                                "\t    Type: 0x800 (IP)\n"
                                "\tIP  Srce: 10.0.0.1 \n"
                                "\t    Dest: 10.0.0.2 \n"
                                "\t    Type: 0x6 (TCP)\n"
                                "\t    HLEN: 20\n"
                                "\t     TTL: 64\n"
                                "\t     LEN: 60\n"
                                "\t      ID: 4660\n"
                                "\tTCP SPRT: 1024 \n"
                                "\t    DPRT: 80 \n"
                                "\t     FLG: ----S-\n"
                                "\t     SEQ: 0x80000001\n"
                                "\t     ACK: 0x00001388\n"
                                "\t     WIN: 65535\n"
                                "\t    HLEN: 40\n"
                                "\t    OPTS: 20 bytes\t MSS(1460) WS(7) TS(7,0) SACKREQ\n"
                                "Packet 2\n"
                                "\tPacket Length: 96 (saved length 76)\n"
                                "\tCollected: Thu Jan  1 00:00:01.500000\n"
                                "\tETH Srce: 2:0:0:0:0:aa\n"
                                "\t    Dest: 2:0:0:0:0:bb\n"
                                "\t    Type: 0x800 (IP)\n"
                                "\tIP  Srce: 10.0.0.1 \n"
                                "\t    Dest: 10.0.0.2 \n"
                                "\t    Type: 0x6 (TCP)\n"
                                "\t    HLEN: 20\n"
                                "\t     TTL: 64\n"
                                "\t     LEN: 62\n"
                                "\t      ID: 4660\n"
                                "\tTCP SPRT: 1024 \n"
                                "\t    DPRT: 80 \n"
                                "\t     FLG: -AP---\n"
                                "\t     SEQ: 0x80000002\n"
                                "\t     ACK: 0x00001388\n"
                                "\t     WIN: 65535\n"
                                "\t    HLEN: 32\n"
                                "\t    OPTS: 12 bytes\t SACKS(1)[0x00000001-0x00000002]\n"
                                "\t    data: 10 bytes\n";
    EXPECT_EQ(dump_of(recs), hexdump);

    // Values of all ones are shown: the options are there.
    std::vector<Record> ones;
    Conn o(ones, A, 1024, B, 80);
    o.send(true, 1.0, SYN, 0, pad(opt_mss(65535) + opt_ws(255) + opt_ts(0xFFFFFFFFu, 0)));
    EXPECT_TRUE(contains(dump_of(ones), "\t    OPTS: 20 bytes\t MSS(65535) WS(255) "
                                        "TS(4294967295,0)\n"));

    std::string dec = dump_of(recs, {"-D"});
    EXPECT_TRUE(contains(dec, "\t    Type: 2048 (IP)\n"));
    EXPECT_TRUE(contains(dec, "\t    Type: 6 (TCP)\n"));
    EXPECT_TRUE(contains(dec, "\t     SEQ: -2147483647\n\t     ACK: 5000\n"));
}

TEST(Dump, TruncatedHeaders)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.send(true, 1.0, SYN, 0);
    c.send(true, 1.1, SYN, 0);
    c.send(true, 1.2, ACK, 0);     // whole, so that the summary is printed
    recs[0].data.resize(14 + 20);  // IP header only
    recs[1].data.resize(14 + 12);  // part of the IP header
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(recs));
    e2e::Result r = d.run({"-n", "-p", "-w", f});
    EXPECT_TRUE(contains(r.out, "\t      ID: 4660\n\t[packet truncated too short for TCP details]\n"
                                "Packet 2\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\t    Type: 0x800 (IP)\n"
                                "\t[packet truncated too short for IP details]\n"
                                "\t[packet truncated too short for TCP details]\n"))
        << r.out;
    // The dump counts each header it cannot print, the trace each packet it cannot trace.
    EXPECT_TRUE(contains(r.out, "*** 5 packets were too short to process at some point\n"));
    r = d.run({"-n", "-p", f});
    EXPECT_FALSE(contains(r.out, "[packet truncated"));
}

TEST(Dump, EpochTimeAndTicks)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    for (int i = 0; i < 25; ++i)
        c.send(true, 0.0, ACK, 0);
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(recs));
    e2e::Result r = d.run({"-n", "-p", "-t", f});
    EXPECT_TRUE(contains(r.out, "\tCollected:         <the epoch>       \n"));
    EXPECT_EQ(r.err, "");  // no ticks while dumping
    r = d.run({"-n", "-t", f});
    // The percentage is the read position (just past the packet, whatever the reader has
    // buffered beyond it) over (file size / 100), both divisions truncating. The savefile
    // header is 24 bytes and the 25 records are alike.
    unsigned long size = std::filesystem::file_size(f);
    unsigned long rec = (size - 24) / 25;
    auto pct = [&](unsigned long n) { return std::to_string((24 + n * rec) / (size / 100)); };
    EXPECT_EQ(r.err, "10 " + pct(10) + "%\r20 " + pct(20) + "%\r") << r.err;

    // The same for a reader that reads standard input itself (snoop: a 16-byte header).
    std::string sf = d.capture("c.snoop", snoop_file(recs));
    r = d.run({"-n", "-t", sf});
    size = std::filesystem::file_size(sf);
    rec = (size - 16) / 25;
    auto spct = [&](unsigned long n) { return std::to_string((16 + n * rec) / (size / 100)); };
    EXPECT_EQ(r.err, "10 " + spct(10) + "%\r20 " + spct(20) + "%\r") << r.err;
}

// An IP header length or a TCP data offset below 5 words contradicts the header itself: such
// a packet is not traced (with -w a message names the field), it counts among the packets
// too short to process, the modules get no connection for it, and the dump says what is
// wrong instead of reading the TCP header from inside the IP header or printing a negative
// options length.
TEST(Dump, HeaderLengthsBelowTheMinimum)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.handshake(1.0);
    Bytes get_a{'G', 'E', 'T', ' ', '/', 'a', '\r', '\n'};
    Bytes get_b{'G', 'E', 'T', ' ', '/', 'b', '\r', '\n'};
    c.send(true, 1.01, ACK | PSH, 0, {}, get_a).data[14] = 0x42;            // IP: 2 words
    c.send(true, 1.02, ACK | PSH, 0, {}, get_b).data[14 + 20 + 12] = 0x20;  // TCP: 2 words
    c.close(1.1);
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(recs));

    e2e::Result r = d.run({"-n", "-w", "-H", f});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Capturing HTTP traffic (port 80)\n"
                     "TCP packet 4 IP header length 2 below 5, ignored\n"
                     "TCP packet 5 TCP data offset 2 below 5, ignored\n");
    EXPECT_TRUE(contains(r.out, "7 packets seen, 7 TCP packets traced\n"
                                "*** 2 packets were too short to process at some point\n"
                                "  1: 10.0.0.1:1024 - 10.0.0.2:80 (a2b)    4>    3<  (complete)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\tGet string:    \n")) << r.out;  // neither GET was seen
    r = d.run({"-n", f});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "*** 2 packets were too short to process at some point\n"
                                "\t(use -w option to show details)\n"));

    // The dump: the IP block, then no TCP block; the TCP block without its options line.
    r = d.run({"-n", "-p", f});
    EXPECT_TRUE(contains(r.out, "\t    HLEN: 8\n"
                                "\t     TTL: 64\n"
                                "\t     LEN: 48\n"
                                "\t      ID: 4660\n"
                                "\t[IP header length 2 below 5, no TCP details]\n"
                                "Packet 5\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\t     WIN: 65535\n"
                                "\t    HLEN: 8\n"
                                "\t[TCP data offset 2 below 5, no options]\n"
                                "\t    data: 20 bytes\n"
                                "Packet 6\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "OPTS")) << r.out;
    // Counted by the dump and by the trace, as a truncated header is.
    EXPECT_TRUE(contains(r.out, "*** 4 packets were too short to process at some point\n"));
}
