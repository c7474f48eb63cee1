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
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xpl") == 0)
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
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".xpl") == 0)
        base.resize(base.size() - 4);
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

int run(int argc, char* argv[])
{
    view::outputs_init();
    std::string out_path;
    std::string svg_dir;
    bool dark = false;
    std::vector<std::string> report_paths, args;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-h" || a == "--help")) {
            fputs(kUsage, stdout);
            return 0;
        } else if (options && (a == "-o" || a == "--report" || a == "--svg")) {
            if (i + 1 >= argc)
                return usage_error(a + " needs an argument");
            std::string v = argv[++i];
            if (v.empty())
                return usage_error(a + " needs a non-empty argument");
            if (a == "-o")
                out_path = v;
            else if (a == "--svg")
                svg_dir = v;
            else
                report_paths.push_back(v);
        } else if (options && a == "--dark") {
            dark = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if (args.empty())
        args.push_back(".");
    bool write_page = svg_dir.empty() || !out_path.empty();
    if (out_path.empty())
        out_path = "segscope-graphs.html";

    int status = 0;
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

    std::vector<view::Graph> graphs;
    // A file that memory cannot hold, with what is read from it, is a file not read; the
    // others are still shown.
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

    std::vector<view::ReportEntry> reports;
    std::map<std::pair<std::string, std::string>, size_t> report_of;  // (dir, key) -> position
    for (const std::string& r : report_paths) {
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

    for (const view::Problem& p : in.problems) {
        fprintf(stderr, "segscope-view: cannot read %s: %s\n", p.file.c_str(), p.what.c_str());
        status = 1;
    }

    if (!svg_dir.empty()) {
        if (mkdir(svg_dir.c_str(), 0777) != 0 && errno != EEXIST) {
            fprintf(stderr, "segscope-view: cannot make %s: %s\n", svg_dir.c_str(),
                    strerror(errno));
            status = 1;
        } else {
            std::set<std::string> used;
            for (view::Graph& g : graphs) {
                std::string name = svg_name(svg_dir, g.file, used), svg;
                try {
                    view::Graph copy;  // the page, if written too, prepares its own
                    view::SvgOptions o;
                    o.dark = dark;
                    svg = view::write_svg(write_page ? (copy = g) : g, o);
                } catch (const std::bad_alloc&) {
                    no_memory_for(name);
                    status = 1;
                    continue;
                }
                if (!view::write_output(name, svg))
                    status = 1;
            }
        }
    }
    if (write_page) {
        std::string page;
        try {
            page = view::write_page(graphs, reports, in.problems);
        } catch (const std::bad_alloc&) {
            no_memory_for(out_path);
            return 1;
        }
        if (!view::write_output(out_path, page))
            status = 1;
    }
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
