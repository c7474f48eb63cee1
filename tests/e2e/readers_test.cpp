// Capture readers: the same traffic in every format, damaged files, versions, padding.
#include <gtest/gtest.h>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

// A opens the built conversations and B answers on port 80, so A's SYN is the first record of a
// capture and lends its addresses to the first connection.
const uint32_t A = ip4(10, 0, 0, 1), B = ip4(10, 0, 0, 2);
const double T0 = 1000000000.0;  // 2001-09-09, after the EtherPeek writer's time date

// Builds the traffic that several tests share. They rely on its order: record 0 is A's SYN and
// record 1 is B's SYN+ACK, both with 8 option bytes, so each frame is 14 + 20 + 20 + 8 = 62 bytes
// long. The damage tests compute file offsets from these two lengths, so a change to the handshake
// options moves their cuts.
std::vector<Record> conversation()
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.handshake(T0 + 0.010, pad(opt_mss(1460) + opt_ws(2)), pad(opt_mss(1400) + opt_ws(1)));
    c.send(true, T0 + 0.020, ACK | PSH, 300);
    c.send(false, T0 + 0.030, ACK | PSH, 1000);
    // B's first data byte has sequence number 5001, so these 1000 bytes repeat the segment sent at
    // T0 + 0.030. They are the 1000 retransmitted bytes that the format test looks for.
    c.send_seq(false, T0 + 0.250, 5001, ACK, 1000);  // retransmission
    c.send(true, T0 + 0.260, ACK, 0);
    // The time is T0 + 0.270 in whole seconds and microseconds, between the ACK at 0.260 and the
    // close at 0.300, so the records stay in time order.
    recs.push_back({uint32_t(T0), 270000, ether_frame(0x0806, Bytes(28, 1)), 0});  // ARP: skipped
    c.close(T0 + 0.300);
    return recs;
}

// What follows the "Running file" line: the summary and the reports.
std::string report(const e2e::Result& r)
{
    // Cutting through the end of the "Running file" line lets runs on differently named captures
    // be compared as text. Output without that line comes back whole, so a failed run shows
    // everything it printed.
    size_t at = r.out.find("Running file");
    return at == std::string::npos ? r.out : r.out.substr(r.out.find('\n', at) + 1);
}

}  // namespace

