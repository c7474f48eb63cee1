// Real captures of the Linux TCP stack: per-direction counts agree with an independent
// dissector (tshark counted them once; its numbers are kept beside each capture).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "harness.h"

using e2e::TempDir;

namespace {

using Counts = std::map<std::pair<int, char>, std::vector<long>>;

// Lines of "conn dir value..." ('#' starts a comment).
Counts expected(const std::string& path)
{
    Counts c;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        int conn;
        char dir;
        in >> conn >> dir;
        std::vector<long> v;
        for (long x; in >> x;)
            v.push_back(x);
        c[{conn, dir}] = v;
    }
    return c;
}

// The values of the given rows of the long report, in the order of the labels. The row
// "SYN/FIN pkts sent:" gives two values, the SYNs and the FINs.
Counts reported(const std::string& out, const std::vector<std::string>& labels)
{
    size_t width = 0;
    for (const std::string& l : labels)
        width += l == "SYN/FIN pkts sent:" ? 2 : 1;
    Counts c;
    int conn = 0;
    auto cells = [](const std::string& l) {
        // two cells of "%-18s %9s %-5s" after five blanks each
        return std::make_pair(l.substr(5 + 18 + 1, 9), l.substr(5 + 39 + 18 + 1, 9));
    };
    auto num = [](const std::string& s) { return std::stol(s); };
    for (const std::string& l : e2e::lines(out)) {
        if (l.rfind("connection ", 0) == 0) {
            conn = std::stoi(l.substr(11));
            c[{conn, 'a'}] = std::vector<long>(width, 0);
            c[{conn, 'b'}] = std::vector<long>(width, 0);
            continue;
        }
        if (conn == 0 || l.size() < 78)
            continue;
        auto [a, b] = cells(l);
        std::string label = l.substr(5, 18);
        size_t i = 0;
        for (const std::string& want : labels) {
            bool synfin = want == "SYN/FIN pkts sent:";
            if (label.rfind(want, 0) == 0) {
                auto& va = c[{conn, 'a'}];
                auto& vb = c[{conn, 'b'}];
                if (synfin) {
                    size_t sa = a.find('/'), sb = b.find('/');
                    va[i] = num(a.substr(0, sa)), vb[i] = num(b.substr(0, sb));
                    va[i + 1] = num(a.substr(sa + 1)), vb[i + 1] = num(b.substr(sb + 1));
                } else {
                    va[i] = num(a), vb[i] = num(b);
                }
            }
            i += synfin ? 2 : 1;
        }
    }
    return c;
}

}  // namespace

// tshark counted the packets once (its numbers are kept beside each capture in .counts), and
// gave the windows of every ACK segment (.windows; its window sizes are scaled by the
// negotiated factor, SYN segments excepted) and, for the captures of today's link layers, the
// retransmitted and out-of-order segments by byte ranges (.rexmit).
TEST(Counts, RealCapturesAgreeWithAnIndependentDissector)
{
    const std::vector<std::string> counted = {
        "total packets:",     "ack pkts sent:",     "actual data pkts:",
        "actual data bytes:", "SYN/FIN pkts sent:", "resets sent:"};
    const std::vector<std::string> windows = {
        "max win adv:", "min win adv:", "zero win adv:", "avg win adv:"};
    const std::vector<std::string> rexmit = {
        "rexmt data pkts:", "rexmt data bytes:", "outoforder pkts:"};
    struct Capture {
        const char* name;
        bool rexmit;  // has a .rexmit file
    };
    for (Capture c : {Capture{"options_variety", false}, Capture{"sample", false},
                      Capture{"bulk-loss", false}, Capture{"linktwins-ether", true},
                      Capture{"linktwins-sll2", true}, Capture{"linktwins-sll", true},
                      Capture{"vlan-8021q-tagged", true}, Capture{"vlan-8021q-untagged", true},
                      Capture{"vlan-qinq-tagged", true}, Capture{"vlan-qinq-untagged", true}}) {
        SCOPED_TRACE(c.name);
        TempDir d;
        std::string base = std::string(SEGSCOPE_DATA) + "/" + c.name;
        e2e::Result r = d.run({"-n", "-l", base + ".pcap"});
        ASSERT_EQ(r.status, 0) << r.err;
        Counts want = expected(base + ".counts");
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(reported(r.out, counted), want);
        want = expected(base + ".windows");
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(reported(r.out, windows), want);
        if (c.rexmit) {
            want = expected(base + ".rexmit");
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(reported(r.out, rexmit), want);
        }
    }
}

