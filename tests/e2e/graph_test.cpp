// Graph and data files: names, headers, marks, colours, removal, many open files.
#include <gtest/gtest.h>

#include <signal.h>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

// Runs the program on small synthetic captures and checks the plot files and raw sample files it
// leaves in its working directory. A test builds packet records in memory, writes them as a
// capture into a temporary directory, runs the program there, then compares file names, file
// contents, messages and exit status. Expected coordinates follow from the capture times and the
// sequence numbers 1000 (A) and 5000 (B) of the SYNs, so changing the packets means recomputing
// them. The later tests take away descriptors, write permission, disk space or the reader of the
// output, and check how the run ends.
const uint32_t A = ip4(10, 0, 0, 1), B = ip4(10, 0, 0, 2);

// The second connection starts at 2.0, after the first, so it gets the next pair of letters: its
// graphs are c2d and d2c.
std::vector<Record> two_conns()
{
    std::vector<Record> recs = simple_conn();
    Conn h(recs, A, 1025, B, 80);  // incomplete: no FINs
    h.handshake(2.0);
    return recs;
}

// Fits only the a2b time sequence graph of the first connection, because the title holds its
// addresses, ports and direction.
const char* const kHeader = "timeval unsigned\n"
                            "title\n"
                            "10.0.0.1:1024_==>_10.0.0.2:80 (time sequence graph)\n"
                            "xlabel\n"
                            "time\n"
                            "ylabel\n"
                            "sequence number\n";

}  // namespace

TEST(Graphs, TimeSequenceGraphsOfTwoConnections)
{
    TempDir d;
    // Two connections with packets both ways give four graphs, one for each direction.
    e2e::Result r = d.run({"-n", "-S", d.capture("c.pcap", pcap_file(two_conns()))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a2b_tsg.xpl", "b2a_tsg.xpl", "c2d_tsg.xpl",
                                                   "d2c_tsg.xpl"}));
    // Compared whole, so the order of the marks counts as well as their values. The yellow window
    // line is the acknowledgement number plus the window of 65535: 1001 gives 66536, and 1101
    // gives 66636. A step is a horizontal line at the old value up to the new time, then a
    // vertical one to the new value. The FIN takes one sequence number, which moves the ACK from
    // 1101 to 1102. B's own FIN repeats ACK 1102 and the same window, so small ticks are drawn
    // instead of a vertical step.
    const std::string a2b =
        std::string(kHeader) +
        // SYN
        "white\norange\ndiamond 1.0000 1000\natext 1.0000 1000\nSYN\nuarrow 1.0000 1000\n"
        "line 1.0000 1000 1.0000 1000\n"
        // ACK of the handshake: colour only
        "white\n"
        // 100 bytes with PUSH
        "white\ndarrow 1.0100 1001\ndiamond 1.0100 1101 white\ndot 1.0100 1101 white\n"
        "line 1.0100 1001 1.0100 1101\n"
        // B's ACK of them: ack and window steps drawn on A's data graph
        "green\nline 1.0010 1001 1.0200 1001\nline 1.0200 1001 1.0200 1101\n"
        "yellow\nline 1.0010 66536 1.0200 66536\nline 1.0200 66536 1.0200 66636\n"
        // A's FIN
        "white\norange\nbox 1.0300 1101\natext 1.0300 1101\nFIN\nuarrow 1.0300 1101\n"
        "line 1.0300 1101 1.0300 1101\n"
        // B's ACK of the FIN, then B's FIN|ACK
        "green\nline 1.0200 1101 1.0310 1101\nline 1.0310 1101 1.0310 1102\n"
        "yellow\nline 1.0200 66636 1.0310 66636\nline 1.0310 66636 1.0310 66637\n"
        "green\nline 1.0310 1102 1.0320 1102\ndtick 1.0320 1102\n"
        "yellow\nline 1.0310 66637 1.0320 66637\nutick 1.0320 66637\n"
        // A's last ACK
        "white\n"
        "go\n";
    EXPECT_EQ(d.file("a2b_tsg.xpl"), a2b);
    // The other graphs are only checked for their closing "go", which shows that they were
    // finished and not just opened.
    for (const char* f : {"b2a_tsg.xpl", "c2d_tsg.xpl", "d2c_tsg.xpl"}) {
        std::string g = d.file(f);
        EXPECT_EQ(g.substr(g.size() - 3), "go\n") << f;
    }
    EXPECT_TRUE(contains(d.file("d2c_tsg.xpl"),
                         "title\n10.0.0.2:80_==>_10.0.0.1:1025 (time sequence graph)\n"));
}

