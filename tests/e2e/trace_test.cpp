// Connection tracing end to end: counters, the brief and long reports, the summary.
#include <gtest/gtest.h>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::report_row;
using e2e::row;
using e2e::TempDir;

namespace {

// In most tests A sends the first packet, which makes it host a and puts its figures in the left
// column of the long report.
const uint32_t A = ip4(10, 0, 0, 1), B = ip4(10, 0, 0, 2);

}  // namespace

// A sends the SYN, two ACKs, the data and a FIN, 5 packets; B sends 4. With the SYNs answered and
// FINs both ways the connection counts as complete.
TEST(Trace, BriefReportOfOneCompleteConnection)
{
    TempDir d;
    e2e::Result r = d.run({"-n", d.capture("c.pcap", pcap_file(simple_conn()))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "9 packets seen, 9 TCP packets traced\n"
                                "  1: 10.0.0.1:1024 - 10.0.0.2:80 (a2b)    5>    4<  (complete)\n"))
        << r.out;
    // Without a graph option the run must leave no output file behind.
    EXPECT_TRUE(d.files().empty());
}

// Compares the long report as one text, so a missing, added or reordered row fails too. The other
// tests pick out single rows and leave the layout to this one.
TEST(Trace, LongReportOfOneCompleteConnection)
{
    TempDir d;
    e2e::Result r = d.run({"-n", "-l", d.capture("c.pcap", pcap_file(simple_conn()))});
    EXPECT_EQ(r.status, 0) << r.err;
    // Some rows follow from the traffic: A's 4 ACK packets are its 5 packets less the SYN, and the
    // throughput is 100 bytes over 0.033 s, 3030 after dropping the fraction.
    const std::string expect =
        "1 connection(s) traced:\n"
        "9 packets seen, 9 TCP packets traced\n"
        "connection 1:\n"
        "\thost a:        10.0.0.1:1024\n"
        "\thost b:        10.0.0.2:80\n"
        "\tcomplete conn: yes\n"
        "\tfirst packet:  Thu Jan  1 00:00:01.000000\n"
        "\tlast packet:   Thu Jan  1 00:00:01.033000\n"
        "\telapsed time:  0:00:00.033000\n"
        "\ttotal packets: 9\n"
        "   a->b:\t\t\t      b->a:\n" +
        report_row("total packets", "5", "4") + "\n" + report_row("ack pkts sent", "4", "4") +
        "\n" + report_row("unique bytes sent", "100", "0") + "\n" +
        report_row("actual data pkts", "1", "0") + "\n" +
        report_row("actual data bytes", "100", "0") + "\n" +
        report_row("rexmt data pkts", "0", "0") + "\n" + report_row("rexmt data bytes", "0", "0") +
        "\n" + report_row("outoforder pkts", "0", "0") + "\n" +
        report_row("SYN/FIN pkts sent", "1/1", "1/1") + "\n" +
        report_row("mss requested", "0", "0", "bytes") + "\n" +
        report_row("max segm size", "100", "0", "bytes") + "\n" +
        report_row("min segm size", "100", "0", "bytes") + "\n" +
        report_row("avg segm size", "99", "0", "bytes") + "\n" +
        report_row("max win adv", "65535", "65535", "bytes") + "\n" +
        report_row("min win adv", "65535", "65535", "bytes") + "\n" +
        report_row("zero win adv", "0", "0", "times") + "\n" +
        report_row("avg win adv", "65535", "65535", "bytes") + "\n" +
        report_row("initial window", "100", "0", "bytes") + "\n" +
        report_row("initial window", "1", "0", "pkts") + "\n" +
        report_row("throughput", "3030", "0", "Bps") + "\n";
    size_t at = r.out.find("1 connection(s) traced:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The comparison runs to the end of the output, so nothing may follow the throughput row.
    EXPECT_EQ(r.out.substr(at), expect);
}

// One sender's segments cover a plain retransmission, a hole and its late filling. The times are
// chosen so that each statistic has its own value and can be traced to one packet.
TEST(Trace, RetransmissionOutOfOrderAndRtt)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.handshake(1.0);
    c.send(true, 1.010, ACK, 100);            // 1001-1100
    // Repeats 1001-1100 exactly 200 ms after the first copy, which is both the minimum and the
    // maximum retransmission time. The ACK 10 ms after this copy is ambiguous, since it could
    // answer either one.
    c.send_seq(true, 1.210, 1001, ACK, 100);  // retransmitted 200 ms later
    c.send(false, 1.220, ACK, 0);             // ambiguous sample, 10 ms
    c.send_seq(true, 1.300, 1201, ACK, 100);  // 1201-1300 leaves a hole
    c.send_seq(true, 1.310, 1101, ACK, 100);  // fills it: out of order
    // The two segments before were sent with explicit sequence numbers, so the next one is set by
    // hand to follow the highest byte sent, 1300. B's ACK then carries 1301, and the FIN follows
    // the data.
    c.next_a = 1301;
    c.send(false, 1.330, ACK, 0);  // acknowledges both: one sample, one cum
    c.close(1.4);

    TempDir d;
    e2e::Result r = d.run({"-n", "-l", "-r", "-S", d.capture("c.pcap", pcap_file(recs))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(row(r.out, "rexmt data pkts:"), report_row("rexmt data pkts", "1", "0"));
    EXPECT_EQ(row(r.out, "rexmt data bytes:"), report_row("rexmt data bytes", "100", "0"));
    EXPECT_EQ(row(r.out, "outoforder pkts:"), report_row("outoforder pkts", "1", "0"));
    // Unique bytes are 1001-1300, 300 in all, while the four segments carried 400; the difference
    // is the 100 bytes sent twice.
    EXPECT_EQ(row(r.out, "unique bytes sent:"), report_row("unique bytes sent", "300", "0"));
    EXPECT_EQ(row(r.out, "actual data bytes:"), report_row("actual data bytes", "400", "0"));
    EXPECT_EQ(row(r.out, "max # retrans:"), report_row("max # retrans", "1", "0"));
    EXPECT_EQ(row(r.out, "min retr time:"), report_row("min retr time", "200.0", "0.0", "ms"));
    EXPECT_EQ(row(r.out, "max retr time:"), report_row("max retr time", "200.0", "0.0", "ms"));
    EXPECT_TRUE(contains(r.out, "\t  For the following 5 RTT statistics, only ACKs for\n"
                                "\t  multiply-transmitted segments (ambiguous ACKs) were\n"
                                "\t  considered.  Times are taken from the last instance\n"
                                "\t  of a segment.\n"));
    EXPECT_EQ(row(r.out, "ambiguous acks:"), report_row("ambiguous acks", "1", "0"));
    EXPECT_EQ(row(r.out, "RTT min (last):"), report_row("RTT min (last)", "10.0", "0.0", "ms"));
    // The ack 1301 ends 1201-1300, the one clean sample (30 ms); 1101-1200 is acked
    // cumulatively.
    EXPECT_EQ(row(r.out, "RTT samples:"), report_row("RTT samples", "1", "0"));
    // From 1.300, when 1201-1300 was sent, to the ACK at 1.330. Counting from the later segment at
    // 1.310 would wrongly give 20 ms.
    EXPECT_EQ(row(r.out, "RTT min:"), report_row("RTT min", "30.0", "0.0", "ms"));
    EXPECT_EQ(row(r.out, "segs cum acked:"), report_row("segs cum acked", "1", "0"));

    std::string tsg = d.file("a2b_tsg.xpl");
    // The R label sits at the upper end of the repeated segment, 1101, at the time of the second
    // copy; the O label for the late segment 1101-1200 sits at 1201 in the same way.
    EXPECT_TRUE(contains(tsg, "red\natext 1.2100 1101\nR\n")) << tsg;
    EXPECT_TRUE(contains(tsg, "pink\natext 1.3100 1201\nO\n")) << tsg;
    // The retransmission is drawn in the retransmission colour.
    EXPECT_TRUE(contains(tsg, "white\nred\ndarrow 1.2100 1001\nuarrow 1.2100 1101\n"
                              "line 1.2100 1001 1.2100 1101\n"))
        << tsg;
}

// The same 100 bytes are sent twice by a host that has not yet sent an ACK. They do not count as
// retransmitted, and both copies go into the initial window, which is 200 bytes and not 100.
TEST(Trace, BytesSeenBeforeTheSendersFirstAckAreNotRetransmissions)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.send(true, 1.0, 0, 100);  // no ACK flag: the sender has sent no ACK yet
    // There was no SYN, so the first segment began at 1000 itself; this one repeats 1000-1099.
    c.send_seq(true, 1.1, 1000, 0, 100);
    TempDir d;
    e2e::Result r = d.run({"-n", "-l", d.capture("c.pcap", pcap_file(recs))});
    EXPECT_EQ(row(r.out, "rexmt data pkts:"), report_row("rexmt data pkts", "0", "0"));
    EXPECT_EQ(row(r.out, "initial window:"), report_row("initial window", "200", "0", "bytes"));
}

// Patches window fields in finished frames to get an unscaled small window and a zero window, then
// ends with a reset instead of FINs.
TEST(Trace, WindowScaleOptionsAndZeroWindows)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    // A offers scaling, B does not: after the handshake both scales fall back to 0.
    c.send(true, 1.0, SYN, 0, pad(opt_mss(1460) + opt_ws(3) + opt_sackperm() + opt_ts(1, 0)));
    // The reference points into recs, and the next send may move the vector's storage, so the
    // bytes must be patched before anything more is sent.
    Record& sa = c.send(false, 1.001, SYN | ACK, 0, pad(opt_mss(536)));
    sa.data[14 + 20 + 14] = 0;  // window field 100
    sa.data[14 + 20 + 15] = 100;
    c.send(true, 1.002, ACK, 0);
    Record& z = c.send(false, 1.003, ACK, 0);
    // The window field is at bytes 14 and 15 of the TCP header, after 14 bytes of Ethernet and 20
    // of IP. Both bytes are cleared to advertise a zero window.
    z.data[14 + 20 + 14] = 0;
    z.data[14 + 20 + 15] = 0;
    c.send(false, 1.004, RST | ACK, 0);

    TempDir d;
    e2e::Result r = d.run({"-n", "-l", "-W", d.capture("c.pcap", pcap_file(recs))});
    EXPECT_EQ(row(r.out, "req 1323 ws/ts:"), report_row("req 1323 ws/ts", "Y/Y", "N/N"));
    // A asked for a scale of 3, but scaling holds only if both SYNs carry the option, so 0 is
    // reported for A as well.
    EXPECT_EQ(row(r.out, "adv wind scale:"), report_row("adv wind scale", "0", "0"));
    EXPECT_EQ(row(r.out, "req sack:"), report_row("req sack", "Y", "N"));
    EXPECT_EQ(row(r.out, "mss requested:"), report_row("mss requested", "1460", "536", "bytes"));
    EXPECT_EQ(row(r.out, "zero win adv:"), report_row("zero win adv", "0", "1", "times"));
    // B's minimum is the SYN+ACK's 100, although a zero window came later: zero windows are
    // counted in their own row and do not lower the minimum.
    EXPECT_EQ(row(r.out, "min win adv:"), report_row("min win adv", "65535", "100", "bytes"));
    EXPECT_EQ(row(r.out, "resets sent:"), report_row("resets sent", "0", "1"));
    // B's 3 include the SYN+ACK and the reset, which also carry the ACK flag; A's SYN does not
    // carry it, so A has 1.
    EXPECT_EQ(row(r.out, "ack pkts sent:"), report_row("ack pkts sent", "1", "3"));
    EXPECT_TRUE(contains(r.out, "\tcomplete conn: RESET\t(SYNs: 2)  (FINs: 0)\n")) << r.out;
    // Checks merely that -W brings the congestion window rows into the report, whatever their
    // values.
    EXPECT_NE(row(r.out, "max cwin:"), "");

    r = d.run({"-n", d.capture("c.pcap", pcap_file(recs))});
    EXPECT_TRUE(contains(r.out, "(a2b)    2>    3<  (reset)\n")) << r.out;
}

