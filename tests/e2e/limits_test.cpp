// Resource limits: few descriptors over several input files, a file-size limit, memory
// exhausted; and capture times beyond 2^31 seconds.
#include <gtest/gtest.h>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

const uint32_t A = ip4(10, 0, 0, 1), B = ip4(10, 0, 0, 2);

// n complete connections with data both ways, open at the same time.
std::vector<Record> conns(int n, uint32_t isn = 1000)
{
    std::vector<Record> recs;
    for (int i = 0; i < n; ++i) {
        Conn c(recs, A, uint16_t(4000 + i), B, 80, isn + uint32_t(i), 70000);
        c.handshake(1.0 + i * 0.001);
    }
    for (int i = 0; i < n; ++i) {
        Conn c(recs, A, uint16_t(4000 + i), B, 80, isn + uint32_t(i) + 1, 70001);
        c.send(true, 2.0 + i * 0.001, ACK | PSH, 50);
        c.send(false, 2.5 + i * 0.001, ACK, 20);
        c.send(true, 3.0 + i * 0.001, ACK, 0);
    }
    return recs;
}

// The same run without a limit and with one: the same output and the same files.
void expect_same_run(const TempDir& free_dir, const e2e::Result& free_run, const TempDir& dir,
                     const e2e::Result& run)
{
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, free_run.out);
    ASSERT_EQ(dir.files(), free_dir.files());
    for (const std::string& name : free_dir.files())
        EXPECT_EQ(dir.file(name), free_dir.file(name)) << name;
}

// What is left in a pipe whose writers are closed.
std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, size_t(n));
    close(fd);
    return s;
}

}  // namespace

// The graph and sample files hold every descriptor the limit allows; the next input file
// gets one all the same.
TEST(Limits, SeveralInputFilesWithFewDescriptors)
{
    TempDir caps;
    std::string a = caps.capture("a.pcap", pcap_file(simple_conn()));
    std::string many = caps.capture("many.pcap", pcap_file(conns(40)));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int fd_limit;
    };
    const std::vector<Case> cases = {
        {"one connection twice, 8 descriptors", {"-n", "-G", a, a}, 8},
        {"40 connections then one, 30 descriptors", {"-n", "-G", "-Z", many, a}, 30},
        {"one then 40 connections, 12 descriptors", {"-n", "-S", a, many, a}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir free_dir, dir;
        e2e::Result free_run = free_dir.run(c.args);
        ASSERT_EQ(free_run.status, 0) << free_run.err;
        e2e::Result run = dir.run(c.args, c.fd_limit);
        expect_same_run(free_dir, free_run, dir, run);
        EXPECT_EQ(run.err, "");
    }
}

// Files of unknown format among them hold no descriptor after their message: the run goes on
// within the limit, the same as without it.
TEST(Limits, UnknownFilesAmongThemWithFewDescriptors)
{
    TempDir caps;
    std::string a = caps.capture("a.pcap", pcap_file(simple_conn()));
    std::string many = caps.capture("many.pcap", pcap_file(conns(40)));
    std::string junk = caps.capture("junk", std::string(200, 'j'));
    std::string empty = caps.capture("empty", "");
    std::vector<std::string> args = {"-n", "-S", many};
    for (int i = 0; i < 30; ++i)
        args.push_back(i % 2 ? junk : empty);
    args.push_back(a);
    TempDir free_dir, dir;
    e2e::Result free_run = free_dir.run(args);
    EXPECT_EQ(free_run.status, 1);
    EXPECT_TRUE(contains(free_run.out, "\n249 packets seen, 249 TCP packets traced\n"))
        << free_run.out;
    e2e::Result run = dir.run(args, 10);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, free_run.err);
    EXPECT_EQ(run.out, free_run.out);
    ASSERT_EQ(dir.files(), free_dir.files());
    for (const std::string& name : free_dir.files())
        EXPECT_EQ(dir.file(name), free_dir.file(name)) << name;
}

// Every kind of managed file (graphs, raw samples, http.times), far more of them than the
// limit allows: each is closed and reopened by the layer as needed and ends up the same.
TEST(Limits, ManyManagedFilesUnderALowLimit)
{
    TempDir caps;
    std::string f = caps.capture("many.pcap", pcap_file(conns(150)));
    TempDir free_dir, dir;
    std::vector<std::string> args = {"-n", "-G", "-Z", "-H80", f};
    e2e::Result free_run = free_dir.run(args);
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    EXPECT_EQ(free_dir.files().size(), 150u * 8 + 1);
    e2e::Result run = dir.run(args, 16);
    expect_same_run(free_dir, free_run, dir, run);

    TempDir debug_dir;
    args.insert(args.begin(), "-dd");
    e2e::Result dbg = debug_dir.run(args, 16);
    EXPECT_EQ(dbg.status, 0);
    EXPECT_TRUE(contains(dbg.err, "Mfiles: too many files open, closed file 'a2b_tsg.xpl'\n"));
    EXPECT_TRUE(contains(dbg.err, "Mcheck: re-opening file 'a2b_tsg.xpl'\n"));
    EXPECT_TRUE(contains(dbg.err, "Mfiles: too many files open, closed file 'a2b_rttraw.dat'\n"));
}