// The savefile's report serves as the reference for the other formats. The comparison covers the
// whole text, so a reader that gets a time, a length or a skipped record wrong shows up as a
// difference.
TEST(Readers, EveryFormatGivesTheSameReport)
{
    std::vector<Record> recs = conversation();
    TempDir d;
    std::string want = report(d.run({"-n", "-l", "-r", d.capture("c.pcap", pcap_file(recs))}));
    // Checked before the loop because equal reports prove little if the reference is empty: the
    // retransmission must have been found in the savefile first.
    ASSERT_TRUE(contains(want, e2e::report_row("rexmt data bytes", "0", "1000"))) << want;
    // The name serves both as the capture's file name and as the trace label that tells which
    // format failed.
    struct Fmt {
        const char* name;
        std::string file;
    };
    for (const Fmt& f : {Fmt{"snoop", snoop_file(recs)}, Fmt{"ep5", ep_file(recs, 5)},
                         Fmt{"ep6", ep_file(recs, 6)}, Fmt{"netm3", netm_file(recs, 3)},
                         Fmt{"netm4", netm_file(recs, 4)}}) {
        SCOPED_TRACE(f.name);
        e2e::Result r = d.run({"-n", "-l", "-r", d.capture(f.name, f.file)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(report(r), want);
    }
    // Snapped records: the lengths on the wire still count.
    std::vector<Record> cut = snap(recs, 60);
    std::string cut_want = report(d.run({"-n", "-l", d.capture("cut.pcap", pcap_file(cut))}));
    // The same name "cut" is used for each format in turn, so the format has to be recognised from
    // the file's contents.
    for (const std::string& f : {snoop_file(cut), ep_file(cut), netm_file(cut, 3)})
        EXPECT_EQ(report(d.run({"-n", "-l", d.capture("cut", f)})), cut_want);
}

// Compares a snoop file from an independent writer with the savefile of the same traffic, so that
// a mistake shared by the test's own snoop builder and the reader cannot hide.
TEST(Readers, SnoopFileMadeByEditcapMatchesItsSavefile)
{
    TempDir d;
    e2e::Result p = d.run({"-n", "-l", SEGSCOPE_DATA "/sample.pcap"});
    // Only this run has -d, which is needed for the line naming the format; it also puts extra
    // lines ahead of the report.
    e2e::Result s = d.run({"-n", "-l", "-d", SEGSCOPE_DATA "/sample.snoop"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(
        contains(s.err, "File format is 'snoop' (Sun Snoop -- Distributed with Solaris)\n"));
    EXPECT_TRUE(contains(report(p), "3 connection(s) traced:\n"));
    std::string sr = report(s);
    // Drops the debug lines before the summary so that the rest can equal the run without -d. If
    // the summary is absent, substr gets npos and throws, which fails the test.
    sr = sr.substr(sr.find("3 connection(s)"));
    EXPECT_EQ(sr, report(p));
}

// Cuts files inside or just before their second record and checks the message for each place. The
// first record is left whole, so a reader must keep what it has already delivered, and damage must
// not turn into a failed exit status.
TEST(Readers, DamagedFilesEndWithTheirMessage)
{
    std::vector<Record> recs = conversation();
    struct Case {
        std::string name;
        std::string file;
        // Counted from the start of the file, so a case is written as the second record's offset
        // plus the part of that record that survives.
        size_t keep;  // bytes kept
        std::string err;
    };
    std::string sn = snoop_file(recs), ep = ep_file(recs), nm = netm_file(recs, 4);
    std::string nm3 = netm_file(recs, 3);
    // Rounds up to a multiple of 4: 62 becomes 65 and, with the low two bits cleared, 64. A length
    // that is already a multiple stays as it is.
    auto pad4 = [](size_t n) { return (n + 3) & ~size_t(3); };
    const size_t l0 = recs[0].data.size(), l1 = recs[1].data.size();
    // Offsets of the second record: file header, one record header, then the first record's data.
    // With 62-byte frames that is 16 + 24 + 64 = 104 for snoop, 50 + 26 + 62 = 138 for EtherPeek,
    // whose data has no padding, and 4096 + 32 + 64 = 4192 for NetMetrix version 4.
    const size_t sn1 = 16 + 24 + pad4(l0), ep1 = 50 + 26 + l0, nm1 = 4096 + 32 + pad4(l0);
    // The 14-byte Ethernet header is read on its own, so the message counts what should follow it,
    // padding included: 64 - 14 = 50 bytes.
    const std::string more =
        "Couldn't read " + std::to_string(pad4(l1) - 14) + " more bytes, skipping last packet\n";
    // Without padding the remainder is 62 - 14 = 48 bytes.
    const std::string ep_more =
        "Couldn't read " + std::to_string(l1 - 14) + " more bytes, skipping last packet\n";
    // A cut exactly between records is a normal end and gives no message, and so is a cut right
    // after the Ethernet header. In "snoop-padding" the 62 packet bytes are complete and just the
    // 2 padding bytes are gone, yet the packet is still given up. The version 3 case uses 24-byte
    // record headers and keeps 23 bytes of the second one.
    const std::vector<Case> cases = {
        {"snoop-at-record", sn, sn1, ""},
        {"snoop-header", sn, sn1 + 10, "Bad snoop packet header\n"},
        {"snoop-ether", sn, sn1 + 24 + 5, "Couldn't read ether header\n"},
        {"snoop-data-none", sn, sn1 + 24 + 14, ""},
        {"snoop-data", sn, sn1 + 24 + 20, more},
        {"snoop-padding", sn, sn1 + 24 + l1, more},
        {"ep-at-record", ep, ep1, ""},
        {"ep-header-1", ep, ep1 + 2, "Bad EP header\n"},
        {"ep-header-3", ep, ep1 + 10, "Bad EP header\n"},
        {"ep-ether", ep, ep1 + 26 + 13, "Couldn't read ether header\n"},
        {"ep-data", ep, ep1 + 26 + 15, ep_more},
        {"netm-header", nm, nm1 + 31, "Bad netm header\n"},
        {"netm3-header", nm3, 4096 + 24 + pad4(l0) + 23, "Bad netm header\n"},
        {"netm-ether", nm, nm1 + 32 + 1, "Couldn't read ether header\n"},
        {"netm-data", nm, nm1 + 32 + pad4(l1) - 1, more},
        {"netm-data-none", nm, nm1 + 32 + 14, ""},
    };
    TempDir d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = d.capture(c.name, c.file.substr(0, c.keep));
        // The same damaged file is given twice to show that the end of the first does not stop the
        // run: one SYN from each makes the 2 packets expected below.
        e2e::Result r = d.run({"-n", f, f});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err + c.err);  // each file ends on its own; the run goes on
        // The first packet of each file (the SYN) was read before the damage.
        EXPECT_TRUE(contains(r.out, "2 packets seen, 2 TCP packets traced\n")) << r.out;
    }
}

// Here the files are complete but a length field in the second record lies. The reader has to
// refuse the length before using it, name the record's offset, and still report the packet read
// earlier.
TEST(Readers, RecordLengthsOutOfRangeEndTheFile)
{
    std::vector<Record> recs = conversation();
    std::string sn = snoop_file(recs), nm = netm_file(recs, 4), ep = ep_file(recs);
    // Second record's included length: below the link header, or beyond the packet buffer.
    auto pad4 = [](size_t n) { return (n + 3) & ~size_t(3); };
    const size_t l0 = recs[0].data.size();
    // Record starts as in the truncation test: 104, 4192 and 138 with the 62-byte SYN. The
    // expected messages give these offsets, not those of the damaged field inside the record.
    const size_t sn2 = 16 + 24 + pad4(l0), nm2 = 4096 + 32 + pad4(l0), ep2 = 50 + 26 + l0;
    auto at = [](size_t off) { return std::to_string(off); };
    // Stores the value with its most significant byte first: 65550 is 0x0001000E and becomes 00 01
    // 00 0E. The string is taken by value, so each case damages its own copy and the good file
    // stays unchanged.
    auto set32 = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = char(v >> (24 - 8 * i));
        return s;
    };
    auto set16 = [](std::string s, size_t at, uint16_t v) {
        s[at] = char(v >> 8);
        s[at + 1] = char(v);
        return s;
    };
    struct Case {
        std::string name, file, err;
    };
    // The values sit at the edges of the accepted range: 13 is one less than an Ethernet header,
    // and 65550 is one more than 14 + 65535. 0xFFFFFFFF must be printed as 4294967295, not as a
    // negative number. For EtherPeek the second 16-bit field is set to 0, and the message then
    // gives the first field's 5 as the stored length.
    const std::vector<Case> cases = {
        {"snoop-small", set32(sn, sn2 + 4, 13),
         "Bad snoop record at byte offset " + at(sn2) +
             ": included length 13 out of range, ending file\n"},
        {"snoop-huge", set32(sn, sn2 + 4, 0xFFFFFFFF),
         "Bad snoop record at byte offset " + at(sn2) +
             ": included length 4294967295 out of range, "
             "ending file\n"},
        {"netm-huge", set32(nm, nm2 + 24, 65550),
         "Bad netm record at byte offset " + at(nm2) +
             ": captured length 65550 out of range, ending "
             "file\n"},
        {"ep-small", set16(set16(ep, ep2, 5), ep2 + 2, 0),
         "Bad EP record at byte offset " + at(ep2) +
             ": stored length 5 out of range, ending file\n"},
    };
    TempDir d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Result r = d.run({"-n", d.capture(c.name, c.file)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(contains(r.out, "1 packets seen, 1 TCP packets traced\n")) << r.out;
    }
    // The largest data that fits the packet buffer is read.
    Record big{1, 0, ether_frame(0x0800, Bytes(65535, 0)), 0};
    // The zeroed payload is turned into a minimal IPv4 packet: version 4 with a 5-word header,
    // protocol 6 (TCP) and total length 0xffff. The frame is 14 + 65535 = 65549 bytes, one less
    // than the length refused above.
    big.data[14] = 0x45;
    big.data[14 + 9] = 6;
    big.data[14 + 2] = 0xff;
    big.data[14 + 3] = 0xff;
    big.data[14 + 20 + 12] = 0x50;  // a TCP header of 5 words
    e2e::Result r = d.run({"-n", d.capture("big", snoop_file({big}))});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "1 packets seen")) << r.out;
}