// Both sides offer scaling, with shifts of 2 and 3, but a window in a SYN packet is to be taken as
// it stands.
TEST(Trace, SynWindowsAreNotScaled)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.send(true, 1.0, SYN, 0, pad(opt_ws(2)));
    Record& sa = c.send(false, 1.001, SYN | ACK, 0, pad(opt_ws(3)));
    sa.data[14 + 20 + 14] = 0;
    sa.data[14 + 20 + 15] = 100;
    c.send(true, 1.002, ACK, 0);
    c.send(false, 1.003, ACK, 0);
    TempDir d;
    e2e::Result r = d.run({"-n", "-l", "-S", d.capture("c.pcap", pcap_file(recs))});
    // B: the SYN+ACK's 100 as it is, then 65535 scaled by 3.
    EXPECT_EQ(row(r.out, "max win adv:"), report_row("max win adv", "262140", "524280", "bytes"));
    // Had the SYN+ACK's window been scaled, B's minimum would be 800. A's minimum of 262140 shows
    // that the 65535 in its bare SYN is not counted.
    EXPECT_EQ(row(r.out, "min win adv:"), report_row("min win adv", "262140", "100", "bytes"));
    // B's average is (100 + 524280) / 2 = 262190.
    EXPECT_EQ(row(r.out, "avg win adv:"), report_row("avg win adv", "262140", "262190", "bytes"));
    EXPECT_EQ(row(r.out, "adv wind scale:"), report_row("adv wind scale", "2", "3"));
    // The window line of B on A's graph starts at the SYN+ACK's unscaled edge (1001 + 100).
    EXPECT_TRUE(contains(d.file("a2b_tsg.xpl"),
                         "yellow\nline 1.0010 1101 1.0030 1101\nline 1.0030 1101 1.0030 525281\n"))
        << d.file("a2b_tsg.xpl");
}

