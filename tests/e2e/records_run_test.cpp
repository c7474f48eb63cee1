// The connection records module in a run: where its file goes and in which form, which
// connections get a record, that a run without it is what it was and that it changes nothing
// else of a run, and the file that cannot be created or written. (records_test.py reads the
// records back and checks every field against the reports.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

const uint32_t A = ip4(10, 0, 0, 1), B = ip4(10, 0, 0, 2);

// Connection 1 complete, connection 2 without FINs, connection 3 complete.
std::vector<Record> three_conns()
{
    std::vector<Record> recs = simple_conn();
    Conn h(recs, A, 1025, B, 80);
    h.handshake(2.0);
    Conn k(recs, A, 1026, B, 80);
    k.handshake(3.0);
    k.send(true, 3.1, ACK | PSH, 50);
    k.send(false, 3.2, ACK, 0);
    k.close(3.3);
    return recs;
}

// The connection numbers of a JSON Lines file, in their order.
std::vector<int> numbers(const std::string& jsonl)
{
    std::vector<int> v;
    const std::string key = "\"connection\":";
    for (const std::string& l : e2e::lines(jsonl)) {
        size_t at = l.find(key);
        v.push_back(at == std::string::npos ? -1 : std::stoi(l.substr(at + key.size())));
    }
    return v;
}

}  // namespace

// The file's name and form: the default in the current directory, a name of the user's (a
// later -J overrides an earlier one), CSV for a name ending in .csv in any case.
TEST(Records, FileNameAndForm)
{
    struct Case {
        std::vector<std::string> opts;
        std::string file;
        bool csv;
    } cases[] = {
        {{"-J"}, "connections.jsonl", false},      {{"-Jrun1.json"}, "run1.json", false},
        {{"-Jsub/r.jsonl"}, "sub/r.jsonl", false}, {{"-Jx.jsonl", "-Jy.csv"}, "y.csv", true},
        {{"-JSTATS.CSV"}, "STATS.CSV", true},      {{"-Jcsv"}, "csv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir d;
        std::filesystem::create_directory(d.in_work("sub"));
        std::vector<std::string> args = c.opts;
        args.push_back("-n");
        args.push_back(d.capture("c.pcap", pcap_file(three_conns())));
        e2e::Result r = d.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string f = d.file(c.file);
        std::vector<std::string> ls = e2e::lines(f);
        if (c.csv) {
            ASSERT_EQ(ls.size(), 4u) << f;
            EXPECT_EQ(ls[0].rfind("schema,connection,ip_version,", 0), 0u) << ls[0];
            EXPECT_EQ(ls[1].rfind("1,1,4,a,b,10.0.0.1,1024,10.0.0.2,80,,,1:", 0), 0u) << ls[1];
            EXPECT_EQ(f.substr(f.size() - 2), "\r\n");
        } else {
            EXPECT_EQ(numbers(f), (std::vector<int>{1, 2, 3})) << f;
            EXPECT_EQ(ls[0].rfind("{\"schema\":1,\"connection\":1,\"ip_version\":4,", 0), 0u);
        }
    }
}

// A record for each connection that the long report prints.
TEST(Records, TheConnectionsOfTheLongReport)
{
    struct Case {
        std::vector<std::string> opts;
        std::vector<int> conns;
    } cases[] = {
        {{}, {1, 2, 3}},          {{"-l"}, {1, 2, 3}}, {{"-i2"}, {1, 3}},    {{"-o3"}, {3}},
        {{"-o1", "-o2"}, {1, 2}}, {{"-c"}, {1, 3}},    {{"-c", "-i1"}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.opts));
        TempDir d;
        std::vector<std::string> args = {"-n", "-J", "-l"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back(d.capture("c.pcap", pcap_file(three_conns())));
        e2e::Result r = d.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<int> printed;
        for (const std::string& l : e2e::lines(r.out))
            if (l.rfind("connection ", 0) == 0)
                printed.push_back(std::stoi(l.substr(11)));
        EXPECT_EQ(printed, c.conns) << r.out;
        EXPECT_EQ(numbers(d.file("connections.jsonl")), c.conns);
    }
}

// A run of no connection writes a file of no record (CSV: its header alone); a run that reads
// no file writes none, as it prints no report.
TEST(Records, RunsWithoutConnections)
{
    TempDir d;
    std::vector<Record> udp;
    TcpSeg s;
    s.src = A;
    s.dst = B;
    s.ip_proto = 17;
    udp.push_back(Record{1, 0, tcp_frame(s)});
    std::string f = d.capture("udp.pcap", pcap_file(udp));
    e2e::Result r = d.run({"-n", "-J", "-Jr.csv", f});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "no traced packets\n"));
    std::vector<std::string> ls = e2e::lines(d.file("r.csv"));
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_EQ(ls[0].rfind("schema,", 0), 0u);
    r = d.run({"-n", "-J", f});
    EXPECT_EQ(d.file("connections.jsonl"), "");

    TempDir e;
    r = e.run({"-n", "-J", e.capture("junk", std::string(100, 'j'))});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e.files(), std::vector<std::string>{});
}