TEST(Graphs, IncompleteConnectionsRemovedWithC)
{
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(two_conns()));
    // The -d option is what makes the plotter and removal messages appear on standard error, where
    // the checks below look for them.
    e2e::Result r = d.run({"-n", "-S", "-c", "-d", f});
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a2b_tsg.xpl", "b2a_tsg.xpl"}));
    EXPECT_TRUE(contains(r.err, "Plotter 0 file is 'a2b_tsg.xpl'\n"));
    EXPECT_TRUE(contains(r.err, "Removing incomplete plot file 'c2d_tsg.xpl'\n"
                                "Removing incomplete plot file 'd2c_tsg.xpl'\n"));

    // A connection whose first packet is not a SYN gets no graph at all under -c.
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    // The packet carries 10 bytes, so the missing graph is due to the missing SYN and not to a
    // lack of data.
    c.send(true, 1.0, ACK, 10);
    TempDir d2;
    d2.run({"-n", "-S", "-c", d2.capture("c.pcap", pcap_file(recs))});
    EXPECT_TRUE(d2.files().empty());
}

TEST(Graphs, MonochromeGraphsHoldNoColour)
{
    TempDir d;
    d.run({"-n", "-S", "-M", d.capture("c.pcap", pcap_file(two_conns()))});
    std::string g = d.file("a2b_tsg.xpl");
    // Searches for the bare names, which catches a colour on a line of its own as well as one at
    // the end of a mark.
    for (const char* colour : {"white", "orange", "green", "yellow"})
        EXPECT_FALSE(contains(g, colour)) << colour;
    // The marks themselves must stay: these are the ones of the coloured graph with the trailing
    // "white" gone.
    EXPECT_TRUE(contains(g, "darrow 1.0100 1001\ndiamond 1.0100 1101\ndot 1.0100 1101\n"));
}

TEST(Graphs, SacksResetsAndZeroWindowMarks)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.handshake(1.0);
    c.send(true, 1.01, ACK, 100);
    // Both blocks lie above the cumulative ACK of 1101. They report on A's data, so they are drawn
    // on A's graph, as a line from the left to the right edge with the S at the right edge.
    c.send(false, 1.02, ACK, 0, pad(opt_sack({{1201, 1301}, {1401, 1501}})));
    Record& z = c.send(false, 1.03, ACK, 0);
    // Clears the two window bytes: 14 bytes of Ethernet header, 20 of IP header, then offset 14 in
    // the TCP header.
    z.data[14 + 20 + 14] = 0;
    z.data[14 + 20 + 15] = 0;
    c.send(true, 1.04, RST | ACK, 0);
    TempDir d;
    d.run({"-n", "-S", d.capture("c.pcap", pcap_file(recs))});
    std::string a2b = d.file("a2b_tsg.xpl"), b2a = d.file("b2a_tsg.xpl");
    EXPECT_TRUE(contains(a2b, "purple\nline 1.0200 1201 1.0200 1301\natext 1.0200 1301\nS\n"
                              "purple\nline 1.0200 1401 1.0200 1501\natext 1.0200 1501\nS\n"))
        << a2b;
    // B's zero window limits A, so the Z is on A's graph, at the acknowledged number 1101.
    EXPECT_TRUE(contains(a2b, "atext 1.0300 1101 magenta\nZ\n")) << a2b;
    // One reset marks both graphs: RST_IN on the receiver's at the reset's ACK number 5001,
    // RST_OUT on the sender's at its sequence number 1101.
    EXPECT_TRUE(contains(b2a, "atext 1.0400 5001 magenta\nRST_IN\n")) << b2a;
    EXPECT_TRUE(contains(a2b, "atext 1.0400 1101 magenta\nRST_OUT\n")) << a2b;
}