// Puts records of different lengths behind one another, so that a reader that misjudges the
// padding looks for the next header at the wrong place and loses the packets after it.
TEST(Readers, PaddingAndSkippedRecords)
{
    // Included lengths 60 and 61: the second is followed by 3 padding bytes.
    std::vector<Record> recs;
    // Lengths 60, 61 and 62 need 0, 3 and 2 padding bytes to reach a multiple of 4.
    for (size_t len : {60u, 61u, 62u}) {
        TcpSeg s;
        s.src = A;
        s.dst = B;
        s.sport = 1024;
        s.dport = 80;
        s.flags = ACK;
        // The headers take 14 + 20 + 20 = 54 bytes, so payloads of 6, 7 and 8 bytes give the
        // wanted frame lengths.
        s.payload.assign(len - 54, 'p');
        recs.push_back({10, 0, tcp_frame(s), 0});
    }
    // An IPv6 frame (type 0x86dd) goes between the first two TCP packets. It must not be counted,
    // but its bytes still have to be passed over for the next record to be found.
    recs.insert(recs.begin() + 1, Record{10, 0, ether_frame(0x86dd, Bytes(50, 0)), 0});
    TempDir d;
    for (const std::string& f : {snoop_file(recs), netm_file(recs, 3), netm_file(recs, 4),
                                 ep_file(snap(recs, 1000), 6, 2082844800u)}) {
        e2e::Result r = d.run({"-n", d.capture("pad", f)});
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(contains(r.out, "3 packets seen, 3 TCP packets traced\n")) << r.out;
    }
}

