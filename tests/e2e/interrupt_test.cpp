// The interrupt: partial results at a safe point between packets, also while the input stalls,
// and graph files that are whole whatever moment the interrupt hits.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

const uint32_t A = ip4(10, 0, 0, 1), B = ip4(10, 0, 0, 2);

// Connections that overlap in time, each with some data both ways: many graph lines.
std::vector<Record> busy_capture(int conns, int segs)
{
    std::vector<Record> recs;
    for (int i = 0; i < conns; ++i) {
        Conn c(recs, A, uint16_t(3000 + i), B, 80, 1000 + 7 * uint32_t(i), 90000);
        double t = 1.0 + i * 0.001;
        c.handshake(t);
        for (int k = 0; k < segs; ++k) {
            c.send(true, t + 0.002 * k, ACK | PSH, 100);
            c.send(false, t + 0.002 * k + 0.001, ACK, 0);
        }
        c.close(t + 0.002 * segs);
    }
    return recs;
}

// A graph file is whole when its last line is its only "go" and every command line has its
// fields (a cut line glued to "go" has not).
std::string graph_fault(const std::string& g)
{
    std::vector<std::string> ls = e2e::lines(g);
    if (ls.size() < 8 || ls[0] != "timeval unsigned")
        return "no header";
    if (ls.back() != "go" || g.back() != '\n')
        return "does not end with its own go line";
    bool text_next = false;
    for (size_t i = 7; i + 1 < ls.size(); ++i) {
        const std::string& l = ls[i];
        if (text_next) {
            text_next = false;
            continue;
        }
        std::istringstream in(l);
        std::string cmd, w;
        size_t n = 0;
        in >> cmd;
        while (in >> w)
            ++n;
        if (l == "go")
            return "go before the end";
        if (cmd == "line" && (n == 4 || n == 5))
            continue;
        if (cmd == "atext" && (n == 2 || n == 3)) {
            text_next = true;
            continue;
        }
        if (cmd.size() > 2 && n >= 2 && n <= 3)  // dot, diamond, box, arrows, ticks
            continue;
        if (n == 0 && !cmd.empty())  // a colour
            continue;
        return "line " + std::to_string(i + 1) + " is cut: '" + l + "'";
    }
    return "";
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The writing end of a FIFO, once the program opens it for reading; null when it has not
// done so within 10 s (it ended before, say).
FILE* open_fifo_writer(const std::string& fifo)
{
    for (int i = 0; i < 5000; ++i) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fdopen(fd, "w");
        }
        usleep(2000);
    }
    return nullptr;
}

// segscope -n -S -t on a pipe (after the files `before`) that is fed the first `records`
// records of a capture and then stays open without sending more. Ready once the tick of
// packet `tick` is out: the reader then waits for input.
class StalledRun {
public:
    StalledRun(const TempDir& d, const std::vector<Record>& recs, size_t records,
               const std::string& tick, const std::vector<std::string>& before = {})
    {
        std::string fifo = d.root() + "/fifo";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string pcap = pcap_file(recs);
        size_t upto = 24;
        for (size_t i = 0; i < records; ++i)
            upto += 16 + recs[i].data.size();
        int ticks[2];
        EXPECT_EQ(pipe(ticks), 0);
        TempDir::Options o;
        o.stderr_fd = ticks[1];
        std::vector<std::string> args = {"-n", "-S", "-t"};
        args.insert(args.end(), before.begin(), before.end());
        args.push_back(fifo);
        child_.emplace(d.start(args, o));
        close(ticks[1]);
        writer_ = open_fifo_writer(fifo);
        if (writer_ == nullptr) {
            ADD_FAILURE() << "the program did not open " << fifo;
            close(ticks[0]);
            return;
        }
        fwrite(pcap.data(), 1, upto, writer_);
        fflush(writer_);
        std::string err;
        char buf[256];
        while (!contains(err, tick)) {
            ssize_t n = read(ticks[0], buf, sizeof buf);
            if (n <= 0) {
                ADD_FAILURE() << "no tick '" << tick << "' in: " << err;
                break;
            }
            err.append(buf, size_t(n));
        }
        close(ticks[0]);
    }
    ~StalledRun()
    {
        if (writer_)
            fclose(writer_);
    }
    TempDir::Child& child() { return *child_; }

private:
    std::optional<TempDir::Child> child_;
    FILE* writer_ = nullptr;
};

}  // namespace

