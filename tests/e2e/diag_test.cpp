// The losses and limits module (-L) on the recorded experiments of tests/data/diag: every
// class and limit against the ground truth of each recording (NAME.truth, the format in
// tests/data/diag/README.md), and against tshark's flags of the same capture (NAME.tshark) as
// a second opinion. What a capture point cannot know, and where tshark's rules differ, is said
// at each check.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "harness.h"

using e2e::TempDir;

namespace {

const std::string kDiag = std::string(SEGSCOPE_DATA) + "/diag";

// ---------------------------------------------------------------------------
// The truth file.

struct Truth {
    // count CONN DIR WHAT N [bytes=B]
    std::map<std::string, double> count, count_bytes;  // key "a2b what"
    // kernel SIDE KEY VALUE
    std::map<std::string, double> kernel;  // key "client KEY"
    // expect CONN DIR WHAT VALUE ... -- WORDS
    std::map<std::string, double> expect;        // key "a2b what"
    std::map<std::string, std::string> verdict;  // dir -> words before the colon
    // delay CONN DIR LEG n= min= median= p90= max=
    std::map<std::string, std::map<std::string, double>> delay;  // "a2b after" -> field
    // The path held data on purpose: a tbf queue, or a stall.
    bool held_by_path = false;
    // The connection is TCP over IPv6: its conn line has bracketed addresses.
    bool ipv6 = false;
    // Captured resends that filled a hole, and unneeded ones that never reached the receiver.
    std::map<std::string, int> resend_hole_fill, unneeded_not_delivered;