// Two kinds of damage with different results: a packet whose TCP header is incomplete is ignored,
// while one with a complete header but cut options is processed without the remaining options.
// Both add to the count of short packets.
TEST(Trace, TruncatedHeadersAreCounted)
{
    std::vector<Record> recs = simple_conn();
    // Index 3 follows the three handshake packets, so this is packet 4 in the warnings.
    recs[3].data.resize(14 + 20 + 19);  // the data segment: TCP header one byte short
    std::vector<Record> opts;
    Conn c(opts, A, 1024, B, 80);
    // MSS, two NOPs, timestamps: only 14 option bytes captured.
    c.send(true, 1.0, SYN, 0,
           opt_mss(1460) + opt_nop() + opt_nop() + opt_ts(1, 2) + Bytes{1, 1, 1, 1});
    // The full length must be stored before the data is cut, so that the record shows a snapped
    // packet and not a short one.
    opts[0].wire_len = uint32_t(opts[0].data.size());
    // Keeps 14 of the 20 option bytes: the 4 of the MSS, 2 NOPs and 8 of the 10 timestamp bytes.
    // The cut therefore falls inside the timestamp option, which is the one named in the warning.
    opts[0].data.resize(14 + 20 + 20 + 14);
    recs.insert(recs.end(), opts.begin(), opts.end());

    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(recs));
    e2e::Result r = d.run({"-n", f});
    EXPECT_TRUE(contains(r.out, "*** 2 packets were too short to process at some point\n"
                                "\t(use -w option to show details)\n"))
        << r.out;
    r = d.run({"-n", "-w", f});
    EXPECT_TRUE(contains(r.out, "*** 2 packets were too short to process at some point\n"));
    // The hint disappears because -w has already printed the details, one warning for each of the
    // two packets on standard error.
    EXPECT_FALSE(contains(r.out, "use -w option"));
    EXPECT_EQ(r.err, "TCP packet 4 truncated too short to trace, ignored\n"
                     "ParseOptions: packet 10 TCPOPT_TS option cut short by snap length, "
                     "skipping other options\n");
}