TEST(Interrupt, AtRandomMomentsNoRunHangsAndEveryGraphIsWhole)
{
    TempDir capdir;
    std::string f = capdir.capture("busy.pcap", pcap_file(busy_capture(40, 40)));
    // From the first graph file on, the handler is installed: wait for it.
    auto ready = [](const TempDir& d) {
        for (int i = 0; i < 25000 && !exists(d.in_work("a2b_tsg.xpl")); ++i)
            usleep(200);
    };
    // How long a run goes on once ready: the interrupts fall inside that time. (One that
    // falls after the last packet meets the default action, as the end of a file restores
    // it.)
    double busy_ms;
    {
        TempDir d;
        TempDir::Child c = d.start({"-n", "-G", f}, {});
        ready(d);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(c.wait(60).status, 0);
        busy_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                      .count();
    }
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> moment(0.0, 0.8 * busy_ms);

    int interrupted = 0;
    for (int run = 0; run < 30; ++run) {
        TempDir d;
        TempDir::Child c = d.start({"-n", "-G", f}, {});
        ready(d);
        std::this_thread::sleep_for(std::chrono::microseconds(long(moment(rng) * 1000)));
        c.signal(SIGINT);
        e2e::Result r = c.wait(20);
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_NE(r.status, -1) << "hung";
        ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 128 + SIGINT)
            << r.status << r.err;
        if (r.status == 128 + SIGINT)  // after the last packet: ended at once, files as they are
            continue;
        if (r.status == 1) {
            ++interrupted;
            EXPECT_TRUE(contains(r.out, "\a\n\nTerminating processing early on signal 2\n"
                                        "Partial result after processing "))
                << r.out;
            EXPECT_TRUE(contains(r.out, " packets:\n\n\n")) << r.out;
        }
        EXPECT_EQ(r.err, "");
        for (const std::string& name : d.files()) {
            if (name.size() > 4 && name.substr(name.size() - 4) == ".xpl") {
                EXPECT_EQ(graph_fault(d.file(name)), "") << name;
            }
        }
    }
    EXPECT_GT(interrupted, 0);
}

TEST(Interrupt, TakesEffectWhileTheInputStalls)
{
    TempDir d;
    // 1000 packets and more: the run passes its checkpoint at packet 1000, then the writer
    // sends nothing more while keeping the pipe open.
    std::vector<Record> recs = busy_capture(25, 20);
    ASSERT_GT(recs.size(), 1001u);
    StalledRun run(d, recs, 1000, "1000 0%\r");
    auto t0 = std::chrono::steady_clock::now();
    run.child().signal(SIGINT);
    e2e::Result r = run.child().wait(10);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.status, 1) << "still waiting for input after the interrupt";
    EXPECT_LT(secs, 5.0);
    EXPECT_TRUE(contains(r.out, "\a\n\nTerminating processing early on signal 2\n"
                                "Partial result after processing 1000 packets:\n\n\n"
                                "1000 packets seen, 1000 TCP packets traced\n"))
        << r.out;
    EXPECT_EQ(graph_fault(d.file("a2b_tsg.xpl")), "");
}

