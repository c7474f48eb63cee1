// Command line: usage, version, option errors, run lines, file handling.
#include <gtest/gtest.h>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

// Runs the program as a user would and compares its exit status, standard output and standard
// error with fixed texts. Each test owns a TempDir, so no files pass between tests, and those that
// need a capture write it there first. The expected usage text is assembled from the constants
// below, so a change to the option list, the formats, the modules or the version text has to be
// made here too. Parsed settings are seen through the dump that a doubled -d prints on standard
// error.
const char* const kHelp =
    "Output format options\n"
    "  -b      brief output format\n"
    "  -l      long output format\n"
    "  -r      print rtt statistics (slower for large files)\n"
    "  -W      report on estimated congestion window (not generally useful)\n"
    "Graphing options\n"
    "  -T      create throughput graph[s], (average over 10 segments, see -A)\n"
    "  -R      create rtt sample graph[s]\n"
    "  -S      create time sequence graph[s]\n"
    "  -G\t  create ALL 3 graphs\n"
    "Output format detail options\n"
    "  -D      print in decimal\n"
    "  -X      print in hexidecimal\n"
    "  -n      don't resolve host or service names (much faster)\n"
    "  -s      use short names (list \"picard.cs.example.edu\" as just \"picard\")\n"
    "Connection filtering options\n"
    "  -iN     ignore connection N (can use multiple times)\n"
    "  -oN     only connection N (can use multiple times)\n"
    "  -c      ignore non-complete connections (didn't see syn's and fin's)\n"
    "  -BN     first segment number to analyze (default 1)\n"
    "  -EN     last segment number to analyze (default last in file)\n"
    "  -6      read TCP over IPv6 too (skipped by default)\n"
    "Graphing detail options\n"
    "  -C      produce color plot[s]\n"
    "  -M      produce monochrome (b/w) plot[s]\n"
    "  -AN     Average N segments for throughput graphs, default is 10\n"
    "Misc options\n"
    "  -Z      dump raw rtt sample times to file[s]\n"
    "  -p      print individual packet contents (can be very long)\n"
    "  -t      'tick' off the packet numbers as a progress indication\n"
    "  -v      print version information and exit\n"
    "  -w      print warning message when packets are too short to process\n"
    "  -d      whistle while you work (enable debug, use -d -d for more output)\n"
    "  +[v]    reverse the setting of the -[v] flag (for booleans)\n";

// Expected in two places: inside the usage block, and after the message for a file of unknown
// format.
const char* const kFormats = "Supported Input File Formats:\n"
                             "\ttcpdump          tcpdump -- Public domain program from LBL\n"
                             "\tsnoop            Sun Snoop -- Distributed with Solaris\n"
                             "\tetherpeek        etherpeek -- Mac sniffer program\n"
                             "\tnetmetrix        Net Metrix -- Commercial program from HP\n";

const char* const kVersion = "Version: Vandrell's segscope -- version 4.0.3 -- Thu Jul 24, 1997\n";

// What standard error holds after a usage error. The module headings end in "usage:" with nothing
// under them because the modules print their own lines on standard output, where kModuleUsage is
// compared separately.
std::string usage_block()
{
    return std::string("usage: ") + SEGSCOPE_BIN + " [args...]* dumpfile [more files]*\n" + kHelp +
           kFormats + "Included Modules:\n\thttp             Http measurement package\n\tusage:\n" +
           "\tdiag             Losses and limits: why a transfer was slow\n\tusage:\n" +
           "\trecords          Connection records (JSON Lines or CSV)\n\tusage:\n" + kVersion;
}

// The modules' own usage lines, on standard output.
const char* const kModuleUsage =
    "\t\t-H[P]\tprint info about http traffic (on port P, default 80)\n"
    "\t\t-L\tprint the losses and limits of every connection\n"
    "\t\t-J[FILE]\twrite a record per connection to FILE (default connections.jsonl; CSV if "
    ".csv)\n";