// At the limit the writes fail with EFBIG: every file that lost data is named, and the run
// ends with 255 (the signal the limit raises does not end it).
TEST(Limits, FileSizeLimitIsALostWriteNotASignal)
{
    TempDir d;
    std::string f = d.capture("many.pcap", pcap_file(conns(3)));
    TempDir::Options o;
    o.file_size_limit = 300;
    // Standard output and error go to pipes, which the limit does not cut; they hold little.
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    o.stdout_fd = out[1];
    o.stderr_fd = err[1];
    e2e::Result r = d.start({"-n", "-S", f}, o).wait();
    close(out[1]);
    close(err[1]);
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    EXPECT_EQ(r.status, 255) << r.err;
    for (const char* name : {"a2b_tsg.xpl", "b2a_tsg.xpl", "c2d_tsg.xpl", "f2e_tsg.xpl"})
        EXPECT_TRUE(contains(r.err, std::string("Mfiles: error writing file '") + name +
                                        "': File too large\n"))
            << name << "\n"
            << r.err;
    EXPECT_TRUE(contains(r.out, "  1: 10.0.0.1:4000 - 10.0.0.2:80 (a2b)")) << r.out;
}

// Memory runs out somewhere (early or late, at any limit): the run ends with status 2, or
// finishes, and never with another status or a signal. The program without sanitizers is
// used, since they reserve more address space than any such limit allows.
TEST(Limits, MemoryExhaustedEndsWithStatusTwo)
{
    TempDir caps;
    std::string f = caps.capture("many.pcap", pcap_file(conns(300)));
    // The smallest limit at which the program starts at all.
    long floor_kb = 0;
    for (long kb = 4096; kb < 256 * 1024 && floor_kb == 0; kb += 1024) {
        TempDir d;
        TempDir::Options o;
        o.bin = SEGSCOPE_PLAIN_BIN;
        o.memory_limit = kb * 1024;
        if (d.run({"-v"}, o).status == 0)
            floor_kb = kb;
    }
    ASSERT_GT(floor_kb, 0);
    // From there up, until a run has the memory it needs.
    int exhausted = 0, finished = 0;
    std::string seen;
    for (long kb = floor_kb; kb < floor_kb + 512 * 1024 && finished == 0; kb += 1024) {
        TempDir d;
        TempDir::Options o;
        o.bin = SEGSCOPE_PLAIN_BIN;
        o.memory_limit = kb * 1024;
        e2e::Result r = d.run({"-n", "-G", "-Z", f}, o);
        seen += " " + std::to_string(kb) + ":" + std::to_string(r.status);
        SCOPED_TRACE(std::to_string(kb) + " KB");
        if (r.status == 2) {
            ++exhausted;
            EXPECT_TRUE(contains(r.err, "Cannot allocate memory")) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            ++finished;
        }
    }
    EXPECT_GT(exhausted, 0) << "limits in KB and statuses:" << seen;
    EXPECT_GT(finished, 0) << "limits in KB and statuses:" << seen;
}

// Savefile seconds are unsigned: a capture of 2040, and a connection across 2^31 seconds.
TEST(Limits, CaptureTimesFrom2038On)
{
    std::vector<Record> recs;
    Conn c(recs, A, 1024, B, 80);
    double t = 2147483647.5;  // 2038-01-19 03:14:07.5 UTC
    c.handshake(t);
    c.send(true, t + 0.2, ACK | PSH, 1000);
    c.send(false, t + 0.7, ACK, 0);  // 2^31 s and 0.2 s
    c.close(t + 1.4);
    Conn l(recs, A, 1025, B, 80);
    l.handshake(2208988800.25);  // 2040-01-01 00:00:00.25 UTC
    TempDir d;
    e2e::Result r = d.run({"-n", "-l", "-r", "-S", d.capture("c.pcap", pcap_file(recs))});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\tfirst packet:  Tue Jan 19 03:14:07.500000\n"
                                "\tlast packet:   Tue Jan 19 03:14:08.903000\n"
                                "\telapsed time:  0:00:01.403000\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\tfirst packet:  Sun Jan  1 00:00:00.250000\n")) << r.out;
    EXPECT_EQ(e2e::row(r.out, "RTT min:"), e2e::report_row("RTT min", "500.0", "0.0", "ms"));
    EXPECT_EQ(e2e::row(r.out, "throughput:"), e2e::report_row("throughput", "713", "0", "Bps"));
    EXPECT_TRUE(contains(d.file("a2b_tsg.xpl"), "darrow 2147483647.7000 1001\n"));
    EXPECT_TRUE(
        contains(d.file("a2b_tsg.xpl"), "line 2147483647.5010 1001 2147483648.2000 1001\n"));
}