// The partial results: the three lines, the finished graphs and the reports of the packets
// read so far.
TEST(Interrupt, PrintsPartialResults)
{
    TempDir d;
    std::vector<Record> recs;
    Conn k(recs, ip4(127, 0, 0, 1), 1024, ip4(127, 0, 0, 2), 80);
    k.handshake(1.0);
    k.send(true, 1.01, ACK | PSH, 10);
    k.send(false, 1.02, ACK, 0);
    k.send(true, 1.03, ACK | PSH, 10);
    k.send(false, 1.04, ACK, 0);
    k.close(1.1);
    StalledRun run(d, recs, 10, "10 0%\r");  // all but the last packet
    run.child().signal(SIGINT);
    e2e::Result r = run.child().wait(10);
    ASSERT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out,
                         "\a\n\nTerminating processing early on signal 2\n"
                         "Partial result after processing 10 packets:\n\n\n"
                         "10 packets seen, 10 TCP packets traced\n"
                         "  1: 127.0.0.1:1024 - 127.0.0.2:80 (a2b)    5>    5<  (complete)\n"))
        << r.out;
    // The graphs were finished.
    EXPECT_EQ(graph_fault(d.file("a2b_tsg.xpl")), "");
    EXPECT_EQ(graph_fault(d.file("b2a_tsg.xpl")), "");
}

// The same over IPv6 with -6: the interrupt is the same, its partial results those of IPv6.
TEST(Interrupt, PrintsPartialResultsOverIPv6)
{
    TempDir d;
    std::vector<Record> recs;
    Conn k(recs, ip6("fd23::1"), 1024, ip6("fd23::2"), 80);
    k.handshake(1.0);
    k.send(true, 1.01, ACK | PSH, 10);
    k.send(false, 1.02, ACK, 0);
    k.send(true, 1.03, ACK | PSH, 10);
    k.send(false, 1.04, ACK, 0);
    k.close(1.1);
    StalledRun run(d, recs, 10, "10 0%\r", {"-6"});  // all but the last packet
    run.child().signal(SIGINT);
    e2e::Result r = run.child().wait(10);
    ASSERT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out,
                         "Partial result after processing 10 packets:\n\n\n"
                         "10 packets seen, 10 TCP packets traced\n"
                         "  1: [fd23::1]:1024 - [fd23::2]:80 (a2b)    5>    5<  (complete)\n"))
        << r.out;
    EXPECT_EQ(graph_fault(d.file("a2b_tsg.xpl")), "");
}

// The connection records are written after the partial results, with the figures of the
// packets read so far; with a records file that cannot be created the status stays the
// interrupt's (standard error is the ticks' pipe here: FileThatCannotBeWritten in
// records_run_test.cpp checks the message).
TEST(Interrupt, WritesTheRecordsOfThePartialResults)
{
    struct Case {
        std::string opt, file;
    } cases[] = {
        {"-J", "connections.jsonl"},
        {"-Jpartial.csv", "partial.csv"},
        {"-Jmissing/r.jsonl", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opt);
        TempDir d;
        std::vector<Record> recs;
        Conn k(recs, ip4(127, 0, 0, 1), 1024, ip4(127, 0, 0, 2), 80);
        k.handshake(1.0);
        k.send(true, 1.01, ACK | PSH, 10);
        k.send(false, 1.02, ACK, 0);
        k.send(true, 1.03, ACK | PSH, 10);
        k.send(false, 1.04, ACK, 0);
        k.close(1.1);
        StalledRun run(d, recs, 10, "10 0%\r", {c.opt});  // all but the last packet
        run.child().signal(SIGINT);
        e2e::Result r = run.child().wait(10);
        ASSERT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "  1: 127.0.0.1:1024 - 127.0.0.2:80 (a2b)    5>    5<  "
                                    "(complete)\n"))
            << r.out;
        if (c.file.empty()) {
            EXPECT_FALSE(exists(d.in_work("missing")));
            continue;
        }
        std::vector<std::string> ls = e2e::lines(d.file(c.file));
        if (c.file == "connections.jsonl") {
            ASSERT_EQ(ls.size(), 1u);
            EXPECT_TRUE(contains(ls[0], "\"total_packets\":10,\"a2b\":{\"packets\":5,")) << ls[0];
            EXPECT_TRUE(contains(ls[0], "\"b2a\":{\"packets\":5,")) << ls[0];
        } else {
            ASSERT_EQ(ls.size(), 2u);
            EXPECT_EQ(ls[1].rfind("1,1,4,a,b,127.0.0.1,1024,127.0.0.2,80,,,1:", 0), 0u) << ls[1];
        }
    }
}