// Checks what the debug dump prints of the file header, how times and the two packet lengths come
// through, and how a file is accepted or refused as EtherPeek by its first byte and its size.
TEST(Readers, EtherPeekTimesVersionsAndDebugDump)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.send(true, 1.5, SYN, 0);
    // A copy of the SYN, 0.1 s later, whose wire length is 1514 while 54 bytes are saved. The two
    // lengths differ so that the dump shows whether either is printed in the other's place.
    Record big = recs[0];
    big.wire_len = 1514;
    recs.push_back(big);
    recs.back().usec = 600000;
    TempDir d;
    // The limit of 68 exceeds the 54-byte frames, so nothing is cut. In Mac time, which counts
    // from 1904, 2082844800 is the start of 1970; that is why the packet at 1.5 is printed as 1
    // January 1970, 00:00:01.500000.
    std::string f = d.capture("ep", ep_file(snap(recs, 68), 5, 2082844800u));
    e2e::Result r = d.run({"-n", "-p", "-dd", f});
    EXPECT_EQ(r.status, 0) << r.err;
    // The dump prints the version and status both as a raw byte and as a number. The status byte
    // is NUL, so it is added as a character: written inside the literal it would end the string
    // there and the rest would go unchecked.
    EXPECT_TRUE(contains(r.out, std::string("IS_EP says version number \x05 5 \n"
                                            "IS_EP says status number ") +
                                    '\0' +
                                    " 0\n"
                                    "IS_EP says length number 0\n"
                                    "IS_EP says num packets number 2 \n"
                                    "IS_EP says time date in mac format 2082844800 \n"
                                    "IS_EP says time start  0 \n"
                                    "IS_EP says time stop 0 \n"
                                    "future is:  0  0  0  0  0  0  0 \n"
                                    "RLEN is 48 \n"
                                    "EP file version: 5\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\tCollected: Thu Jan  1 00:00:01.500000\n"));
    EXPECT_TRUE(contains(r.out, "\tPacket Length: 1514 (saved length 54)\n"
                                "\tCollected: Thu Jan  1 00:00:01.600000\n"));

    // A first byte of 7 is no EtherPeek file; NetMetrix is tried next.
    std::string seven = ep_file(recs, 5);
    seven[0] = 7;
    r = d.run({"-n", "-d", d.capture("seven", seven)});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "I don't think this is version 5 or 6 Ether Peek File\n"
                                "File format is NOT 'etherpeek'\n"
                                "Checking for file format 'netmetrix'"));
    // The same file without -d: the reason for refusing a format is debug output and must stay out
    // of a normal run.
    r = d.run({"-n", d.capture("seven", seven)});
    EXPECT_EQ(r.err.find("I don't think"), std::string::npos);

    // Anything of 50 bytes or more that starts with 5 is taken as EtherPeek.
    std::string junk(60, 'x');
    // 60 bytes hold the 50-byte file header and 10 more, too few for a 26-byte record header. The
    // format is therefore accepted, and the file ends with the record message and status 0.
    junk[0] = 5;
    r = d.run({"-n", d.capture("five", junk)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Bad EP header\n");
    // At 49 bytes the file header is incomplete, so the file is not taken as EtherPeek and the run
    // fails.
    junk.resize(49);
    EXPECT_EQ(d.run({"-n", d.capture("short", junk)}).status, 1);
}

TEST(Readers, NetMetrixVersions)
{
    std::vector<Record> recs = conversation();
    TempDir d;
    std::string v5 = netm_file(recs, 4);
    // Changing this one byte turns version 4 into 5, as the expected message shows. The file is
    // otherwise well formed, so the version alone causes the refusal.
    v5[7] = 5;
    e2e::Result r = d.run({"-n", d.capture("v5", v5)});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Bad NETM file header version: 5\nUnknown input file format\n"));

    r = d.run({"-n", "-d", d.capture("v3", netm_file(recs, 3))});
    EXPECT_TRUE(contains(r.out, "NETM file version: 3\n"));

    // A file header with no records is a valid capture: the run succeeds and says that nothing was
    // traced.
    r = d.run({"-n", d.capture("empty", netm_file({}, 4))});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "no traced packets\n"));
}