// A capture with nothing but an ARP frame is no error: the status is 0, and one line takes the
// place of the packet counts.
TEST(Trace, NoTcpPackets)
{
    std::vector<Record> recs;
    recs.push_back({1, 0, ether_frame(0x0806, Bytes(28, 0)), 0});
    TempDir d;
    e2e::Result r = d.run({"-n", d.capture("arp.pcap", pcap_file(recs))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "no traced packets\n"));
    EXPECT_FALSE(contains(r.out, "packets seen"));
}

TEST(Trace, PacketWindowAndNumberingAcrossFiles)
{
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(simple_conn()));
    // Packets 5 to 7 of the first file only; the second file ends at its first packet.
    e2e::Result r = d.run({"-n", "-B5", "-E7", f, f});
    // Packets 5, 6 and 7 are taken, both ends included. If numbering began again with the second
    // file, its packets 5 to 7 would make the count 6.
    EXPECT_TRUE(contains(r.out, "3 packets seen, 3 TCP packets traced\n")) << r.out;
    // Numbers go on across files: the second file's packets are 10 to 18.
    r = d.run({"-n", "-B12", f, f});
    // Of the 18 packets in both files, 12 to 18 remain: 7.
    EXPECT_TRUE(contains(r.out, "7 packets seen, 7 TCP packets traced\n")) << r.out;
    // A bare -E and the negative start -B-1 below both select nothing; the test expects an empty
    // result for them.
    r = d.run({"-n", "-E", f});
    EXPECT_TRUE(contains(r.out, "no traced packets\n"));
    r = d.run({"-n", "-B-1", f});
    EXPECT_TRUE(contains(r.out, "no traced packets\n"));
}