    double c(const std::string& dir, const std::string& what) const
    {
        auto it = count.find(dir + " " + what);
        return it == count.end() ? 0 : it->second;
    }
    double k(const std::string& side, const std::string& key) const
    {
        auto it = kernel.find(side + " " + key);
        return it == kernel.end() ? 0 : it->second;
    }
};

// The value of "key=" in a line's words, or "".
std::string field(const std::vector<std::string>& w, const std::string& key)
{
    for (const std::string& s : w)
        if (s.compare(0, key.size() + 1, key + "=") == 0)
            return s.substr(key.size() + 1);
    return "";
}

Truth read_truth(const std::string& path)
{
    Truth t;
    std::istringstream in(capbuild::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::vector<std::string> w;
        for (std::string s; ls >> s;)
            w.push_back(s);
        if (w[0] == "count" && w.size() >= 5) {
            t.count[w[2] + " " + w[3]] = std::stod(w[4]);
            std::string b = field(w, "bytes");
            t.count_bytes[w[2] + " " + w[3]] = b.empty() ? 0 : std::stod(b);
        } else if (w[0] == "kernel" && w.size() >= 4) {
            char* end = nullptr;
            double v = strtod(w[3].c_str(), &end);
            if (end && *end == '\0')
                t.kernel[w[1] + " " + w[2]] = v;
        } else if (w[0] == "expect" && w.size() >= 5) {
            if (w[3] == "verdict") {
                size_t dash = line.find(" -- ");
                std::string words = line.substr(dash + 4);
                t.verdict[w[2]] = words.substr(0, words.find(':'));
            } else {
                t.expect[w[2] + " " + w[3]] = std::stod(w[4]);
            }
        } else if (w[0] == "conn" && w.size() >= 3) {
            t.ipv6 = field(w, "a").compare(0, 1, "[") == 0;
        } else if (w[0] == "bottleneck" || (w[0] == "period" && w.size() > 1 && w[1] == "stall")) {
            t.held_by_path = true;
        } else if (w[0] == "delay" && w.size() >= 4) {
            for (const char* f : {"min", "median", "p90", "max"})
                t.delay[w[2] + " " + w[3]][f] = std::stod(field(w, f));
        } else if (w[0] == "seg") {
            bool resend = field(w, "sender") == "resend";
            std::string path = field(w, "path"), view = field(w, "view");
            std::string down = path.substr(path.find('/') + 1);
            if (resend && view == "hole-fill")
                ++t.resend_hole_fill[w[2]];
            bool unneeded = std::find(w.begin(), w.end(), "unneeded") != w.end();
            if (resend && unneeded && down != "fwd" && down != "stall")
                ++t.unneeded_not_delivered[w[2]];
        }
    }
    return t;
}

// tshark's counts: count CONN DIR FLAG N.
std::map<std::string, double> read_tshark(const std::string& path)
{
    std::map<std::string, double> m;
    std::istringstream in(capbuild::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, conn, dir, flag;
        double n;
        if (ls >> kind >> conn >> dir >> flag >> n && kind == "count" && conn == "1")
            m[dir + " " + flag] = n;
    }
    return m;
}

// ---------------------------------------------------------------------------
// The section of connection 1: each row's value for a->b and b->a, by its label.

struct Section {
    std::map<std::string, double> row[2];  // [0]: a->b, [1]: b->a
    std::string verdict[2], view[2];
    double v(int dir, const std::string& label) const
    {
        auto it = row[dir].find(label);
        EXPECT_NE(it, row[dir].end()) << "no row " << label;
        return it == row[dir].end() ? NAN : it->second;
    }
};

// One cell "label:   value unit" of a row; false when it holds none.
bool cell(const std::string& c, std::string* label, double* value)
{
    size_t colon = c.find(':');
    if (colon == std::string::npos)
        return false;
    *label = c.substr(0, colon);
    std::istringstream vs(c.substr(colon + 1));
    std::string v;
    vs >> v;
    *value = v == "-" ? NAN : std::stod(v);
    return true;
}

Section read_section(const std::string& out)
{
    Section s;
    bool in = false;
    for (const std::string& l : e2e::lines(out)) {
        if (l == "connection 1 losses and limits:") {
            in = true;
            continue;
        }
        if (!in)
            continue;
        if (l.compare(0, 4, "====") == 0)
            break;
        for (int d = 0; d < 2; ++d) {
            std::string tag = d == 0 ? "\ta->b " : "\tb->a ";
            if (l.compare(0, tag.size(), tag) == 0) {
                std::string rest = l.substr(tag.size());
                if (rest.compare(0, 9, "verdict: ") == 0)
                    s.verdict[d] = rest.substr(rest.find_first_not_of(' ', 9));
                else if (rest.compare(0, 6, "view: ") == 0)
                    s.view[d] = rest.substr(rest.find_first_not_of(' ', 6));
            }
        }
        // "     %-18s %9s %-5s     %-18s %9s %-5s": the cells start at 5 and at 44
        if (l.size() > 44 && l.compare(0, 5, "     ") == 0 && l[5] != ' ') {
            std::string label;
            double v;
            if (cell(l.substr(5, 34), &label, &v))
                s.row[0][label] = v;
            if (cell(l.substr(44), &label, &v))
                s.row[1][label] = v;
        }
    }
    return s;
}

std::vector<std::string> experiments()
{
    std::vector<std::string> v;
    for (auto& e : std::filesystem::directory_iterator(kDiag))
        if (e.path().extension() == ".truth")
            v.push_back(e.path().stem().string());
    std::sort(v.begin(), v.end());
    return v;
}

class Experiment : public testing::TestWithParam<std::string> {};

TEST_P(Experiment, ClassesAndLimitsAsTheTruthSays)
{
    const std::string name = GetParam();
    Truth t = read_truth(kDiag + "/" + name + ".truth");
    std::map<std::string, double> ts = read_tshark(kDiag + "/" + name + ".tshark");
    TempDir d;
    std::vector<std::string> args = {"-n", "-L", kDiag + "/" + name + ".pcap"};
    if (t.ipv6)
        args.insert(args.begin(), "-6");
    e2e::Result r = d.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(e2e::contains(r.out, "no traced packets")) << r.out;
    Section s = read_section(r.out);
    ASSERT_FALSE(s.verdict[0].empty()) << r.out;

    for (int i = 0; i < 2; ++i) {
        const std::string dir = i == 0 ? "a2b" : "b2a";
        const std::string sender = i == 0 ? "client" : "server";
        const std::string receiver = i == 0 ? "server" : "client";
        SCOPED_TRACE(name + " " + dir);
        double timeouts = s.v(i, "timeouts"), fast = s.v(i, "fast rexmits");
        double unneeded = s.v(i, "unneeded rexmts"), unknown = s.v(i, "unknown");
        double expiries = s.v(i, "timer expiries");

        // Every resend the capture holds gets a class of resend, none is left unknown.
        EXPECT_EQ(timeouts + fast + unneeded + unknown, t.c(dir, "captured_resend"));
        EXPECT_EQ(unknown, 0);
        // Unneeded: every one the truth names, but for the resends that never reached the
        // receiver (dropped past the capture point): no D-SACK comes back for those, and when
        // the ACK of the original was lost before the capture point (mix-outage-bursts: the
        // outage took both), nothing the capture holds shows that the receiver had the bytes.
        double want_unneeded = t.c(dir, "captured_resend_unneeded");
        EXPECT_LE(unneeded, want_unneeded);
        EXPECT_GE(unneeded, want_unneeded - t.unneeded_not_delivered[dir]);
        // The timer: each expiry of the sender's retransmission timer. A tail loss probe that
        // resends the last segment is a timer's resend too (none of these recordings has one:
        // their probes sent new data).
        double rto = t.k(sender, "TcpExtTCPTimeouts");
        EXPECT_GE(expiries, rto);
        EXPECT_LE(expiries, rto + t.k(sender, "TcpExtTCPLossProbes"));
        // Fast retransmissions: what the sender's kernel resent on SACK blocks or duplicate
        // ACKs (inside its loss state or not), less those a D-SACK showed unneeded.
        double kernel_fast =
            t.k(sender, "TcpExtTCPFastRetrans") + t.k(sender, "TcpExtTCPSlowStartRetrans");
        EXPECT_LE(fast, kernel_fast);
        EXPECT_GE(fast + unneeded, kernel_fast);
        // Reordering, network duplicates, probes, as made on the path.
        EXPECT_EQ(s.v(i, "reordered"), t.c(dir, "reordered"));
        EXPECT_EQ(s.v(i, "network dups"), t.c(dir, "netdup"));
        EXPECT_EQ(s.v(i, "probes"), t.c(dir, "probe"));
        // A resend that fills a hole: its original was lost before the capture point.
        EXPECT_EQ(s.v(i, "lost upstream"), t.resend_hole_fill[dir]);
        // The receiver's D-SACKs: those the capture saw, each naming a resend or copy seen.
        double dsacks_sent =
            t.k(receiver, "TcpExtTCPDSACKOldSent") + t.k(receiver, "TcpExtTCPDSACKOfoSent");
        EXPECT_LE(s.v(i, "D-SACKs"), dsacks_sent);
        EXPECT_EQ(s.v(i, "D-SACKs unmatched"), 0);

        // The capture itself: offloads off, one tcpdump, classic savefiles without drops;
        // only the hidden segments of `unseen` were acknowledged and never captured.
        EXPECT_EQ(s.v(i, "over-MSS segs"), 0);
        EXPECT_EQ(s.v(i, "captured twice"), 0);
        EXPECT_TRUE(std::isnan(s.v(i, "capture drops")));
        double hidden = t.count_bytes[dir + " hidden"];
        EXPECT_EQ(s.v(i, "unseen bytes"), hidden);
        EXPECT_EQ(s.view[i] == "sound", hidden == 0) << s.view[i];

        // tshark flags the same frames: its retransmissions and out-of-order frames are the
        // data segments classified here, under other names (its timing rules call most fast
        // retransmissions "out-of-order", network duplicates "retransmissions": see
        // tests/data/diag/README.md), and Linux's zero-window probes, which carry no data,
        // are its keep-alives.
        double classified =
            timeouts + fast + unneeded + unknown + s.v(i, "reordered") + s.v(i, "network dups");
        EXPECT_EQ(classified, ts[dir + " retransmission"] + ts[dir + " out_of_order"]);
        EXPECT_EQ(s.v(i, "probes"), ts[dir + " keep_alive"] + ts[dir + " zero_window_probe"]);
        // Each stall starts with an ACK advertising a zero window.
        const std::string rdir = i == 0 ? "b2a" : "a2b";
        EXPECT_LE(s.v(i, "zero win stalls"), ts[rdir + " zero_window"]);
        if (ts[rdir + " zero_window"] > 0) {
            EXPECT_GE(s.v(i, "zero win stalls"), 1);
        }

        if (t.c(dir, "sender_data_segments") == 0) {
            EXPECT_EQ(s.verdict[i], "no data");
            continue;
        }
        // The limits. The kernel's busy time, from the sender's first write to its last ACK, is
        // the data transfer as the sender has it (the ACKs reach it the sender's side of the
        // round trip after the capture point: 20 ms for the server of mix-bidir-v6) less the
        // application's waits: within 5% (and its 4 ms clock).
        double transfer = s.v(i, "transfer time") * 1000;  // microseconds
        double busy = t.k(sender, "busy_time");
        EXPECT_NEAR(transfer * (1 - s.v(i, "app limited") / 100), busy, 0.05 * busy + 4000);
        if (t.verdict.count(dir)) {
            std::string want = t.verdict[dir];
            if (want == "receiver-window limited")
                want = "receiver window limited";
            EXPECT_EQ(s.verdict[i], want);
        }
        // Where the truth states the kernel's time limited by the receive window: the share of
        // the window limits (the zero window included), within 5% of the transfer.
        if (t.expect.count(dir + " rwnd-limited-us")) {
            double rwnd = transfer * (s.v(i, "rwnd limited") + s.v(i, "zero window")) / 100;
            EXPECT_NEAR(rwnd, t.expect[dir + " rwnd-limited-us"], 0.05 * transfer + 4000);
        }
        if (t.expect.count("b2a zero-window-adverts") && i == 0) {
            EXPECT_EQ(s.v(i, "zero win stalls"), t.expect["b2a zero-window-adverts"]);
        }
        // The shortest RTT against the sender's own (its host adds a little: within 10%).
        double min_rtt = t.k(sender, "min_rtt") / 1000;
        if (min_rtt > 0) {
            EXPECT_NEAR(s.v(i, "RTT min"), min_rtt, 0.1 * min_rtt);
        }
        // What the path past the capture point holds adds to the round trip what it adds to
        // the one-way delay from the capture point to the receiver: the longest against the
        // longest (within 15%, and 2 ms of the hosts' and the relays' own jitter), where the
        // hold of the path is the recorded effect (the bottleneck's queue, the spike's stall).
        // Elsewhere an ACK lost or delayed lengthens a sample too: the outage of
        // mix-outage-bursts took ACKs (a segment is then acknowledged by the first ACK after
        // it, 700 ms later), and the slow reader of slowread delays its ACKs.
        if (t.delay.count(dir + " after") && t.held_by_path) {
            auto& after = t.delay[dir + " after"];
            double longest = after["max"] - after["min"];
            EXPECT_NEAR(s.v(i, "RTT max") - s.v(i, "RTT min"), longest, 0.15 * longest + 2);
        }
        if (t.expect.count(dir + " queueing-delay-max-us")) {
            auto& after = t.delay[dir + " after"];
            double queue = after["median"] - after["min"];
            EXPECT_NEAR(s.v(i, "queueing delay"), queue, 0.25 * queue);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Diag, Experiment, testing::ValuesIn(experiments()),
                         [](const testing::TestParamInfo<std::string>& p) {
                             std::string n = p.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(DiagExperiments, AllFourteenRecordingsAreHere) { EXPECT_EQ(experiments().size(), 14u); }

// The module on the command line: claimed wherever it stands, silent without it, its sections
// after the reports, and the connections the reports leave out left out here too.
TEST(DiagModule, OptionSectionsAndSelection)
{
    TempDir d;
    std::vector<capbuild::Record> recs = capbuild::simple_conn();  // complete
    capbuild::Conn c(recs, capbuild::ip4(10, 0, 0, 3), 2000, capbuild::ip4(10, 0, 0, 4), 80);
    c.send(true, 3.0, capbuild::ACK, 100);  // seen in part: no SYN, no FIN
    std::string f = d.capture("two.pcap", capbuild::pcap_file(recs));

    e2e::Result off = d.run({"-n", f});
    EXPECT_FALSE(e2e::contains(off.out, "losses and limits")) << off.out;
    e2e::Result on = d.run({"-n", "-L", f});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out.substr(0, off.out.size()), off.out);  // the reports, then the sections
    EXPECT_TRUE(e2e::contains(on.out, "connection 1 losses and limits:"));
    EXPECT_TRUE(e2e::contains(on.out, "connection 2 losses and limits:"));
    EXPECT_EQ(on.err, off.err);

    // Claimed after the file name: the same run (its first line counts the claimed argument
    // among the file names, as for every module).
    e2e::Result after = d.run({"-n", f, "-L"});
    EXPECT_EQ(after.out.substr(after.out.find('\n')), on.out.substr(on.out.find('\n')));
    e2e::Result debug = d.run({"-n", "-d", "-L", f});
    EXPECT_TRUE(e2e::contains(debug.err, "Calling cleanup for module \"diag\"\n")) << debug.err;

    for (const std::vector<std::string>& args : {std::vector<std::string>{"-n", "-L", "-c", f},
                                                 {"-n", "-L", "-o1", f},
                                                 {"-n", "-L", "-i2", f}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        e2e::Result r = d.run(args);
        EXPECT_TRUE(e2e::contains(r.out, "connection 1 losses and limits:"));
        EXPECT_FALSE(e2e::contains(r.out, "connection 2 losses and limits:"));
    }
    // An option letter joined to others is no claim of the module's: a usage error as before.
    e2e::Result joined = d.run({"-nL", f});
    EXPECT_EQ(joined.status, 254);
    EXPECT_TRUE(e2e::contains(joined.err, "option 'L' not understood")) << joined.err;
}

// Capture drops: a snoop file counts them in every record (cumulative); libpcap savefiles
// record none. A connection seen while the capture lost packets rests on a damaged view.
TEST(DiagModule, CaptureDropsWhereTheFileRecordsThem)
{
    using namespace capbuild;
    std::vector<Record> recs;
    Conn one(recs, ip4(10, 0, 0, 1), 1024, ip4(10, 0, 0, 2), 80);
    one.handshake(1.0);
    for (int i = 0; i < 6; ++i)
        one.send(true, 1.01 + i * 0.01, ACK, 500);
    one.send(false, 1.08, ACK, 0);
    Conn two(recs, ip4(10, 0, 0, 5), 1025, ip4(10, 0, 0, 6), 80);
    two.handshake(2.0);
    two.send(true, 2.01, ACK, 500);
    two.send(false, 2.02, ACK, 0);
    // Five packets lost while connection 1 was seen (before its sixth record), none later.
    for (size_t i = 5; i < recs.size(); ++i)
        recs[i].drops = 5;

    TempDir d;
    e2e::Result snoop = d.run({"-n", "-L", d.capture("d.snoop", snoop_file(recs))});
    ASSERT_EQ(snoop.status, 0) << snoop.err;
    size_t at2 = snoop.out.find("connection 2 losses and limits:");
    ASSERT_NE(at2, std::string::npos) << snoop.out;
    std::string one_part = snoop.out.substr(0, at2), two_part = snoop.out.substr(at2);
    EXPECT_TRUE(e2e::contains(one_part, e2e::report_row("capture drops", "5", "5", "pkts")))
        << one_part;
    EXPECT_TRUE(e2e::contains(one_part, "\ta->b view:     damaged: 5 capture drops\n"));
    EXPECT_TRUE(e2e::contains(two_part, e2e::report_row("capture drops", "0", "0", "pkts")))
        << two_part;
    EXPECT_FALSE(e2e::contains(two_part, "damaged"));

    e2e::Result pcap = d.run({"-n", "-L", d.capture("d.pcap", pcap_file(recs))});
    EXPECT_TRUE(e2e::contains(pcap.out, e2e::report_row("capture drops", "-", "-", "pkts")));
    EXPECT_FALSE(e2e::contains(pcap.out, "damaged"));
}

// A connection that goes on in the next file (a capture cut into files as it was made): each
// file counts its drops from its own start, also when its first count is not below the last
// count of the file before.
TEST(DiagModule, CaptureDropsOfAConnectionOverTwoFiles)
{
    using namespace capbuild;
    std::vector<Record> recs;
    Conn one(recs, ip4(10, 0, 0, 1), 1024, ip4(10, 0, 0, 2), 80);
    one.handshake(1.0);
    for (int i = 0; i < 6; ++i)
        one.send(true, 1.01 + i * 0.01, ACK, 500);
    size_t cut = recs.size();
    for (int i = 0; i < 4; ++i)
        one.send(true, 1.1 + i * 0.01, ACK, 500);
    one.send(false, 1.2, ACK, 0);
    for (size_t i = 0; i < cut; ++i)
        recs[i].drops = i < 4 ? 0 : 3;  // 3 lost in the first file
    for (size_t i = cut; i < recs.size(); ++i)
        recs[i].drops = 4;  // 4 lost at the start of the second, before its first record
    std::vector<Record> first(recs.begin(), recs.begin() + long(cut));
    std::vector<Record> second(recs.begin() + long(cut), recs.end());

    TempDir d;
    e2e::Result r = d.run({"-n", "-L", d.capture("1.snoop", snoop_file(first)),
                           d.capture("2.snoop", snoop_file(second))});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(e2e::contains(r.out, e2e::report_row("capture drops", "7", "7", "pkts"))) << r.out;
}

}  // namespace