// With -J a run prints and writes everything it does without, and the records file besides;
// without -J nothing of the module shows.
TEST(Records, ChangeNothingElseOfARun)
{
    std::vector<std::vector<std::string>> option_sets = {
        {"-n"},
        {"-n", "-l", "-r", "-W"},
        {"-n", "-G", "-Z"},
        {"-n", "-H"},
        {"-n", "-p"},
        {"-l"},
        {"-n", "-L"},
        {"-n", "-d"},
    };
    std::string cap = std::string(SEGSCOPE_DATA) + "/sample.pcap";
    for (const auto& opts : option_sets) {
        SCOPED_TRACE(::testing::PrintToString(opts));
        TempDir with, without;
        std::vector<std::string> args = opts;
        args.push_back(cap);
        e2e::Result r0 = without.run(args);
        args.insert(args.begin(), "-J");
        e2e::Result r1 = with.run(args);
        ASSERT_EQ(r0.status, 0) << r0.err;
        EXPECT_EQ(r1.status, 0) << r1.err;
        EXPECT_EQ(r1.out, r0.out);
        std::string err = r1.err;
        const std::string said = "Calling cleanup for module \"records\"\n";
        if (opts.back() == "-d") {  // -d says that the module writes its records
            ASSERT_TRUE(contains(err, said)) << err;
            err.erase(err.find(said), said.size());
        }
        EXPECT_EQ(err, r0.err);
        std::vector<std::string> files = with.files();
        ASSERT_FALSE(files.empty());
        files.erase(std::find(files.begin(), files.end(), "connections.jsonl"));
        EXPECT_EQ(files, without.files());
        for (const std::string& name : files)
            EXPECT_EQ(with.file(name), without.file(name)) << name;
    }
}

// A records file that cannot be created, or whose data does not reach it: the message (naming
// the file), the reports and the other modules' output all the same, and status 255. (The
// file-size limit holds for standard output too: that case runs without the HTTP module's
// long output.)
TEST(Records, FileThatCannotBeWritten)
{
    struct Case {
        std::string opt;
        std::string err;
        long file_size_limit;
    } cases[] = {
        {"-J/dev/full", "Mfiles: error writing file '/dev/full': No space left on device\n", -1},
        {"-J/dev/full.csv", "", -1},  // a CSV file on a full disk: see below
        {"-Jmissing/r.jsonl",
         "segscope: cannot create records file 'missing/r.jsonl': No such file or directory\n", -1},
        {"-Jplain/r.jsonl",
         "segscope: cannot create records file 'plain/r.jsonl': Not a directory\n", -1},
        {"-Jsub", "segscope: cannot create records file 'sub': Is a directory\n", -1},
        {"-Jbig.jsonl", "Mfiles: error writing file 'big.jsonl': File too large\n", 1000},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.opt);
        TempDir d;
        write_file(d.in_work("plain"), "a file, not a directory\n");
        std::filesystem::create_directory(d.in_work("sub"));
        std::string opt = c.opt;
        if (opt == "-J/dev/full.csv") {
            // /dev/full with a name ending in .csv: a link to it in the work directory.
            std::filesystem::create_symlink("/dev/full", d.in_work("full.csv"));
            opt = "-Jfull.csv";
            c.err = "Mfiles: error writing file 'full.csv': No space left on device\n";
        }
        TempDir::Options o;
        o.file_size_limit = c.file_size_limit;
        bool http = c.file_size_limit < 0;
        std::vector<std::string> args = {"-n", opt, std::string(SEGSCOPE_DATA) + "/sample.pcap"};
        if (http)
            args.insert(args.begin(), "-H");
        e2e::Result r = d.run(args, o);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, (http ? "Capturing HTTP traffic (port 80)\n" : "") + c.err);
        EXPECT_TRUE(contains(r.out, "  3: 127.0.0.1:38548 - 127.0.0.1:7007 (e2f)")) << r.out;
        if (http) {
            EXPECT_TRUE(contains(r.out, "Http module output:\n")) << r.out;
        }
    }
}
