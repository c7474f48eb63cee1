// segscope-view: segscope's graph files as one self-contained HTML page, or as SVG files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encode.h"
#include "graph.h"
#include "graph_format.h"
#include "output.h"
#include "page.h"
#include "report.h"
#include "svg.h"

namespace {

const char kUsage[] =
    "usage: segscope-view [-o OUT.html] [--report REPORT.txt]... [FILE.xpl | DIR]...\n"
    "       segscope-view --svg OUTDIR [--dark] [FILE.xpl | DIR]...\n"
    "\n"
    "Turns the graph files that segscope writes (-G, -S, -R, -T) into one HTML page that\n"
    "any browser opens from disk, or into one SVG file per graph.\n"
    "\n"
    "  FILE.xpl       a graph file; DIR: every *.xpl in it; none: the current directory\n"
    "  -o OUT.html    the page to write (default segscope-graphs.html; - for standard output)\n"
    "  --report FILE  segscope's report (its standard output, brief or long), shown beside\n"
    "                 the graphs of each connection\n"
    "  --svg OUTDIR   write OUTDIR/NAME.svg for each graph NAME.xpl instead of the page\n"
    "                 (and the page too if -o is given)\n"
    "  --dark         SVG on a black background, in the colours as named\n"
    "  -h, --help     this text\n"
    "\n"
    "Exit status: 0 when every named file was read, 1 when one could not be read or an\n"
    "output could not be written (the rest is still done), 2 for a usage error.\n";

int usage_error(const std::string& what)
{
    fprintf(stderr, "segscope-view: %s\n%s", what.c_str(), kUsage);
    return 2;
}

// The most one input file may hold: 1 GiB. segscope's graph files hold some 250 to 400 bytes
// per segment (a time-sequence graph of 196,312 data segments, 10^6 items, is 51.5 MB), so
// this is some three million segments of one direction and twenty million items, more than
// one page can usefully show; reading the 51.5 MB file took 94 MB of memory at most, so such
// a file takes about 2 GiB. Without a bound, /dev/zero or a file that grows for ever was read
// until memory ran out.
constexpr size_t kInputLimit = size_t(1) << 30;
const char kTooLarge[] = "larger than 1 GiB, the most one input file may hold";
const char kNoMemory[] = "out of memory while reading it";

// A file to read: named on the command line, or found in a directory.
struct Source {
    std::string path;
    bool scanned = false;
};

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The whole file, at most kInputLimit bytes; false with the reason in `why`. A file found in
// a directory is opened without waiting and read only if it is still a regular file (a FIFO
// put in its place after the scan looked would otherwise hold the run in its open or its
// read). Throws std::bad_alloc when memory runs out.
bool read_file(const Source& src, std::string& out, std::string& why)
{
    Descriptor d{
        open(src.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (src.scanned ? O_NONBLOCK : 0))};
    if (d.fd < 0) {
        why = strerror(errno);
        return false;
    }
    struct stat st;
    bool regular = fstat(d.fd, &st) == 0 && S_ISREG(st.st_mode);
    if (src.scanned && !regular) {
        why = "not a regular file";
        return false;
    }
    if (regular && uint64_t(st.st_size) > kInputLimit) {
        why = kTooLarge;
        return false;
    }
    if (regular && st.st_size > 0)
        out.reserve(size_t(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(d.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why = strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (size_t(n) > kInputLimit - out.size()) {  // a device, a FIFO, a file still growing
            out = std::string();
            why = kTooLarge;
            return false;
        }
        out.append(buf, size_t(n));
    }
}

struct Input {
    std::vector<Source> files;  // graph files to read, in order
    std::vector<view::Problem> problems;
};

// A name of a graph file: something before the extension ".xpl".
bool is_graph_file_name(const std::string& n)
{
    size_t ext = strlen(graph_file_extension);
    return n.size() > ext && n.compare(n.size() - ext, ext, graph_file_extension) == 0;
}

// What a file is, when it is not a regular one.
const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "of an unknown type";
}

// The *.xpl files of a directory, by name: regular files, and symbolic links to regular
// files. Other entries of such a name (FIFOs, sockets, devices, directories) are left out
// with a message and never opened; an entry that cannot be looked at (a link to nothing) is
// a file not read. False when the directory itself cannot be read.
bool list_dir(const std::string& dir, Input& in, std::string& why)
{
    DIR* d = opendir(dir.c_str());
    if (!d) {
        why = strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (is_graph_file_name(n))
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    size_t files = in.files.size(), problems = in.problems.size();
    for (auto& n : names) {
        std::string p = dir == "." ? n : (dir.back() == '/' ? dir + n : dir + "/" + n);
        struct stat st;
        if (stat(p.c_str(), &st) != 0)
            in.problems.push_back({p, strerror(errno)});
        else if (S_ISREG(st.st_mode))
            in.files.push_back({p, true});
        else
            fprintf(stderr, "segscope-view: %s is %s, not a regular file: left out\n", p.c_str(),
                    kind_of(st.st_mode));
    }
    if (in.files.size() == files && in.problems.size() == problems)
        fprintf(stderr, "segscope-view: no graph files (*.xpl) in %s\n", dir.c_str());
    return true;
}

void report_errors(const view::Graph& g)
{
    for (const view::Error& e : g.errors)
        fprintf(stderr, "%s:%zu: %s\n", g.file.c_str(), e.line, e.what.c_str());
    if (g.errors_unlisted != 0)
        fprintf(stderr, "%s: and %zu more lines not read\n", g.file.c_str(), g.errors_unlisted);
    if (g.header && !g.finished)
        fprintf(stderr, "%s: not finished (no final \"go\": the run that wrote it ended early)\n",
                g.file.c_str());
}

// OUTDIR/NAME.svg for NAME.xpl, unique among the names given out so far.
std::string svg_name(const std::string& outdir, const std::string& file,
                     std::set<std::string>& used)
{
    std::string base = file.substr(file.rfind('/') + 1);
    if (is_graph_file_name(base))
        base.resize(base.size() - strlen(graph_file_extension));
    if (base.empty() || base == "." || base == "..")
        base = "graph";
    std::string name = base;
    for (int i = 2; used.count(name); ++i)
        name = base + "-" + std::to_string(i);
    used.insert(name);
    return outdir + "/" + name + ".svg";
}

// An output that memory could not hold.
void no_memory_for(const std::string& path)
{
    fprintf(stderr, "segscope-view: cannot write %s: out of memory\n", path.c_str());
}

// What the command line asks for.
struct Options {
    std::string out_path;  // the page ("" until defaulted)
    std::string svg_dir;   // the SVGs' directory, if any
    bool dark = false;
    bool page = true;  // the page is written: no --svg, or -o too
    std::vector<std::string> report_paths, args;
};

// The options; a usage error or -h ends the run with the status in `exit`.
bool parse_args(int argc, char* argv[], Options& o, int& exit)
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-h" || a == "--help")) {
            fputs(kUsage, stdout);
            exit = 0;
            return false;
        } else if (options && (a == "-o" || a == "--report" || a == "--svg")) {
            if (i + 1 >= argc) {
                exit = usage_error(a + " needs an argument");
                return false;
            }
            std::string v = argv[++i];
            if (v.empty()) {
                exit = usage_error(a + " needs a non-empty argument");
                return false;
            }
            if (a == "-o")
                o.out_path = v;
            else if (a == "--svg")
                o.svg_dir = v;
            else
                o.report_paths.push_back(v);
        } else if (options && a == "--dark") {
            o.dark = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            exit = usage_error("unknown option " + a);
            return false;
        } else {
            o.args.push_back(a);
        }
    }
    if (o.args.empty())
        o.args.push_back(".");
    o.page = o.svg_dir.empty() || !o.out_path.empty();
    if (o.out_path.empty())
        o.out_path = "segscope-graphs.html";
    return true;
}

