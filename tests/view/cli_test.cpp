// segscope-view as a user runs it, in a fresh temporary directory: arguments, exit status,
// messages, the files it writes; and segscope -G on the sample capture followed by
// segscope-view.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "utf8_check.h"

namespace {

namespace fs = std::filesystem;

using e2e::Result;

std::string slurp(const fs::path& p) { return capbuild::read_file(p.string()); }
void spit(const fs::path& p, const std::string& s) { capbuild::write_file(p.string(), s); }

// A temporary directory of the e2e harness: "work" is the program's current directory, its
// streams are kept beside it.
class Dir {
public:
    using Options = e2e::TempDir::Options;
    fs::path work() const { return t_.work(); }
    fs::path root() const { return t_.root(); }

    Result run(const std::string& bin, const std::vector<std::string>& args, Options o = {}) const
    {
        o.bin = bin;
        return t_.run(args, o);
    }
    Result view(const std::vector<std::string>& args, Options o = {}) const
    {
        return run(SEGSCOPE_VIEW_BIN, args, std::move(o));
    }
    e2e::TempDir::Child start_view(const std::vector<std::string>& args, Options o = {}) const
    {
        o.bin = SEGSCOPE_VIEW_BIN;
        return t_.start(args, o);
    }

private:
    e2e::TempDir t_;
};

const char kGraph[] =
    "timeval unsigned\ntitle\nA_==>_B (time sequence graph)\nxlabel\ntime\nylabel\nsequence "
    "number\nwhite\ndarrow 1.0001 100\nuarrow 1.0001 200\nline 1.0001 100 1.0001 200\ngo\n";

// The names in a directory.
std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> r;
    for (auto& e : fs::directory_iterator(dir))
        r.insert(e.path().filename().string());
    return r;
}

// The drawing commands of a graph file, counted the way the page counts its items.
size_t commands(const std::string& text)
{
    static const std::regex cmd(
        "^(line|dline|dot|\\.|plus|\\+|x|box|diamond|[udlr]arrow|[udlrhv]tick|[abclrc]text) .*");
    std::istringstream in(text);
    std::string line;
    size_t n = 0;
    bool skip = false;
    while (std::getline(in, line)) {
        if (skip) {  // a text or label line
            skip = false;
            continue;
        }
        if (line == "title" || line == "xlabel" || line == "ylabel") {
            skip = true;
            continue;
        }
        if (std::regex_match(line, cmd)) {
            ++n;
            skip = line.find("text ") != std::string::npos;
        }
    }
    return n;
}

// The graphs of a page, by file name: their counts of items, as the page's data holds them.
std::map<std::string, std::string> graph_items(const std::string& page)
{
    static const std::regex g("\\{\"name\":\"([^\"]+)\",\"items\":(\\d+)");
    std::map<std::string, std::string> r;
    for (std::sregex_iterator it(page.begin(), page.end(), g), end; it != end; ++it)
        r[(*it)[1].str()] = (*it)[2].str();
    return r;
}

