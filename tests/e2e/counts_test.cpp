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
        std::vector<long> v(7);
        in >> conn >> dir;
        for (long& x : v)
            in >> x;
        c[{conn, dir}] = v;
    }
    return c;
}

// The same seven numbers read off the long report.
Counts reported(const std::string& out)
{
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
            c[{conn, 'a'}] = std::vector<long>(7, 0);
            c[{conn, 'b'}] = std::vector<long>(7, 0);
            continue;
        }
        if (conn == 0 || l.size() < 78)
            continue;
        auto [a, b] = cells(l);
        auto set = [&](int i, long va, long vb) {
            c[{conn, 'a'}][size_t(i)] = va;
            c[{conn, 'b'}][size_t(i)] = vb;
        };
        std::string label = l.substr(5, 18);
        if (label.rfind("total packets:", 0) == 0)
            set(0, num(a), num(b));
        else if (label.rfind("ack pkts sent:", 0) == 0)
            set(1, num(a), num(b));
        else if (label.rfind("actual data pkts:", 0) == 0)
            set(2, num(a), num(b));
        else if (label.rfind("actual data bytes:", 0) == 0)
            set(3, num(a), num(b));
        else if (label.rfind("SYN/FIN pkts sent:", 0) == 0) {
            size_t sa = a.find('/'), sb = b.find('/');
            set(4, num(a.substr(0, sa)), num(b.substr(0, sb)));
            set(5, num(a.substr(sa + 1)), num(b.substr(sb + 1)));
        } else if (label.rfind("resets sent:", 0) == 0)
            set(6, num(a), num(b));
    }
    return c;
}

}  // namespace

TEST(Counts, RealCapturesAgreeWithAnIndependentDissector)
{
    for (const char* name : {"options_variety", "sample", "bulk-loss"}) {
        SCOPED_TRACE(name);
        TempDir d;
        e2e::Result r = d.run({"-n", "-l", std::string(SEGSCOPE_DATA) + "/" + name + ".pcap"});
        ASSERT_EQ(r.status, 0) << r.err;
        Counts want = expected(std::string(SEGSCOPE_DATA) + "/" + name + ".counts");
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(reported(r.out), want);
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