// Writes a capture of one connection and returns its path for use as a file argument. The counts
// expected further down rest on its 9 packets: 9 for one copy, 18 for two.
std::string one_conn_pcap(const TempDir& d)
{
    return d.capture("one.pcap", pcap_file(simple_conn()));
}

}  // namespace

// Runs each bad command line and compares both streams in full, so an extra or missing line fails
// as surely as a wrong status.
TEST(Cli, UsageErrorsPrintTheUsageBlockAndExit254)
{
    struct Case {
        std::vector<std::string> args;
        std::string first_line;  // printed before the usage block
    };
    // The cases cover a missing file name, a lone sign, an unknown letter, a rejected number and
    // letters that "+" does not accept. "-nq" shows that a valid letter before the unknown one
    // does not hide it.
    const std::vector<Case> cases = {
        {{}, "must specify at least one file name\n"},
        {{"-n"}, "must specify at least one file name\n"},
        {{"-"}, ""},
        {{"+"}, ""},
        {{"-q", "f"}, "option 'q' not understood\n"},
        {{"-nq", "f"}, "option 'q' not understood\n"},
        {{"-A0", "f"}, "-A  must be > 1\n"},
        {{"-A", "f"}, "-A  must be > 1\n"},
        {{"+G", "f"}, ""},
        {{"+d", "f"}, ""},
        {{"+v", "f"}, ""},
        {{"-H"}, ""},  // claimed by the HTTP module: no file name is left
    };
    TempDir d;
    for (const Case& c : cases) {
        // All cases share one loop, so a failure has to name the arguments it came from.
        SCOPED_TRACE(testing::PrintToString(c.args));
        e2e::Result r = d.run(c.args);
        EXPECT_EQ(r.status, 254);
        std::string expect = c.first_line + usage_block();
        // The first case has no arguments, so emptiness is tested before args[0] is read. With -H
        // the module's own line comes ahead of the missing file message.
        if (!c.args.empty() && c.args[0] == "-H")
            expect = "Capturing HTTP traffic (port 80)\nmust specify at least one file name\n" +
                     usage_block();
        EXPECT_EQ(r.err, expect);
        EXPECT_EQ(r.out, kModuleUsage);
    }
}