// The handler is installed for the first file with packets: a file of unknown format before
// it does not count.
TEST(Interrupt, UnknownFileBeforeTheFirstFileWithPackets)
{
    TempDir d;
    std::string junk = d.capture("junk", std::string(200, 'j'));
    std::vector<Record> recs;
    Conn k(recs, ip4(127, 0, 0, 1), 1024, ip4(127, 0, 0, 2), 80);
    k.handshake(1.0);
    k.send(true, 1.01, ACK | PSH, 10);
    k.send(false, 1.02, ACK, 0);
    k.send(true, 1.03, ACK | PSH, 10);
    k.send(false, 1.04, ACK, 0);
    k.close(1.1);
    StalledRun run(d, recs, 10, "10 0%\r", {junk});  // all but the last packet
    run.child().signal(SIGINT);
    e2e::Result r = run.child().wait(10);
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Running file '" + junk + "'\nRunning file '"));
    EXPECT_TRUE(contains(r.out, "\a\n\nTerminating processing early on signal 2\n"
                                "Partial result after processing 10 packets:\n\n\n"
                                "10 packets seen, 10 TCP packets traced\n"))
        << r.out;
}

// An interrupt while the program waits to write to a pipe that nobody reads: the program acts
// on it once the pipe is read again (partial results, status 1); a second interrupt before
// that ends it at once.
TEST(Interrupt, WhileOutputIsBlocked)
{
    TempDir caps;
    std::string f = caps.capture("busy.pcap", pcap_file(busy_capture(60, 60)));
    for (bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "interrupted twice" : "interrupted once");
        TempDir d;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        TempDir::Options o;
        o.stdout_fd = out[1];
        TempDir::Child c = d.start({"-n", "-p", f}, o);
        close(out[1]);
        // Ready when the pipe is full (it holds tens of kilobytes and no longer grows): the
        // program then waits in a write.
        int queued = 0, before = -1;
        for (int i = 0; i < 200 && (queued < 32768 || queued != before); ++i) {
            before = queued;
            usleep(50000);
            ioctl(out[0], FIONREAD, &queued);
        }
        ASSERT_GE(queued, 32768);
        c.signal(SIGINT);
        usleep(100000);
        if (twice)
            c.signal(SIGINT);
        else
            EXPECT_EQ(waitpid(c.pid(), nullptr, WNOHANG), 0) << "ended while blocked";
        std::string printed;
        char buf[65536];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            printed.append(buf, size_t(n));
        close(out[0]);
        e2e::Result r = c.wait(20);
        if (twice) {
            EXPECT_EQ(r.status, 128 + SIGINT);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(printed, "\a\n\nTerminating processing early on signal 2\n"));
        }
    }
}

// From the second file on the interrupt keeps its default action: no report.
TEST(Interrupt, SecondFileKeepsTheDefaultAction)
{
    TempDir d;
    std::string first = d.capture("first.pcap", pcap_file(simple_conn()));
    std::string fifo = d.root() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string pcap = pcap_file(simple_conn());
    TempDir::Child c = d.start({"-n", first, fifo}, {});
    // Once the pipe is open for reading, the first file is done.
    FILE* w = fopen(fifo.c_str(), "w");
    ASSERT_NE(w, nullptr);
    fwrite(pcap.data(), 1, pcap.size() - 20, w);  // the last record cut: the reader waits
    fflush(w);
    c.signal(SIGINT);
    e2e::Result r = c.wait(10);
    fclose(w);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_FALSE(contains(r.out, "Partial result"));
}