TEST(Counts, RetransmissionsOfARealLossyTransfer)
{
    // Recorded at the sender with 3% of the data dropped at the receiver: the capture holds
    // 10 segments (14480 bytes) whose bytes it had already seen.
    TempDir d;
    e2e::Result r = d.run({"-n", "-l", "-r", SEGSCOPE_DATA "/bulk-loss.pcap"});
    EXPECT_EQ(e2e::row(r.out, "rexmt data pkts:"), e2e::report_row("rexmt data pkts", "10", "0"));
    EXPECT_EQ(e2e::row(r.out, "rexmt data bytes:"),
              e2e::report_row("rexmt data bytes", "14480", "0"));
    EXPECT_EQ(e2e::row(r.out, "unique bytes sent:"),
              e2e::report_row("unique bytes sent", "300000", "0"));
}

// TCP over IPv6 with -6: the counts of real captures (loss, HTTP, IPv4 interleaved, extension
// headers, fragments) against tshark's, and the retransmissions against the byte-range
// definition (.rexmit: a data segment carrying bytes seen before, and those bytes; one carrying
// none but starting below the highest byte seen is out of order). A first fragment is a segment
// with the data it holds; later fragments are not segments.
TEST(Counts, TcpOverIPv6AgreesWithAnIndependentDissector)
{
    const std::vector<std::string> counted = {
        "total packets:",     "ack pkts sent:",     "actual data pkts:",
        "actual data bytes:", "SYN/FIN pkts sent:", "resets sent:"};
    const std::vector<std::string> windows = {
        "max win adv:", "min win adv:", "zero win adv:", "avg win adv:"};
    const std::vector<std::string> rexmit = {
        "rexmt data pkts:", "rexmt data bytes:", "outoforder pkts:"};
    for (const char* name :
         {"ipv6-bulk-loss", "ipv6-http", "ipv6-mixed", "ipv6-exthdr", "ipv6-frag"}) {
        SCOPED_TRACE(name);
        TempDir d;
        std::string base = std::string(SEGSCOPE_DATA) + "/" + name;
        e2e::Result r = d.run({"-n", "-l", "-6", base + ".pcap"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const auto& [ext, labels] :
             {std::pair{".counts", counted}, {".windows", windows}, {".rexmit", rexmit}}) {
            SCOPED_TRACE(ext);
            Counts want = expected(base + ext);
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(reported(r.out, labels), want);
        }
    }
}

// Without -6 the mixed capture is its IPv4 half: the IPv4 connections (1, 3, ... 13 with -6)
// numbered 1 to 7 with the same counts, and one line on standard error for the IPv6 packets.
TEST(Counts, WithoutIPv6TheMixedCaptureIsItsIPv4Half)
{
    TempDir d;
    std::string base = std::string(SEGSCOPE_DATA) + "/ipv6-mixed";
    e2e::Result r = d.run({"-n", "-l", base + ".pcap"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "segscope: skipped 328 TCP packet(s) over IPv6 (use -6 to read them)\n");
    EXPECT_TRUE(e2e::contains(r.out, "286 packets seen, 286 TCP packets traced\n")) << r.out;
    Counts all = expected(base + ".counts"), half;
    for (const auto& [key, v] : all)
        if (key.first % 2 == 1)
            half[{(key.first + 1) / 2, key.second}] = v;
    ASSERT_EQ(half.size(), 14u);
    EXPECT_EQ(reported(r.out, {"total packets:", "ack pkts sent:", "actual data pkts:",
                               "actual data bytes:", "SYN/FIN pkts sent:", "resets sent:"}),
              half);
}