// The graph files the arguments name: files as they are, directories by their *.xpl files.
Input gather_inputs(const std::vector<std::string>& args)
{
    Input in;
    for (const std::string& a : args) {
        struct stat st;
        if (stat(a.c_str(), &st) != 0) {
            in.problems.push_back({a, strerror(errno)});
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            std::string why;
            if (!list_dir(a, in, why))
                in.problems.push_back({a, why});
        } else {
            in.files.push_back({a, false});
        }
    }
    return in;
}

// Every graph file read, its errors on standard error. A file that memory cannot hold, with
// what is read from it, is a file not read; the others are still shown.
std::vector<view::Graph> read_graphs(Input& in)
{
    std::vector<view::Graph> graphs;
    for (const Source& f : in.files) {
        std::string why;
        try {
            std::string data;
            if (!read_file(f, data, why)) {
                in.problems.push_back({f.path, why});
                continue;
            }
            graphs.push_back(view::parse_graph(f.path, data));
        } catch (const std::bad_alloc&) {
            in.problems.push_back({f.path, kNoMemory});
            continue;
        }
        report_errors(graphs.back());
    }
    return graphs;
}

// The connections of every report, in order of first appearance; a connection that several
// reports of one directory name is one entry (the first brief row, every long block).
std::vector<view::ReportEntry> read_reports(const std::vector<std::string>& paths, Input& in)
{
    std::vector<view::ReportEntry> reports;
    std::map<std::pair<std::string, std::string>, size_t> report_of;  // (dir, key) -> position
    for (const std::string& r : paths) {
        std::vector<view::ReportEntry> entries;
        std::string why;
        try {
            std::string data;
            if (!read_file({r, false}, data, why)) {
                in.problems.push_back({r, why});
                continue;
            }
            entries = view::parse_report(data);
        } catch (const std::bad_alloc&) {
            in.problems.push_back({r, kNoMemory});
            continue;
        }
        for (auto& e : entries) {
            e.dir = view::directory_of(r);
            auto [it, fresh] = report_of.emplace(std::make_pair(e.dir, e.key), reports.size());
            if (fresh) {
                reports.push_back(std::move(e));
            } else {
                view::ReportEntry& same = reports[it->second];
                if (same.brief.empty())
                    same.brief = e.brief;
                same.block += e.block;
            }
        }
    }
    return reports;
}