// A reset without ACK carries no acknowledgement number (0 as a rule): it marks RST_OUT on its
// sender's graph and nothing on the other, whose axis would otherwise reach down to 0.
TEST(Graphs, ResetWithoutAckMarksOnlyItsSendersGraph)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.handshake(1.0);
    c.send(true, 1.01, ACK, 100);
    c.send(false, 1.02, ACK, 0);
    Record& rst = c.send(true, 1.03, RST, 0);
    // The packet builder fills in this field even without the ACK flag, so it has to be zeroed by
    // hand to get such a reset.
    for (int i = 0; i < 4; ++i)
        rst.data[14 + 20 + 8 + i] = 0;  // the acknowledgement number
    TempDir d;
    e2e::Result r = d.run({"-n", "-S", d.capture("c.pcap", pcap_file(recs))});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string a2b = d.file("a2b_tsg.xpl"), b2a = d.file("b2a_tsg.xpl");
    EXPECT_TRUE(contains(a2b, "atext 1.0300 1101 magenta\nRST_OUT\n")) << a2b;
    EXPECT_FALSE(contains(b2a, "RST_IN")) << b2a;
    // A mark placed at sequence number 0 would read like "atext 1.0300 0 magenta"; the blanks keep
    // zeros inside other numbers from matching.
    EXPECT_FALSE(contains(b2a, " 0 ")) << b2a;
}

TEST(Graphs, ThroughputGraph)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.send(true, 1.0, SYN, 0);
    // 1000 bytes every 0.1 s make each segment's own rate 10000 bytes/s, the height of the yellow
    // dots.
    for (int i = 1; i <= 9; ++i)
        c.send(true, 1.0 + 0.1 * i, ACK, 1000);
    c.send(true, 1.95, ACK, 0);  // no payload: neither drawn nor counted
    TempDir d;
    e2e::Result r = d.run({"-n", "-T", d.capture("c.pcap", pcap_file(recs))});
    EXPECT_EQ(r.status, 0) << r.err;
    // B sends no packet here, so no b2a graph exists.
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a2b_tput.xpl"}));
    std::string g = d.file("a2b_tput.xpl");
    std::string want =
        "timeval unsigned\ntitle\n10.0.0.1:1024_==>_10.0.0.2:80 (throughput)\nxlabel\ntime\n"
        "ylabel\nthruput (bytes/sec)\n";
    for (int i = 1; i <= 8; ++i) {
        char b[64];
        // The loop index is the tenth of a second: i = 3 gives "1.3000". This holds only while i
        // stays below 10.
        snprintf(b, sizeof b, "dot 1.%04d 10000 yellow\n", i * 1000);
        want += b;
    }
    // The ninth data segment closes the group of the first eight: 8000 bytes over 0.9 s.
    want += "line 1.0000 0 1.9000 8888 red\n"
            "line 1.0000 0 1.9000 10000 blue\n"
            "dot 1.9000 10000 yellow\n"
            "go\n";
    EXPECT_EQ(g, want);

    // Only pure ACKs: a header and no points. Same capture times: bytes per millisecond.
    std::vector<Record> same;
    Conn s(same, A, 1024, B, 80);
    // This single ACK without payload is enough for an a2b file with a header and the closing
    // "go".
    s.send(true, 1.0, ACK, 0);
    s.send(false, 1.0, ACK, 0);
    s.send(false, 1.0, ACK, 10);
    s.send(false, 1.0, ACK, 10);
    TempDir d2;
    d2.run({"-n", "-T", d2.capture("c.pcap", pcap_file(same))});
    EXPECT_EQ(d2.file("a2b_tput.xpl"),
              "timeval unsigned\ntitle\n10.0.0.1:1024_==>_10.0.0.2:80 (throughput)\nxlabel\n"
              "time\nylabel\nthruput (bytes/sec)\ngo\n");
    // Each direction's graph is titled after its own direction, sender first.
    EXPECT_TRUE(
        contains(d2.file("b2a_tput.xpl"), "title\n10.0.0.2:80_==>_10.0.0.1:1024 (throughput)\n"));
    // With no time elapsed the rate is taken over one millisecond instead of dividing by zero: 10
    // bytes / 0.001 s is 10000.
    EXPECT_TRUE(contains(d2.file("b2a_tput.xpl"), "dot 1.0000 10000 yellow\n"
                                                  "dot 1.0000 10000 yellow\ngo\n"));
}