// -v acts as soon as it is read: the unknown -q after it draws no message and "nofile" is never
// reported as missing.
TEST(Cli, VersionExitsZeroBeforeLaterArguments)
{
    TempDir d;
    e2e::Result r = d.run({"-v", "-q", "nofile"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kVersion);
    EXPECT_EQ(r.out, "");

    r = d.run({"-q", "-v"});  // an earlier error stops first
    EXPECT_EQ(r.status, 254);

    // -v also works as a later letter of a shared argument.
    r = d.run({"-nv"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Cli, RunLinesAndSettingsDump)
{
    TempDir d;
    std::string f = one_conn_pcap(d);
    // Each setting given here shows in the dump: -n as "no names: 1", -B3 and -A1 as their
    // numbers, and the two -d as "debug: 2".
    e2e::Result r = d.run({"-n", "-d", "-d", "-B3", "-E-1", "-A1", f});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "1 args remaining, starting with '" + f +
                                    "'\n"
                                    "Vandrell's segscope -- version 4.0.3 -- Thu Jul 24, 1997\n\n"
                                    "Running file '" +
                                    f + "'\n"))
        << r.out;
    // Searched for as one piece, so the order of the lines and their spacing count, including the
    // tab after show_out_order. The -1 given to -E appears as an unsigned 32-bit number,
    // 4294967295.
    const char* dump = "printbrief:       1\n"
                       "printtrunc:       0\n"
                       "print_rtt:        0\n"
                       "graph tsg:        0\n"
                       "graph rtt:        0\n"
                       "graph tput:       0\n"
                       "plotem:           (color)\n"
                       "hex printing:     1\n"
                       "ignore_non_comp:  0\n"
                       "printem:          0\n"
                       "printticks:       0\n"
                       "no names:         1\n"
                       "use_short_names:  0\n"
                       "show_rexmit:      1\n"
                       "show_zero_window: 1\n"
                       "show_out_order:\t  1\n"
                       "beginning pnum:   3\n"
                       "ending pnum:      4294967295\n"
                       "throughput intvl: 1\n"
                       "debug:            2\n";
    EXPECT_TRUE(contains(r.err, dump)) << r.err;
    EXPECT_TRUE(contains(r.out, "Trace file size: "));
}

// Checks the parsing through the settings dump, which "-dd" turns on just as two separate -d do.
TEST(Cli, LettersShareAnArgumentAndNumbersEndIt)
{
    TempDir d;
    std::string f = one_conn_pcap(d);
    // -tB100x: ticks on, first packet 100, the x dropped; -p +p leaves the dump off.
    e2e::Result r = d.run({"-n", "-dd", "-tB100x", "-p", "+p", "-M", "+M", "-D", f});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "printticks:       1\n"));
    EXPECT_TRUE(contains(r.err, "beginning pnum:   100\n"));
    EXPECT_TRUE(contains(r.err, "printem:          0\n"));
    // +M undoes the -M before it, so the plot setting is back at color.
    EXPECT_TRUE(contains(r.err, "plotem:           (color)\n"));
    EXPECT_TRUE(contains(r.err, "hex printing:     0\n"));
    // The capture has 9 packets, so starting at packet 100 leaves nothing to trace, and the run
    // still succeeds.
    EXPECT_TRUE(contains(r.out, "no traced packets\n"));

    // The obsolete letter is accepted with a notice, and the status stays 0.
    r = d.run({"-n", "-m", f});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "-m option is obsolete (no longer necessary)\n");
}

// The first argument that is not an option ends option reading, so "-x" is counted among the 2
// files and opened by that name. A file that cannot be opened gives 255, unlike one of unknown
// format, which gives 1.
TEST(Cli, EverythingAfterTheFirstFileIsAFile)
{
    TempDir d;
    std::string f = one_conn_pcap(d);
    e2e::Result r = d.run({"-n", f, "-x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(contains(r.out, "2 args remaining, starting with '" + f + "'\n"));
    EXPECT_TRUE(contains(r.out, "Running file '-x'\n"));
    EXPECT_EQ(r.err, "-x: No such file or directory\n");
}

// A file of unknown format prints its message and the run goes on with the next file; the
// reports of the files read come at the end, and the status says that a file was not read.
TEST(Cli, UnknownFormatIsPassedOverWithStatus1)
{
    TempDir d;
    std::string good = one_conn_pcap(d);
    // Two ways to be unknown: a file with no bytes at all, and one whose bytes match no format.
    std::string empty = d.capture("empty", "");
    std::string junk = d.capture("junk", std::string(200, 'j'));
    const std::string unknown = std::string("Unknown input file format\n") + kFormats;
    // Printed once per run, between the line that counts the arguments and the first "Running
    // file" line.
    const std::string head = "Vandrell's segscope -- version 4.0.3 -- Thu Jul 24, 1997\n\n";
    // The reference run, with the good file twice and no bad one. -H brings the module's report
    // into the comparison.
    e2e::Result both = d.run({"-n", "-H", good, good});
    ASSERT_EQ(both.status, 0) << both.err;
    // The text before the packet count names the files and so differs between runs; only what
    // follows it can be compared. 18 is twice the 9 packets of one capture.
    const std::string reports = both.out.substr(both.out.find("18 packets seen"));
    for (const std::string& bad : {empty, junk}) {
        SCOPED_TRACE(bad);
        e2e::Result r = d.run({"-n", "-H", good, bad, good});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Capturing HTTP traffic (port 80)\n" + unknown);
        // The reports (the modules' too) are those of the two good files.
        EXPECT_TRUE(contains(r.out, "Running file '" + bad + "'\nRunning file '" + good + "'\n"))
            << r.out;
        // This has to stop the test on failure: without the text, find returns npos and substr
        // would throw.
        ASSERT_TRUE(contains(r.out, "18 packets seen"));
        EXPECT_EQ(r.out.substr(r.out.find("18 packets seen")), reports);
    }

    // Every unknown file has its message; the status is 1 wherever it stands.
    e2e::Result r = d.run({"-n", junk, good, empty});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unknown + unknown);
    EXPECT_TRUE(contains(r.out, "9 packets seen, 9 TCP packets traced\n")) << r.out;

    // Reports that could not be written are the greater failure.
    TempDir::Options full;
    // Writes to /dev/full fail with "No space left on device", so the reports are lost while
    // standard error still works. The resulting 255 takes the place of the 1 that the junk file
    // alone would give.
    full.stdout_path = "/dev/full";
    r = d.run({"-n", good, junk}, full);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              unknown + "segscope: error writing standard output: No space left on device\n");

    // Without a file read, the run ends as it did with its first unknown file: no reports.
    r = d.run({"-n", junk});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unknown);
    // Compared whole, since a search for some text could not show that no report follows.
    EXPECT_EQ(r.out, "1 args remaining, starting with '" + junk + "'\n" + head + "Running file '" +
                         junk + "'\n");
    // The same holds for two unknown files with a module active: both are tried, and the module
    // adds nothing to standard output.
    r = d.run({"-n", "-H", empty, junk});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Capturing HTTP traffic (port 80)\n" + unknown + unknown);
    EXPECT_EQ(r.out, "2 args remaining, starting with '" + empty + "'\n" + head + "Running file '" +
                         empty + "'\nRunning file '" + junk + "'\n");
}