// OUTDIR/NAME.svg for each graph; false when one could not be written. The page, when it is
// written too, prepares the graphs itself: each SVG is then drawn from a copy.
bool write_svgs(const Options& o, std::vector<view::Graph>& graphs)
{
    if (mkdir(o.svg_dir.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "segscope-view: cannot make %s: %s\n", o.svg_dir.c_str(), strerror(errno));
        return false;
    }
    bool ok = true;
    std::set<std::string> used;
    for (view::Graph& g : graphs) {
        std::string name = svg_name(o.svg_dir, g.file, used), svg;
        try {
            view::Graph copy;
            view::SvgOptions so;
            so.dark = o.dark;
            svg = view::write_svg(o.page ? (copy = g) : g, so);
        } catch (const std::bad_alloc&) {
            no_memory_for(name);
            ok = false;
            continue;
        }
        if (!view::write_output(name, svg))
            ok = false;
    }
    return ok;
}

bool write_page(const Options& o, std::vector<view::Graph>& graphs,
                const std::vector<view::ReportEntry>& reports, const Input& in)
{
    std::string page;
    try {
        page = view::write_page(graphs, reports, in.problems);
    } catch (const std::bad_alloc&) {
        no_memory_for(o.out_path);
        return false;
    }
    return view::write_output(o.out_path, page);
}

int run(int argc, char* argv[])
{
    view::outputs_init();
    Options o;
    int exit = 0;
    if (!parse_args(argc, argv, o, exit))
        return exit;
    Input in = gather_inputs(o.args);
    std::vector<view::Graph> graphs = read_graphs(in);
    std::vector<view::ReportEntry> reports = read_reports(o.report_paths, in);

    int status = 0;
    for (const view::Problem& p : in.problems) {
        fprintf(stderr, "segscope-view: cannot read %s: %s\n", p.file.c_str(), p.what.c_str());
        status = 1;
    }
    if (!o.svg_dir.empty() && !write_svgs(o, graphs))
        status = 1;
    if (o.page && !write_page(o, graphs, reports, in))
        status = 1;
    return status;
}

}  // namespace

int main(int argc, char* argv[])
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fputs("segscope-view: out of memory\n", stderr);
        return 1;
    }
}