TEST(Graphs, RttGraphAndRawSamples)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    c.handshake(1.0);
    c.send(true, 1.010, ACK, 100);
    c.send(false, 1.0215, ACK, 0);  // 11.5 ms: the first sample, remembered only
    c.send(true, 1.030, ACK, 100);
    c.send(false, 1.051999, ACK, 0);  // just under 22 ms
    c.send(true, 1.060, ACK, 100);
    // Sends sequence number 1201 again, so the ACK at 1.080 could answer either copy.
    c.send_seq(true, 1.070, 1201, ACK, 100);  // retransmitted: an ambiguous sample
    c.send(false, 1.080, ACK, 0);
    TempDir d;
    e2e::Result r = d.run({"-n", "-R", "-Z", "-d", d.capture("c.pcap", pcap_file(recs))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(d.files(), (std::vector<std::string>{"a2b_rtt.xpl", "a2b_rttraw.dat"}));
    // Each line is the segment's sequence number and its round trip in whole milliseconds,
    // truncated: 11.5 gives 11 and 21.999 gives 21. The ambiguous sample is listed too, timed from
    // the retransmission (10 ms, not 20).
    EXPECT_EQ(d.file("a2b_rttraw.dat"), "1001 11\n1101 21\n1201 10\n");
    // The graph leaves the ambiguous sample out, and its single line joins the first two samples.
    // Times are cut to four decimals, so 1.051999 shows as 1.0519.
    EXPECT_EQ(d.file("a2b_rtt.xpl"),
              "timeval unsigned\ntitle\n10.0.0.1:1024_==>_10.0.0.2:80 (rtt samples)\nxlabel\n"
              "time\nylabel\nrtt (ms)\nred\n"
              "line 1.0215 11 1.0519 21\ndot 1.0519 21 yellow\ngo\n");
    EXPECT_TRUE(contains(r.err, "RTT Sample file is 'a2b_rttraw.dat'\n"));

    // B's graph, of B's data acknowledged by A, is titled B ==> A.
    recs.clear();
    c.send(true, 1.085, ACK, 0);  // A first: A is the connection's first endpoint
    c.send(false, 1.090, ACK, 100);
    c.send(true, 1.100, ACK, 0);
    TempDir d2;
    r = d2.run({"-n", "-R", d2.capture("c.pcap", pcap_file(recs))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(d2.files(), (std::vector<std::string>{"b2a_rtt.xpl"}));
    EXPECT_TRUE(
        contains(d2.file("b2a_rtt.xpl"), "title\n10.0.0.2:80_==>_10.0.0.1:1024 (rtt samples)\n"));
}

TEST(Graphs, ManyGraphsWithFewDescriptors)
{
    std::vector<Record> recs;
    // All handshakes come before any data, so by the time the data arrives the earliest graphs
    // have been closed to free descriptors and must be opened again.
    for (int i = 0; i < 40; ++i) {
        Conn c(recs, A, uint16_t(2000 + i), B, 80);
        c.handshake(1.0 + i * 0.01);
    }
    for (int i = 0; i < 40; ++i) {
        // A new object for the same ports has to be given the numbers after the handshake, 1001
        // and 5001, for its packets to continue that connection.
        Conn c(recs, A, uint16_t(2000 + i), B, 80, 1001, 5001);
        c.send(true, 2.0 + i * 0.01, ACK | PSH, 10);
    }
    TempDir free_run, limited;
    std::string f = free_run.capture("c.pcap", pcap_file(recs));
    e2e::Result r1 = free_run.run({"-n", "-S", f});
    // The limit of 20 is far below the 80 graphs, two for each of 40 connections. The -dd option
    // brings out the closing and re-opening messages.
    e2e::Result r2 = limited.run({"-n", "-S", "-dd", f}, 20);
    EXPECT_EQ(r2.status, 0) << r2.err;
    EXPECT_TRUE(contains(r2.err, "Mfiles: too many files open, closed file 'a2b_tsg.xpl'\n"));
    EXPECT_TRUE(contains(r2.err, "Mcheck: re-opening file 'a2b_tsg.xpl'\n"));
    // The names must agree before the contents are compared below. Equal contents show that
    // re-opening a file appends to it and neither truncates nor repeats anything.
    ASSERT_EQ(free_run.files(), limited.files());
    EXPECT_EQ(free_run.files().size(), 80u);
    for (const std::string& name : free_run.files())
        EXPECT_EQ(free_run.file(name), limited.file(name)) << name;
}

TEST(Graphs, UnwritableDirectoryEndsTheRun)
{
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(two_conns()));
    std::filesystem::permissions(d.work(), std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
    e2e::Result r = d.run({"-n", "-S", f});
    // Restored before any check can leave the test, so that the directory can be written and
    // removed again.
    std::filesystem::permissions(d.work(), std::filesystem::perms::owner_all);
    // Root ignores the permission bits, so a successful run as root proves nothing and is skipped;
    // a failing one is still checked.
    if (geteuid() == 0 && r.status == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "fopen: Permission denied\n");
}

TEST(Graphs, LostWritesEndTheRunWithAFailure)
{
    struct Case {
        std::vector<std::string> opts;
        std::string file;
    };
    // Each option is paired with the first connection's file that it writes, since the link has to
    // be in place under that name before the run.
    for (const Case& c : {Case{{"-S"}, "a2b_tsg.xpl"}, Case{{"-Z"}, "a2b_rttraw.dat"},
                          Case{{"-R"}, "a2b_rtt.xpl"}}) {
        SCOPED_TRACE(c.file);
        TempDir d;
        std::string f = d.capture("c.pcap", pcap_file(two_conns()));
        // Writes to this file fail as on a full disk.
        std::filesystem::create_symlink("/dev/full", d.in_work(c.file));
        std::vector<std::string> args = {"-n"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back(f);
        e2e::Result r = d.run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Mfiles: error writing file '" + c.file + "': No space left on device\n");
        // The failure must not cost the user the report: the connection's line is still printed.
        EXPECT_TRUE(contains(r.out, "  1: 10.0.0.1:1024 - 10.0.0.2:80 (a2b)")) << r.out;
    }
}

TEST(Graphs, LostReportsEndTheRunWithAFailure)
{
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(two_conns()));
    TempDir::Options o;
    // No graph option is given, so standard output is the only output that can fail.
    o.stdout_path = "/dev/full";
    e2e::Result r = d.run({"-n", f}, o);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "segscope: error writing standard output: No space left on device\n");
}

TEST(Graphs, FileSizeLimitAndClosedPipe)
{
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(two_conns()));
    // A file-size limit below what the graphs need: the writes fail with EFBIG (and the
    // program itself is not ended by the limit's signal, whose default the harness restores).
    TempDir::Options o;
    // The header of a2b_tsg.xpl alone takes 110 bytes, so the limit is reached among the marks,
    // after the file was opened without trouble.
    o.file_size_limit = 200;
    e2e::Result r = d.run({"-n", "-S", f}, o);
    EXPECT_EQ(r.status, 255);
    // Searched for and not compared whole, because the limit holds for the entire process and
    // other files may run into it as well.
    EXPECT_TRUE(contains(r.err, "Mfiles: error writing file 'a2b_tsg.xpl': File too large\n"))
        << r.err;

    // A reader that has gone away: the reports are lost, and the run says so.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Closed before the program starts, so that no reader exists at its first write and the result
    // does not depend on timing.
    close(fds[0]);
    TempDir::Options p;
    p.stdout_fd = fds[1];
    TempDir::Child c = d.start({"-n", f}, p);
    // The parent's copy is closed only after the start, because the child takes its standard
    // output from this descriptor.
    close(fds[1]);
    r = c.wait();
    EXPECT_EQ(r.status, 255) << "ended by a signal when above 128";
    EXPECT_EQ(r.err, "segscope: error writing standard output: Broken pipe\n");
}