// A single -d is enough for these messages. The expected text fixes that tcpdump is tried before
// snoop, and that a format which does not match leads on to the next.
TEST(Cli, FormatDetectionMessagesAtDebug)
{
    TempDir d;
    std::string junk = d.capture("junk", std::string(200, 'j'));
    e2e::Result r = d.run({"-n", "-d", junk});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err,
                         "Checking for file format 'tcpdump' (tcpdump -- Public domain program "
                         "from LBL)\n"
                         "File format is NOT 'tcpdump'\n"
                         "Checking for file format 'snoop' (Sun Snoop -- Distributed with "
                         "Solaris)\n"
                         "File format is NOT 'snoop'\n"))
        << r.err;
}

// Numbers beyond an int stop at its ends, as AtoiClamped does, instead of wrapping to some
// unrelated value.
TEST(Cli, HugeNumbersAreClamped)
{
    TempDir d;
    std::string f = one_conn_pcap(d);
    e2e::Result r =
        d.run({"-n", "-dd", "-B99999999999999999999", "-E-99999999999", "-A77777777777", f});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "beginning pnum:   2147483647\n")) << r.err;
    // -99999999999 is clamped to -2147483648, which the dump shows unsigned: 4294967296 -
    // 2147483648 = 2147483648.
    EXPECT_TRUE(contains(r.err, "ending pnum:      2147483648\n"));
    EXPECT_TRUE(contains(r.err, "throughput intvl: 2147483647\n"));
    // The -o number is clamped to 2147483647 first and then found to be above the limit of
    // 16777216, so the message shows the clamped value. Standard error is compared whole, so -i0
    // must pass without a message.
    r = d.run({"-n", "-o99999999999", "-i0", f});
    EXPECT_EQ(r.err, "connection number 2147483647 is out of range (at most 16777216), option "
                     "ignored\n");
    // An ignored -o must not leave the "only" filter switched on, or connection 1 would be missing
    // from the report.
    EXPECT_TRUE(contains(r.out, "  1: 10.0.0.1:1024 - 10.0.0.2:80 (a2b)")) << r.out;
}