TEST(Cli, HelpAndUsageErrors)
{
    Dir d;
    Result r = d.view({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: segscope-view"), std::string::npos);
    EXPECT_TRUE(r.err.empty());
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {{{"-x"}, "unknown option -x"},
                 {{"-o"}, "-o needs an argument"},
                 {{"--report"}, "--report needs an argument"},
                 {{"--svg", ""}, "--svg needs a non-empty argument"}};
    for (auto& c : cases) {
        r = d.view(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(d.work()));
    }
}

TEST(Cli, CurrentDirectoryByDefault)
{
    Dir d;
    spit(d.work() / "a2b_tsg.xpl", kGraph);
    spit(d.work() / "notes.txt", "not a graph");
    Result r = d.view({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::string page = slurp(d.work() / "segscope-graphs.html");
    EXPECT_EQ(graph_items(page), (std::map<std::string, std::string>{{"a2b_tsg.xpl", "3"}}));
    EXPECT_NE(page.find("data-errors=\"0\""), std::string::npos);
}

TEST(Cli, UnreadableFileIsReportedAndTheOthersShown)
{
    Dir d;
    spit(d.root() / "good.xpl", kGraph);
    Result r = d.view({"-o", "out.html", "missing.xpl", (d.root() / "good.xpl").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read missing.xpl: No such file or directory"), std::string::npos);
    std::string page = slurp(d.work() / "out.html");
    EXPECT_EQ(graph_items(page).count("good.xpl"), 1u);
    EXPECT_NE(page.find("missing.xpl: No such file or directory"), std::string::npos);
    EXPECT_NE(page.find("data-errors=\"1\""), std::string::npos);
}

TEST(Cli, BadLinesNamedWithTheirLineAndTheRestDrawn)
{
    Dir d;
    spit(d.work() / "g.xpl", "double double\ndot 1 1\nzigzag 1 2\nline 1 2 3\nbox 2 2\n");
    Result r = d.view({"-o", "-", "g.xpl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("g.xpl:3: unknown command 'zigzag'\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("g.xpl:4: line needs four coordinates\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("g.xpl: not finished"), std::string::npos) << r.err;
    EXPECT_EQ(graph_items(r.out).at("g.xpl"), "2");
    EXPECT_NE(r.out.find("\"err\":[[3,\"unknown command 'zigzag'\"],[4,"), std::string::npos);
    EXPECT_NE(r.out.find("data-errors=\"2\""), std::string::npos);
    EXPECT_NE(r.out.find("\"fin\":0"), std::string::npos);        // shown as not finished
    EXPECT_FALSE(fs::exists(d.work() / "segscope-graphs.html"));  // "-" is standard output
}

TEST(Cli, DirectoryMeansItsGraphFiles)
{
    Dir d;
    fs::create_directory(d.work() / "graphs");
    spit(d.work() / "graphs" / "a2b_tsg.xpl", kGraph);
    spit(d.work() / "graphs" / "b2a_tsg.xpl", kGraph);
    spit(d.work() / "graphs" / "a2b_rttraw.dat", "1 2\n");
    Result r = d.view({"graphs"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto items = graph_items(slurp(d.work() / "segscope-graphs.html"));
    EXPECT_EQ(items.size(), 2u);
    fs::create_directory(d.work() / "empty");
    r = d.view({"-o", "e.html", "empty"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("no graph files (*.xpl) in empty"), std::string::npos);
    EXPECT_NE(slurp(d.work() / "e.html").find("No graph files."), std::string::npos);
}

// A directory's entries named *.xpl that are not regular files are left out with a message and
// never opened (the open of a FIFO waits for a writer for ever); a symbolic link to a regular
// file is followed; a link to nothing is a file not read. A FIFO named on the command line is
// read, as cat reads it.
TEST(Cli, DirectoryScanTakesRegularFilesOnly)
{
    Dir d;
    fs::path g = d.work() / "graphs";
    fs::create_directory(g);
    spit(g / "a.xpl", kGraph);
    ASSERT_EQ(mkfifo((g / "fifo.xpl").c_str(), 0644), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = (g / "sock.xpl").string();
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(s);
    fs::create_directory(g / "dir.xpl");
    fs::create_symlink("a.xpl", g / "link.xpl");
    fs::create_symlink("fifo.xpl", g / "link-fifo.xpl");
    fs::create_symlink("/dev/null", g / "null.xpl");
    fs::create_symlink("nothing", g / "nothing.xpl");
    Result r = d.start_view({"-o", "p.html", "graphs"}).wait(30);
    EXPECT_EQ(r.status, 1);  // the link to nothing
    EXPECT_EQ(r.err,
              "segscope-view: graphs/dir.xpl is a directory, not a regular file: left out\n"
              "segscope-view: graphs/fifo.xpl is a FIFO, not a regular file: left out\n"
              "segscope-view: graphs/link-fifo.xpl is a FIFO, not a regular file: left out\n"
              "segscope-view: graphs/null.xpl is a character device, not a regular file: left "
              "out\n"
              "segscope-view: graphs/sock.xpl is a socket, not a regular file: left out\n"
              "segscope-view: cannot read graphs/nothing.xpl: No such file or directory\n");
    EXPECT_EQ(graph_items(slurp(d.work() / "p.html")),
              (std::map<std::string, std::string>{{"a.xpl", "3"}, {"link.xpl", "3"}}));

    auto named = d.start_view({"-o", "f.html", "graphs/fifo.xpl"});
    int w = -1;
    for (int i = 0; i < 10000 && w < 0; ++i) {  // until the program opens its end (ENXIO)
        w = open((g / "fifo.xpl").c_str(), O_WRONLY | O_NONBLOCK);
        if (w < 0)
            usleep(1000);
    }
    ASSERT_GE(w, 0) << "segscope-view did not open the FIFO";
    ASSERT_EQ(write(w, kGraph, sizeof kGraph - 1), ssize_t(sizeof kGraph - 1));
    close(w);
    r = named.wait(30);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(graph_items(slurp(d.work() / "f.html")).at("fifo.xpl"), "3");
}

// A file beyond the limit of one input file (1 GiB), or one that memory cannot hold, is a file
// not read: a message naming it, the page written with it among the files not read and the
// other files shown, status 1. The endless /dev/zero is read up to the limit; a sparse file
// beyond it is not read at all. Under a memory limit (the program without the sanitizers,
// which reserve more address space than such a limit allows) /dev/zero and a sparse file
// below the limit run out of memory.
TEST(Cli, InputBeyondTheLimitOrMemory)
{
    Dir d;
    spit(d.work() / "g.xpl", kGraph);
    spit(d.work() / "huge.xpl", "");
    fs::resize_file(d.work() / "huge.xpl", (uintmax_t(1) << 30) + 1);
    spit(d.work() / "big.xpl", "");
    fs::resize_file(d.work() / "big.xpl", uintmax_t(600) << 20);
    const std::string too_large = "larger than 1 GiB, the most one input file may hold",
                      no_memory = "out of memory while reading it";
    const struct {
        const char* bin;
        long memory_limit;
        std::string file, why;
    } cases[] = {
        {SEGSCOPE_VIEW_BIN, -1, "/dev/zero", too_large},
        {SEGSCOPE_VIEW_BIN, -1, "huge.xpl", too_large},
        {SEGSCOPE_VIEW_PLAIN_BIN, 256L << 20, "/dev/zero", no_memory},
        {SEGSCOPE_VIEW_PLAIN_BIN, 256L << 20, "big.xpl", no_memory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.memory_limit));
        Dir::Options o;
        o.memory_limit = c.memory_limit;
        Result r = d.run(c.bin, {"-o", "p.html", c.file, "g.xpl"}, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "segscope-view: cannot read " + c.file + ": " + c.why + "\n");
        std::string page = slurp(d.work() / "p.html");
        EXPECT_NE(page.find("<li class=\"error\">" + c.file + ": " + c.why + "</li>"),
                  std::string::npos);
        EXPECT_EQ(graph_items(page), (std::map<std::string, std::string>{{"g.xpl", "3"}}));
    }
}

// Graphs of two runs, each in its directory, and the report of one of them: the same
// connection keys stay two connections, and the report stands beside its own run's graphs.
TEST(Cli, RunsInDirectoriesStayApart)
{
    Dir d;
    for (const char* run : {"run1", "run2"}) {
        fs::create_directory(d.work() / run);
        spit(d.work() / run / "a2b_tsg.xpl", kGraph);
        spit(d.work() / run / "b2a_tsg.xpl", kGraph);
    }
    spit(d.work() / "run2" / "report.txt", "  1: h:1 - h:2 (a2b)  5>  4<\n");
    Result r = d.view({"--report", "run2/report.txt", "run1", "run2"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string page = slurp(d.work() / "segscope-graphs.html");
    // the table's rows, each connection's data by the row's number
    size_t one = page.find("\n[\"run1/a2b\","), two = page.find("\n[\"run2/a2b\",");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    EXPECT_LT(one, two);
    EXPECT_EQ(page.find("[\"a2b\","), std::string::npos);
    EXPECT_NE(page.find("{\"i\":0,\"rep\":\"\","), std::string::npos);  // none beside run1's
    EXPECT_NE(page.find("{\"i\":1,\"rep\":\"1: h:1 - h:2 (a2b)  5\\u003e  4\\u003c\\u000a"),
              std::string::npos);
}

// Directory and file names that are not UTF-8 (as a file system allows), on the command line,
// found in a directory, of a report and of a file that cannot be read: the page, which
// declares UTF-8, is valid UTF-8 as a whole, and so is each SVG.
TEST(Cli, NamesNotUtf8)
{
    Dir d;
    const std::string raw = "\xff\xfe\xc3(";
    const std::string run = "run" + raw, other = "other";
    for (const std::string& dir : {run, other}) {
        fs::create_directory(d.work() / dir);
        spit(d.work() / dir / "a2b_tsg.xpl", kGraph);
        spit(d.work() / dir / "b2a_tsg.xpl", kGraph);
    }
    spit(d.work() / run / (raw + ".xpl"), kGraph);
    spit(d.work() / (raw + "2.xpl"), kGraph);
    spit(d.work() / run / "report.txt", "  1: h:1 - h:2 (a2b)  5>  4<\n");
    Result r = d.view({"--svg", "svg" + raw, "-o", "page.html", "--report", run + "/report.txt",
                       run, other, raw + "2.xpl", "missing" + raw + ".xpl"});
    EXPECT_EQ(r.status, 1) << r.err;  // the missing file
    std::string page = slurp(d.work() / "page.html");
    size_t bad = invalid_utf8_at(page);
    EXPECT_EQ(bad, std::string::npos) << around(page, bad);
    EXPECT_NE(page.find("[\"run\xef\xbf\xbd"), std::string::npos);  // its row's label
    EXPECT_NE(page.find("missing\xef\xbf\xbd"), std::string::npos);
    EXPECT_EQ(graph_items(page).size(), 4u);  // a2b_tsg.xpl and b2a_tsg.xpl twice
    size_t svgs = 0;
    for (auto& e : fs::directory_iterator(d.work() / ("svg" + raw))) {
        std::string svg = slurp(e.path());
        bad = invalid_utf8_at(svg);
        EXPECT_EQ(bad, std::string::npos) << e.path() << around(svg, bad);
        ++svgs;
    }
    EXPECT_EQ(svgs, 6u);
}

TEST(Cli, SvgPerGraph)
{
    Dir d;
    spit(d.work() / "a2b_tsg.xpl", kGraph);
    spit(d.work() / "b2a_tsg.xpl", kGraph);
    Result r = d.view({"--svg", "out", "."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(d.work() / "segscope-graphs.html"));
    for (const char* n : {"a2b_tsg.svg", "b2a_tsg.svg"}) {
        std::string svg = slurp(d.work() / "out" / n);
        EXPECT_EQ(svg.rfind("<?xml", 0), 0u) << n;
        EXPECT_NE(svg.find("A_==&gt;_B (time sequence graph)"), std::string::npos);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
    }
    r = d.view({"--svg", "out2", "--dark", "-o", "p.html", "a2b_tsg.xpl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(d.work() / "p.html"));
    EXPECT_NE(slurp(d.work() / "out2" / "a2b_tsg.svg").find("fill=\"#000000\""), std::string::npos);
}

// A graph of many dots, each at a pixel of its own in the SVG.
std::string many_dots(int n)
{
    std::string g = "double double\ntitle\nmany dots\n";
    for (int i = 0; i < n; ++i)
        g += "dot " + std::to_string(i % 400) + " " + std::to_string(i / 400 * 17 % 450) + "\n";
    return g + "go\n";
}

// Under a file-size limit, an output that reaches it is a write error reported with its name
// (SIGXFSZ ended the run without a word and left a cut file); the other outputs are still
// written, the first SVG too big included; status 1.
TEST(Cli, FileSizeLimit)
{
    Dir d;
    spit(d.work() / "a.xpl", many_dots(8000));
    spit(d.work() / "b.xpl", kGraph);
    const std::vector<std::string> args = {"--svg", "svg", "-o", "p.html", "a.xpl", "b.xpl"};
    Result r = d.view(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const long limit = 64 * 1024;
    ASSERT_GT(fs::file_size(d.work() / "svg" / "a.svg"), uintmax_t(limit));
    ASSERT_GT(fs::file_size(d.work() / "p.html"), uintmax_t(limit));
    const std::string small = slurp(d.work() / "svg" / "b.svg");
    ASSERT_LT(small.size(), size_t(limit));
    fs::remove_all(d.work() / "svg");
    fs::remove(d.work() / "p.html");

    // the old files of the outputs that fail stay as they were, and no temporary file stays
    fs::create_directory(d.work() / "svg");
    spit(d.work() / "svg" / "a.svg", "old svg");
    spit(d.work() / "p.html", "old page");
    Dir::Options o;
    o.file_size_limit = limit;
    r = d.view(args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "segscope-view: cannot write svg/a.svg: File too large\n"
                     "segscope-view: cannot write p.html: File too large\n");
    EXPECT_EQ(slurp(d.work() / "svg" / "b.svg"), small);
    EXPECT_EQ(slurp(d.work() / "svg" / "a.svg"), "old svg");
    EXPECT_EQ(slurp(d.work() / "p.html"), "old page");
    EXPECT_EQ(names_in(d.work()), (std::set<std::string>{"a.xpl", "b.xpl", "p.html", "svg"}));
    EXPECT_EQ(names_in(d.work() / "svg"), (std::set<std::string>{"a.svg", "b.svg"}));
}

// Outputs go to a temporary file beside them, renamed into place when complete: a new file
// has the mode that the umask gives a new file (not mkstemp's 0600), a file written over
// keeps its mode; a symbolic link stays and its file is replaced (a link to nothing makes its
// file); a FIFO is written as it is.
TEST(Cli, OutputsReplacedWhole)
{
    Dir d;
    spit(d.work() / "a.xpl", kGraph);
    spit(d.work() / "old.html", "old page");
    fs::permissions(d.work() / "old.html", fs::perms(0604));
    fs::create_directory(d.work() / "real");
    spit(d.work() / "real" / "page.html", "old page");
    fs::create_symlink("real/page.html", d.work() / "link.html");
    fs::create_symlink("real/made.html", d.work() / "dangling.html");
    ASSERT_EQ(mkfifo((d.work() / "fifo.html").c_str(), 0644), 0);
    int reader = open((d.work() / "fifo.html").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // the page is read only after the runs: room in the pipe for all of it
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 1 << 20), 1 << 20);
    mode_t umask_before = umask(027);
    std::string page;
    for (const char* out : {"new.html", "old.html", "link.html", "dangling.html", "fifo.html"}) {
        Result r = d.view({"--svg", "svg", "-o", out, "a.xpl"});
        EXPECT_EQ(r.status, 0) << out << r.err;
        if (page.empty())
            page = slurp(d.work() / out);
    }
    umask(umask_before);
    std::string piped;
    char buf[4096];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
        piped.append(buf, size_t(n));
    close(reader);
    ASSERT_NE(page.find("</html>"), std::string::npos);
    EXPECT_EQ(piped, page);
    EXPECT_EQ(slurp(d.work() / "old.html"), page);
    EXPECT_EQ(slurp(d.work() / "real" / "page.html"), page);
    EXPECT_EQ(slurp(d.work() / "real" / "made.html"), page);
    EXPECT_TRUE(fs::is_symlink(d.work() / "link.html"));
    EXPECT_TRUE(fs::is_symlink(d.work() / "dangling.html"));
    EXPECT_TRUE(fs::is_fifo(d.work() / "fifo.html"));
    auto mode = [&](const fs::path& p) { return int(fs::status(p).permissions()); };
    EXPECT_EQ(mode(d.work() / "new.html"), 0640);
    EXPECT_EQ(mode(d.work() / "svg" / "a.svg"), 0640);
    EXPECT_EQ(mode(d.work() / "old.html"), 0604);
    EXPECT_EQ(names_in(d.work()),
              (std::set<std::string>{"a.xpl", "dangling.html", "fifo.html", "link.html", "new.html",
                                     "old.html", "real", "svg"}));
    EXPECT_EQ(names_in(d.work() / "real"), (std::set<std::string>{"made.html", "page.html"}));
}

// The file that a traced program's descriptor `fd` is open on, or "".
std::string open_file(pid_t pid, uint64_t fd)
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? "" : p.string();
}

// Whether this machine lets a child be traced (a container's seccomp profile or Yama may
// refuse PTRACE_TRACEME); the traced interrupt tests skip where it does not.
bool tracing_permitted()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1);
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Runs a traced program (started with Options::traced, at its first stop) from system call
// to system call until `at` says it is there: at the entry to a call (`entry`: its number
// and arguments) or at the exit of one (its number and arguments at the entry, its result).
// True with the program stopped there; false if it ended first, and then it has ended.
template <typename At> bool run_to(pid_t pid, At at)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st))  // the stop at its exec
        return false;
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
        return false;
    __ptrace_syscall_info info, entry{};
    int pass = 0;  // a signal the program got, passed on
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0 || waitpid(pid, &st, 0) != pid)
            return false;
        if (!WIFSTOPPED(st))
            return false;  // it ended
        pass = 0;
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(st);
            continue;
        }
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
            return false;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
            entry = info;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY ? at(true, entry, 0)
                                                 : at(false, entry, info.exit.rval))
            return true;
    }
}

// SIGINT or SIGTERM while the page is written removes its temporary file and ends the run as
// the signal does; the old page stays. The program is traced and stopped at each moment that
// the temporary file exists: just made (the signals are blocked then, until its name is kept
// for the handler), at the write of the page's data into it, and at its flush to the disk; it
// is sent the signal there and let go.
TEST(Cli, InterruptWhileWritingLeavesTheOldPage)
{
    if (!tracing_permitted())
        GTEST_SKIP() << "this machine does not let a test trace its child";
    Dir d;
    spit(d.work() / "a.xpl", many_dots(20000));
    auto temporary = [](const std::string& file) {
        return fs::path(file).filename().string().rfind(".p.html.", 0) == 0;
    };
    struct Moment {
        const char* name;
        long call;
        bool at_entry;
    };
    const Moment moments[] = {
        {"made", SYS_openat, false}, {"written", SYS_write, true}, {"flushed", SYS_fsync, true}};
    for (const Moment& m : moments) {
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(m.name) + " " + strsignal(sig));
            spit(d.work() / "p.html", "old page");
            Dir::Options o;
            o.traced = true;
            auto child = d.start_view({"-o", "p.html", "a.xpl"}, o);
            bool there = run_to(
                child.pid(), [&](bool entry, const __ptrace_syscall_info& call, int64_t result) {
                    if (entry != m.at_entry || long(call.entry.nr) != m.call)
                        return false;
                    uint64_t fd = entry ? call.entry.args[0] : uint64_t(result);
                    return (entry || result >= 0) && temporary(open_file(child.pid(), fd));
                });
            ASSERT_TRUE(there) << "the run ended before its temporary file was " << m.name;
            EXPECT_EQ(names_in(d.work()).size(), 3u);  // a.xpl, p.html, the temporary file
            child.signal(sig);
            ASSERT_EQ(ptrace(PTRACE_DETACH, child.pid(), nullptr, 0), 0);
            Result r = child.wait(30);
            EXPECT_EQ(r.status, 128 + sig) << r.err;
            EXPECT_EQ(slurp(d.work() / "p.html"), "old page");
            EXPECT_EQ(names_in(d.work()), (std::set<std::string>{"a.xpl", "p.html"}));
        }
    }
}

// A folder (-o DIR/): index.html and a data directory of data files, each a call of the
// page's script; a later run replaces the index and removes the earlier data directory; an
// interrupt while the data files are written removes them and leaves the old folder.
TEST(Cli, FolderReplacedWholeAndInterrupted)
{
    Dir d;
    for (const char* f : {"a2b_tsg.xpl", "c2d_tsg.xpl", "e2f_tsg.xpl", "g2h_tsg.xpl"})
        spit(d.work() / f, many_dots(60000));  // some 600 KB of data each: a unit each
    auto data_dirs = [&]() {
        std::set<std::string> r;
        for (const std::string& n : names_in(d.work() / "out"))
            if (n.rfind("data-", 0) == 0)
                r.insert(n);
        return r;
    };
    Result r = d.view({"-o", "out/", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::set<std::string> first = data_dirs();
    ASSERT_EQ(first.size(), 1u);
    std::string index = slurp(d.work() / "out" / "index.html");
    EXPECT_NE(index.find("\"folder\":\"" + *first.begin() + "\""), std::string::npos);
    std::set<std::string> files = names_in(d.work() / "out" / *first.begin());
    EXPECT_EQ(files, (std::set<std::string>{"d0.js", "d1.js", "d2.js", "d3.js"}));
    EXPECT_EQ(slurp(d.work() / "out" / *first.begin() / "d0.js").rfind("segscopeView.load(0,[", 0),
              0u);
    EXPECT_EQ(graph_items(index).size(), 0u);  // the index holds no data
    // again: the new data directory named by the new index, the old one gone
    r = d.view({"-o", "out", "."});  // an existing directory is a folder too
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> second = data_dirs();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(*second.begin(), *first.begin());
    index = slurp(d.work() / "out" / "index.html");
    EXPECT_NE(index.find("\"folder\":\"" + *second.begin() + "\""), std::string::npos);
    // interrupted while its data directory is written (traced and stopped as it writes its
    // first data file, or its last): the folder as it was
    if (!tracing_permitted())
        GTEST_SKIP() << "this machine does not let a test trace its child";
    std::string old_data = *second.begin();
    for (const char* file : {"d0.js", "d3.js"}) {
        SCOPED_TRACE(file);
        Dir::Options o;
        o.traced = true;
        auto child = d.start_view({"-o", "out/", "."}, o);
        bool there =
            run_to(child.pid(), [&](bool entry, const __ptrace_syscall_info& call, int64_t) {
                if (!entry || long(call.entry.nr) != SYS_write)
                    return false;
                fs::path p = open_file(child.pid(), call.entry.args[0]);
                return p.filename() == file && p.parent_path().filename() != old_data &&
                       p.parent_path().filename().string().rfind("data-", 0) == 0;
            });
        ASSERT_TRUE(there) << "the run ended before it wrote " << file;
        EXPECT_EQ(data_dirs().size(), 2u);
        EXPECT_EQ(slurp(d.work() / "out" / "index.html"), index);
        child.signal(SIGTERM);
        ASSERT_EQ(ptrace(PTRACE_DETACH, child.pid(), nullptr, 0), 0);
        Result rr = child.wait(30);
        EXPECT_EQ(rr.status, 128 + SIGTERM) << rr.err;
        EXPECT_EQ(slurp(d.work() / "out" / "index.html"), index);
        EXPECT_EQ(data_dirs(), (std::set<std::string>{old_data}));
        EXPECT_EQ(names_in(d.work() / "out" / old_data).size(), 4u);
    }
}

// Beyond the page limit the page becomes the folder OUT/ and OUT.html leads to it; standard
// output always gets the one page; a limit that is no size is a usage error.
TEST(Cli, PageLimit)
{
    Dir d;
    spit(d.work() / "a2b_tsg.xpl", many_dots(2000));
    Result r = d.view({"--page-limit", "1k", "-o", "p.html", "a2b_tsg.xpl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "segscope-view: more than 1000 bytes of data: written as the folder p/ (p.html "
              "leads to its index.html)\n");
    std::string forward = slurp(d.work() / "p.html");
    EXPECT_NE(forward.find("url=p/index.html"), std::string::npos) << forward;
    EXPECT_TRUE(fs::exists(d.work() / "p" / "index.html"));
    EXPECT_EQ(graph_items(forward).size(), 0u);
    r = d.view({"--page-limit", "1k", "-o", "noext", "a2b_tsg.xpl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(d.work() / "noext.d" / "index.html"));
    r = d.view({"--page-limit", "0", "-o", "-", "a2b_tsg.xpl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(graph_items(r.out).at("a2b_tsg.xpl"), "2000");  // the one page, data and all
    r = d.view({"--page-limit", "50M", "-o", "big.html", "a2b_tsg.xpl"});
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(graph_items(slurp(d.work() / "big.html")).at("a2b_tsg.xpl"), "2000");
    for (const char* bad : {"", "x", "5T", "-1", "99999999999999999999"}) {
        r = d.view({"--page-limit", bad, "a2b_tsg.xpl"});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--page-limit needs"), std::string::npos) << bad << r.err;
    }
}

// The demo files of the Debian package xplot-xplot.org (the X11 viewer of the same
// language), where it is installed: every one read without an error and every drawing
// command an item; demo.2 and demo.4 end without "go".
TEST(Cli, DemoFilesOfTheX11Viewer)
{
    const fs::path docs = "/usr/share/doc/xplot-xplot.org";
    if (!fs::exists(docs / "demo.0"))
        GTEST_SKIP() << "xplot-xplot.org is not installed";
    Dir d;
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(docs)) {
        std::string n = e.path().filename().string();
        if (n.rfind("demo.", 0) != 0)
            continue;
        std::string base = n.substr(0, n.size() - (e.path().extension() == ".gz" ? 3 : 0));
        std::string to = (d.work() / (base + ".xpl")).string();
        std::string cmd = "gzip -dcf '" + e.path().string() + "' > '" + to + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        names.push_back(base + ".xpl");
    }
    ASSERT_GE(names.size(), 8u);
    Result r = d.view({"-o", "demo.html", "."});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "demo.2.xpl: not finished (no final \"go\": the run that wrote it ended early)\n"
              "demo.4.xpl: not finished (no final \"go\": the run that wrote it ended early)\n");
    std::string page = slurp(d.work() / "demo.html");
    EXPECT_NE(page.find("data-errors=\"0\""), std::string::npos);
    auto items = graph_items(page);
    for (const std::string& n : names)
        EXPECT_EQ(items[n], std::to_string(commands(slurp(d.work() / n)))) << n;
}

// segscope -G on the sample capture, then segscope-view with the saved report: every graph
// file on the page with as many items as it has drawing commands, grouped by connection.
TEST(Cli, SampleCaptureGraphsAndReport)
{
    Dir d;
    Result s = d.run(SEGSCOPE_BIN, {"-n", "-G", SEGSCOPE_DATA "/sample.pcap"});
    ASSERT_EQ(s.status, 0) << s.err;
    spit(d.root() / "report.txt", s.out);
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(d.work()))
        if (e.path().extension() == ".xpl")
            files.push_back(e.path().filename().string());
    ASSERT_EQ(files.size(), 18u);
    Result r = d.view({"--report", (d.root() / "report.txt").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::string page = slurp(d.work() / "segscope-graphs.html");
    auto items = graph_items(page);
    ASSERT_EQ(items.size(), files.size());
    for (const std::string& f : files)
        EXPECT_EQ(items.at(f), std::to_string(commands(slurp(d.work() / f)))) << f;
    EXPECT_NE(page.find("data-errors=\"0\""), std::string::npos);
    for (const char* row : {"\n[\"a2b\",1,", "\n[\"c2d\",2,", "\n[\"e2f\",3,"})
        EXPECT_NE(page.find(row), std::string::npos) << row;  // each row with its number
    EXPECT_NE(page.find("\"rep\":\"1: 127.0.0.1:59098 - 127.0.0.1:80 (a2b)"), std::string::npos);
    // each connection's graphs in its own data
    EXPECT_LT(page.find("{\"i\":0,\"rep\""), page.find("\"name\":\"a2b_tsg.xpl\""));
    EXPECT_LT(page.find("\"name\":\"b2a_tput.xpl\""), page.find("{\"i\":1,\"rep\""));
}

}  // namespace