// Puts two IPv6 packets into a good connection. They must not disturb it, and a second one must
// not repeat the general warning.
TEST(Trace, NonIpv4PacketsAreWarnedAboutOnce)
{
    std::vector<Record> recs = simple_conn();
    for (int i : {2, 4}) {
        TcpSeg s;
        s.src = A;
        s.dst = B;
        s.ip_version = 6;
        // The first insertion makes packet 3; the index 4 of the second already counts that one,
        // so it makes packet 5. Skipped packets keep their number, which is why the debug lines
        // name 3 and 5.
        recs.insert(recs.begin() + i, Record{1, 5000, tcp_frame(s), 0});
    }
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(recs));
    e2e::Result r = d.run({"-n", f});
    // Equality instead of containment is what proves that the warning is printed once for two such
    // packets.
    EXPECT_EQ(r.err, "Warning: saw at least one non-v4 IP packet (vers:6)\n");
    EXPECT_TRUE(contains(r.out, "9 packets seen"));
    r = d.run({"-n", "-d", f});
    EXPECT_TRUE(contains(r.err, "Warning: saw at least one non-v4 IP packet (vers:6)\n"
                                "Skipping packet 3, not an IPv4 packet (version:6)\n"));
    EXPECT_TRUE(contains(r.err, "Skipping packet 5, not an IPv4 packet (version:6)\n"));
}