TEST(Readers, RealCaptureMatchesAnIndependentCount)
{
    // tshark counts 742 TCP frames in 17 conversations in this capture.
    TempDir d;
    e2e::Result r = d.run({"-n", SEGSCOPE_DATA "/options_variety.pcap"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "742 packets seen, 742 TCP packets traced\n"));
    // The letters follow from the connection number: connection n takes names 2n - 2 and 2n - 1,
    // counted in base 26 with a as 0. For 17 these are 32 and 33, bg and bh; for 14 they are 26
    // and 27, ba and bb.
    EXPECT_TRUE(contains(r.out, " 17: 10.77.0.2:56342 - 10.77.0.66:7001 (bg2bh)  215>  112<  "
                                "(complete)\n"));
    EXPECT_TRUE(contains(r.out, " 14: 10.77.0.2:36368 - 10.77.0.66:7999 (ba2bb)    1>    1<  "
                                "(reset)\n"));
}

// Wraps one 7-packet connection in different link headers and expects the Ethernet report each
// time. It then covers records whose IP header cannot be located, and a link type that is refused.
TEST(Readers, SlipFddiAndOtherLinkTypes)
{
    std::vector<Record> eth;
    Conn c(eth, A, 1024, B, 80);
    c.handshake(1.0);
    c.close(1.1);
    // The same IP packets behind a 16-byte SLIP header, and behind FDDI + LLC/SNAP headers.
    std::vector<Record> slip, fddi;
    for (const Record& r : eth) {
        Bytes ip(r.data.begin() + 14, r.data.end());
        slip.push_back({r.sec, r.usec, Bytes(16, 0x55) + ip, 0});
        // The FDDI header is 1 + 12 = 13 bytes and the LLC/SNAP header 8, ending in type 0x0800,
        // so the IP packet starts at byte 21.
        Bytes f = Bytes{0x50} + Bytes(12, 0x11) + Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
        fddi.push_back({r.sec, r.usec, f + ip, 0});
    }
    TempDir d;
    std::string want = report(d.run({"-n", "-l", d.capture("e.pcap", pcap_file(eth))}));
    e2e::Result r = d.run({"-n", "-l", "-d", d.capture("s.pcap", pcap_file(slip, 8))});
    EXPECT_TRUE(contains(r.err, "Tcpdump format, physical type is 8 (Slip)\n")) << r.err;
    EXPECT_TRUE(contains(r.out, "Using 'pcap' version of tcpdump\n"));
    // Containment, not equality, because -d adds its own lines to the output.
    EXPECT_TRUE(contains(report(r), want)) << r.out;
    r = d.run({"-n", "-l", "-d", d.capture("f.pcap", pcap_file(fddi, 10))});
    EXPECT_TRUE(contains(r.err, "Tcpdump format, physical type is 10 (FDDI)\n")) << r.err;
    EXPECT_TRUE(contains(report(r), want)) << r.out;

    // The Ethernet block of a SLIP packet is zeros of type 0x0800.
    r = d.run({"-n", "-p", d.capture("s.pcap", pcap_file(slip, 8))});
    EXPECT_TRUE(contains(r.out, "\tETH Srce: 0:0:0:0:0:0\n\t    Dest: 0:0:0:0:0:0\n"
                                "\t    Type: 0x800 (IP)\n"));

    // FDDI records before the first LLC/SNAP header are skipped; the offset found then holds
    // for the later records of the file, which are not searched again.
    std::vector<Record> late = fddi;
    // The first record loses its LLC/SNAP header as well as its packet, so the search fails there
    // and has to succeed on the second: 6 of the 7 packets remain.
    late[0].data = Bytes(30, 0x11);
    r = d.run({"-n", "-ddd", d.capture("late.pcap", pcap_file(late, 10))});
    EXPECT_TRUE(contains(r.out, "6 packets seen, 6 TCP packets traced\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "pread_tcpdump: no LLC/SNAP IP header in FDDI record, skipped\n"));

    // Each file finds its own offset: a second file whose link headers are 4 bytes longer
    // loses no packet (read at the first file's offset, every one was passed over).
    std::vector<Record> longer;
    for (const Record& f : fddi) {
        Bytes data = f.data;
        // Four bytes between the FDDI and LLC headers move the IP packet from byte 21 to 25.
        data.insert(data.begin() + 13, 4, 0x00);
        longer.push_back({f.sec, f.usec, data, 0});
    }
    std::string f1 = d.capture("f1.pcap", pcap_file(fddi, 10));
    std::string f2 = d.capture("f2.pcap", pcap_file(longer, 10));
    r = d.run({"-n", f1, f2});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "14 packets seen, 14 TCP packets traced\n")) << r.out;
    // The reverse order checks an offset that shrinks from one file to the next, from 25 back to
    // 21.
    r = d.run({"-n", f2, f1});
    EXPECT_TRUE(contains(r.out, "14 packets seen, 14 TCP packets traced\n")) << r.out;

    // Short records: no link header, or no IP protocol byte.
    std::vector<Record> shorts = eth;
    // Record 1 ends inside the 14-byte Ethernet header. Record 2 keeps 23 bytes, indexes 0 to 22,
    // while the IP protocol byte is at 14 + 9 = 23, one past the end. Both are dropped silently,
    // leaving 5 of 7.
    shorts[1].data.resize(10);
    shorts[2].data.resize(14 + 9);
    r = d.run({"-n", d.capture("short.pcap", pcap_file(shorts))});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "5 packets seen, 5 TCP packets traced\n")) << r.out;

    // PPP (9) is not taken; with debug the reason is printed.
    r = d.run({"-n", "-d", d.capture("ppp.pcap", pcap_file(eth, 9))});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "is_tcpdump: Don't understand packet format (9)\n"));
}

TEST(Readers, PcapngAndNanosecondSavefiles)
{
    TempDir d;
    std::string want = report(d.run({"-n", "-l", SEGSCOPE_DATA "/sample.pcap"}));
    // The long report prints times to the microsecond, so equality also shows that nanosecond
    // fractions are converted and not taken as microseconds.
    for (const char* f : {SEGSCOPE_DATA "/sample.pcapng", SEGSCOPE_DATA "/sample-nsec.pcap"}) {
        SCOPED_TRACE(f);
        e2e::Result r = d.run({"-n", "-l", f});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(report(r), want);
    }
}