// A new connection on the same addresses and ports gets its own record if the old one has been
// idle for more than 240 s and the packet is a SYN. The gap is measured from the last packet, at
// 1.01.
TEST(Trace, IdleConnectionsAreRetired)
{
    struct Case {
        double gap;
        bool syn;
        int conns;
    };
    // The three cases differ from the rule at one point at a time: past the limit with a SYN,
    // exactly at the limit, and well past the limit but without a SYN. Only the first opens
    // connection 2.
    for (Case cs : {Case{240.5, true, 2}, Case{240.0, true, 1}, Case{300.0, false, 1}}) {
        SCOPED_TRACE(cs.gap);
        std::vector<Record> recs;
        Conn c(recs, A, 1024, B, 80);
        c.handshake(1.0);
        c.send(true, 1.01, ACK, 10);
        // The other sequence numbers, starting from 90000, are those of an unrelated connection,
        // while addresses and ports match the old one.
        Conn again(recs, A, 1024, B, 80, 90000, 0);
        again.send(true, 1.01 + cs.gap, cs.syn ? SYN : ACK, cs.syn ? 0 : 10);
        TempDir d;
        e2e::Result r = d.run({"-n", "-d", d.capture("c.pcap", pcap_file(recs))});
        EXPECT_EQ(contains(r.out, "  2: 10.0.0.1:1024 - 10.0.0.2:80 (c2d)"), cs.conns == 2)
            << r.out;
        EXPECT_EQ(contains(r.out, " INACTIVE (idle: 240.500000 sec)\n"), cs.conns == 2);
    }
    // After FINs both ways, any later packet opens a new record.
    std::vector<Record> recs = simple_conn();
    Conn late(recs, B, 80, A, 1024);
    late.send(true, 500.0, ACK, 0);
    TempDir d;
    e2e::Result r = d.run({"-n", d.capture("c.pcap", pcap_file(recs))});
    EXPECT_TRUE(contains(r.out, "  2: 10.0.0.2:80 - 10.0.0.1:1024 (c2d)")) << r.out;
}

// With -dd the record the lookup retires gets its long report then, with every figure of the
// analysis, also when only the brief report is asked for: the same rows as the long report of
// the run that asks for it.
TEST(Trace, ARetiredConnectionsReportAtDebugTwoHasItsFigures)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.handshake(1.0, pad(opt_mss(1460)), pad(opt_mss(1400)));
    c.send(true, 1.01, ACK, 100);
    // Going back 100 from the next sequence number sends the same 100 bytes again, which gives the
    // report a retransmission to show.
    c.send_seq(true, 1.30, c.next_a - 100, ACK, 100);  // a retransmission
    c.send(false, 1.31, ACK, 0);
    Conn again(recs, A, 1024, B, 80, 90000, 0);
    // The idle time is 300.0 - 1.31 = 298.69 s, past the 240 s limit, and the packet is a SYN, so
    // the first record is retired while the file is still being read.
    again.send(true, 300.0, SYN, 0);
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(recs));
    e2e::Result brief = d.run({"-n", "-dd", f});
    e2e::Result full = d.run({"-n", "-dd", "-l", f});
    // The report's lines after the retirement's: those that start with a blank.
    auto retired = [](const std::string& out) {
        size_t at = out.find(" INACTIVE (idle: ");
        if (at == std::string::npos)
            return std::string();
        size_t from = out.find('\n', at) + 1, to = from;
        while (to < out.size() && (out[to] == '\t' || out[to] == ' '))
            to = out.find('\n', to) + 1;
        return out.substr(from, to - from);
    };
    std::string rows = retired(full.out);
    // Two empty strings would be equal, so the report must be shown to exist before the two runs
    // are compared.
    ASSERT_NE(rows, "") << full.out;
    EXPECT_TRUE(contains(rows, "rexmt data pkts:           1")) << rows;
    EXPECT_TRUE(contains(rows, "mss requested:          1460 bytes")) << rows;
    EXPECT_EQ(retired(brief.out), rows) << brief.out;
}

// Looks up 70 connections, more than the table first holds, then checks which of them -o and -i
// let through. The replies come after every connection has been opened, so lookups have to work in
// the grown table and among equal keys.
TEST(Trace, ManyConnectionsCollidingHashesAndSelection)
{
    std::vector<Record> recs;
    // 70 connections; ports chosen so that some keys collide (1024+i with 2000-i sum alike).
    for (int i = 0; i < 70; ++i) {
        // The two ports add up to 3024 for every i, from 1024 + 2000 to 1093 + 1931.
        Conn c(recs, A, uint16_t(1024 + i), B, uint16_t(2000 - i));
        c.send(true, 1.0 + i * 0.01, SYN, 0);
    }
    for (int i = 0; i < 70; ++i) {
        // The answer is built with B as the opening side, so its addresses and ports are reversed.
        // It must still be found as the same connection; otherwise a connection 71 would appear.
        Conn c(recs, B, uint16_t(2000 - i), A, uint16_t(1024 + i));
        c.send(true, 2.0 + i * 0.01, SYN | ACK, 0);
    }
    TempDir d;
    std::string f = d.capture("many.pcap", pcap_file(recs));
    e2e::Result r = d.run({"-n", "-d", f});
    EXPECT_TRUE(contains(r.out, "trace: making more space for 256 total TCP pairs\n"));
    // Connection 70 takes names 138 and 139: 138 is 5 * 26 + 8, which gives fi, and the next is
    // fj.
    EXPECT_TRUE(contains(r.out, " 70: 10.0.0.1:1093 - 10.0.0.2:1931 (fi2fj)    1>    1<\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, " 71: "));

    auto listed = [](const std::string& out) {
        // Takes the connection numbers from the brief report, where the number fills three columns
        // and a colon follows. The size check comes first so that l[3] exists, and the " - "
        // between the hosts keeps other lines out.
        std::vector<int> v;
        for (auto& l : e2e::lines(out))
            if (l.size() > 4 && l[3] == ':' && l.find(" - ") != std::string::npos)
                v.push_back(std::stoi(l.substr(0, 3)));
        return v;
    };
    struct Sel {
        std::vector<std::string> opts;
        std::vector<int> want;
    };
    std::vector<int> all_but_2_4, from65;
    for (int i = 1; i <= 70; ++i)
        if (i != 2 && i != 4)
            all_but_2_4.push_back(i);
    // The list expected for -o3 followed by -i5: 3 and 65 to 70. With the options the other way
    // round it is 3 alone, so their order matters.
    from65 = {3};
    for (int i = 65; i <= 70; ++i)
        from65.push_back(i);
    for (const Sel& s :
         {Sel{{"-o3"}, {3}}, Sel{{"-i2", "-i4"}, all_but_2_4}, Sel{{"-o3", "-o7"}, {3, 7}},
          Sel{{"-i5", "-o3"}, {3}}, Sel{{"-o3", "-i5"}, from65}, Sel{{"-o100"}, {}}}) {
        SCOPED_TRACE(testing::PrintToString(s.opts));
        std::vector<std::string> args = {"-n"};
        args.insert(args.end(), s.opts.begin(), s.opts.end());
        args.push_back(f);
        EXPECT_EQ(listed(d.run(args).out), s.want);
    }
    r = d.run({"-n", "-d", "-o3", f});
    EXPECT_TRUE(contains(r.err, "only printing conn 3\n"));
}

TEST(Trace, SummaryAtDebugTwoAndLongModeFilters)
{
    std::vector<Record> recs = simple_conn();
    // A lone SYN from another port makes a second, incomplete connection for the filters to act
    // on.
    Conn half(recs, A, 2222, B, 80);
    half.send(true, 2.0, SYN, 0);
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(recs));
    // The filter affects which reports are printed, not the totals: the summary still counts 2
    // connections and 10 packets.
    e2e::Result r = d.run({"-n", "-dd", "-l", "-c", f});
    EXPECT_TRUE(contains(r.out, "2 connection(s) traced:\n10 packets seen, 10 TCP packets traced\n"
                                "average search length: "))
        << r.out;
    EXPECT_TRUE(contains(r.out, "connection 1:\n"));
    EXPECT_FALSE(contains(r.out, "connection 2:\n"));
    // Brief mode ignores -c; the incomplete line ends after the counts.
    r = d.run({"-n", "-c", f});
    EXPECT_TRUE(contains(r.out, "  2: 10.0.0.1:2222 - 10.0.0.2:80 (c2d)    1>    0<\n")) << r.out;
    // In long mode a report after an ignored first connection still opens with the separator.
    r = d.run({"-n", "-l", "-i1", f});
    // Connection 2 keeps its number and the host name c even though connection 1 is not printed,
    // so names agree between runs with different filters.
    EXPECT_TRUE(contains(r.out, "================================\nconnection 2:\n"
                                "\thost c:        10.0.0.1:2222\n"));
    EXPECT_TRUE(contains(r.out, "\tcomplete conn: no\t(SYNs: 1)  (FINs: 0)\n"));
}
