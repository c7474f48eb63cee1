// segscope-view: segscope's graph files as one self-contained HTML page (or a folder of one
// page and its data files, beyond a size), or as SVG files. The graph files are read, drawn
// and written one at a time (by a few workers, in a bounded window), never all held.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "encode.h"
#include "graph.h"
#include "graph_format.h"
#include "output.h"
#include "page.h"
#include "records.h"
#include "report.h"
#include "svg.h"

namespace {

const char kUsage[] =
    "usage: segscope-view [-o OUT.html | -o DIR/] [--page-limit SIZE] [--report REPORT.txt]...\n"
    "                     [--records RECORDS.jsonl]... [FILE.xpl | DIR]...\n"
    "       segscope-view --svg OUTDIR [--dark] [FILE.xpl | DIR]...\n"
    "\n"
    "Turns the graph files that segscope writes (-G, -S, -R, -T) into one HTML page that\n"
    "any browser opens from disk, or into one SVG file per graph.\n"
    "\n"
    "  FILE.xpl       a graph file; DIR: every *.xpl in it; none: the current directory\n"
    "  -o OUT.html    the page to write (default segscope-graphs.html; - for standard output);\n"
    "                 beyond the page limit, the folder OUT/ and OUT.html leading to it\n"
    "  -o DIR/        the page as a folder: DIR/index.html and its data files\n"
    "  --page-limit SIZE  the most data one page file holds (default 50M; k, M, G: 10^3,\n"
    "                 10^6, 10^9 bytes; 0: always a folder)\n"
    "  --report FILE  segscope's report (its standard output, brief or long, with -L's\n"
    "                 sections): the table's columns, and the report beside the graphs\n"
    "  --records FILE segscope's connection records (-J: JSON Lines, or CSV): the table's\n"
    "                 columns, exact, before a report's\n"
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
    uint64_t size = 0;  // of a regular file, as it was looked at; 0 for any other file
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
    std::vector<view::Problem> lines;  // lines of records files left out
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
            in.files.push_back({p, true, uint64_t(st.st_size)});
        else
            fprintf(stderr, "segscope-view: %s is %s, not a regular file: left out\n", p.c_str(),
                    kind_of(st.st_mode));
    }
    if (in.files.size() == files && in.problems.size() == problems)
        fprintf(stderr, "segscope-view: no graph files (*.xpl) in %s\n", dir.c_str());
    return true;
}

// The messages of a graph's lines not read, for standard error.
std::string error_lines(const view::Graph& g)
{
    std::string r;
    char b[64];
    for (const view::Error& e : g.errors) {
        snprintf(b, sizeof b, ":%zu: ", e.line);
        r += g.file + b + e.what + "\n";
    }
    if (g.errors_unlisted != 0) {
        snprintf(b, sizeof b, ": and %zu more lines not read\n", g.errors_unlisted);
        r += g.file + b;
    }
    if (g.header && !g.finished)
        r += g.file + ": not finished (no final \"go\": the run that wrote it ended early)\n";
    return r;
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
    size_t page_limit = view::kPageLimit;
    std::vector<std::string> report_paths, records_paths, args;
};

// A size: digits, then k, M or G for 10^3, 10^6 or 10^9 (or nothing); false for any other text.
bool size_of(const std::string& t, size_t& v)
{
    size_t i = 0;
    uint64_t n = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (n > (UINT64_MAX - 9) / 10)
            return false;
        n = n * 10 + uint64_t(t[i++] - '0');
    }
    if (i == 0 || i + 1 < t.size())
        return false;
    uint64_t mul = 1;
    if (i < t.size()) {
        char c = t[i];
        mul = c == 'k' || c == 'K' ? 1000 : c == 'M' ? 1000000 : c == 'G' ? 1000000000 : 0;
        if (mul == 0 || n > UINT64_MAX / mul)
            return false;
    }
    v = size_t(std::min<uint64_t>(n * mul, SIZE_MAX));
    return true;
}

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
        } else if (options && (a == "-o" || a == "--report" || a == "--records" || a == "--svg" ||
                               a == "--page-limit")) {
            if (i + 1 >= argc) {
                exit = usage_error(a + " needs an argument");
                return false;
            }
            std::string v = argv[++i];
            if (v.empty()) {
                exit = usage_error(a + " needs a non-empty argument");
                return false;
            }
            if (a == "--page-limit" && !size_of(v, o.page_limit)) {
                exit = usage_error("--page-limit needs a size (digits, then k, M or G)");
                return false;
            }
            if (a == "-o")
                o.out_path = v;
            else if (a == "--svg")
                o.svg_dir = v;
            else if (a == "--report")
                o.report_paths.push_back(v);
            else if (a == "--records")
                o.records_paths.push_back(v);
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
            in.files.push_back({a, false, S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0});
        }
    }
    return in;
}

// The records of one file, its lines left out named on standard error (as a graph file's
// are) and kept for the page.
std::vector<view::ReportEntry> read_records(const std::string& path, Input& in)
{
    view::RecordsRead rd;
    try {
        std::string data, why;
        if (!read_file({path, false}, data, why)) {
            in.problems.push_back({path, why});
            return {};
        }
        rd = view::parse_records(data, view::records_are_csv(path, data));
    } catch (const std::bad_alloc&) {
        in.problems.push_back({path, kNoMemory});
        return {};
    }
    for (const view::Error& e : rd.errors) {
        fprintf(stderr, "%s:%zu: %s\n", path.c_str(), e.line, e.what.c_str());
        in.lines.push_back({path, e.what, e.line, true});
    }
    if (rd.errors_unlisted != 0) {
        std::string more = "and " + std::to_string(rd.errors_unlisted) + " more lines not read";
        fprintf(stderr, "%s: %s\n", path.c_str(), more.c_str());
        in.lines.push_back({path, more, 0, true});
    }
    return std::move(rd.entries);
}

// The connections of every records file, then of every report, in order of first
// appearance; a connection that several of one directory name is one entry: its figures
// from the records first, then from the reports in their order (each fills in only what
// the ones before it lack), its report texts those of every report (the first brief row,
// every long block and losses and limits section).
std::vector<view::ReportEntry> read_reports(const Options& o, Input& in)
{
    std::vector<view::ReportEntry> reports;
    std::map<std::pair<std::string, std::string>, size_t> report_of;  // (dir, key) -> position
    auto add = [&](std::vector<view::ReportEntry>& entries, const std::string& path) {
        for (auto& e : entries) {
            e.dir = view::directory_of(path);
            auto [it, fresh] = report_of.emplace(std::make_pair(e.dir, e.key), reports.size());
            if (fresh) {
                reports.push_back(std::move(e));
            } else {
                view::ReportEntry& same = reports[it->second];
                if (same.brief.empty())
                    same.brief = e.brief;
                same.block += e.block;
                same.facts.merge(e.facts);
            }
        }
    };
    for (const std::string& r : o.records_paths) {
        std::vector<view::ReportEntry> entries = read_records(r, in);
        add(entries, r);
    }
    for (const std::string& r : o.report_paths) {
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
        add(entries, r);
    }
    return reports;
}

// Runs make(i) for i from 0 to n - 1 on a few threads and hands the results over in order.
// A job starts only within `ahead` jobs of the one handed over last, and only while the
// weights (the input bytes) of the jobs started and not yet handed over stay within `budget`,
// or when no other job is: memory holds a bounded window of files, never all of them.
// Without threads (none could be started) each job runs when its result is asked for.
template <class R> class OrderedWork {
public:
    OrderedWork(size_t n, std::function<R(size_t)> make, std::function<uint64_t(size_t)> weight)
        : n_(n), make_(std::move(make)), weight_(std::move(weight)), done_(n)
    {
        size_t threads =
            std::min<size_t>({8, n, std::max(1u, std::thread::hardware_concurrency())});
        view::EndSignalsBlocked blocked;  // from their start (view/output.h)
        for (size_t t = 0; t < threads && n > 1; ++t) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::exception&) {  // no thread to be had (a memory limit)
                break;
            }
        }
    }
    ~OrderedWork()
    {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        more_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // The result of the next job in order.
    R next()
    {
        size_t i = taken_++;
        if (threads_.empty())
            return make_(i);
        std::unique_lock<std::mutex> l(m_);
        ready_.wait(l, [&] { return done_[i].has_value(); });
        R r = std::move(*done_[i]);
        done_[i].reset();
        load_ -= weight_(i);
        --running_;
        handed_ = i + 1;
        // a worker that waits can start one more job now (the others go on as they finish)
        more_.notify_one();
        return r;
    }

private:
    static constexpr size_t kAhead = 64;
    static constexpr uint64_t kBudget = 64u << 20;

    void work()
    {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            more_.wait(l, [&] {
                return stop_ || (started_ < n_ && started_ < handed_ + kAhead &&
                                 (running_ == 0 || load_ + weight_(started_) <= kBudget));
            });
            if (stop_)
                return;
            size_t i = started_++;
            load_ += weight_(i);
            ++running_;
            l.unlock();
            R r = make_(i);
            l.lock();
            done_[i] = std::move(r);
            if (i == handed_)  // the one the caller waits for
                ready_.notify_one();
        }
    }

    size_t n_;
    std::function<R(size_t)> make_;
    std::function<uint64_t(size_t)> weight_;
    std::vector<std::optional<R>> done_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable more_, ready_;
    size_t started_ = 0, handed_ = 0, taken_ = 0, running_ = 0;
    uint64_t load_ = 0;
    bool stop_ = false;
};

// What was made of one graph file.
struct Made {
    bool read = false;  // else a file not read, for `why`
    std::string why;
    std::string messages;  // its lines not read, for standard error
    std::string svg;
    bool svg_no_memory = false;
    view::PageGraph page;
};

// Reads one graph file and makes its SVG and its part of the page, as asked.
Made make_graph(const Source& f, bool svg, bool page, bool dark)
{
    Made m;
    view::Graph g;
    try {
        std::string data;
        if (!read_file(f, data, m.why))
            return m;
        g = view::parse_graph(f.path, data);
        m.messages = error_lines(g);
    } catch (const std::bad_alloc&) {
        // also on a worker thread, where nothing above would catch it
        m.why = kNoMemory;
        return m;
    }
    m.read = true;
    if (svg) {
        try {
            view::Graph copy;
            view::SvgOptions so;
            so.dark = dark;
            m.svg = view::write_svg(page ? (copy = g) : g, so);
        } catch (const std::bad_alloc&) {
            m.svg_no_memory = true;
        }
    }
    if (page) {
        try {
            m.page = view::page_graph(g);
        } catch (const std::bad_alloc&) {
            m.read = false;
            m.why = kNoMemory;
        }
    }
    return m;
}

// Where the page goes: one file, a folder asked for, or one file up to the limit and a folder
// beyond it.
struct PageTarget {
    bool folder = false;  // a folder from the start
    size_t limit = SIZE_MAX;
    std::string dir;  // the folder's directory, if it may become one
};

// The folder that stands in for OUT.html beyond the limit: OUT/ (OUT.d/ for a name without
// the extension .html or .htm).
std::string folder_for(const std::string& page)
{
    for (const char* ext : {".html", ".htm"}) {
        size_t n = strlen(ext);
        if (page.size() > n && page.compare(page.size() - n, n, ext) == 0 &&
            page[page.size() - n - 1] != '/')
            return page.substr(0, page.size() - n);
    }
    return page + ".d";
}

PageTarget page_target(const Options& o)
{
    PageTarget t;
    struct stat st;
    bool exists = stat(o.out_path.c_str(), &st) == 0;
    if (o.out_path == "-" || (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
        return t;  // standard output, a device or a FIFO: one page
    if (o.out_path.back() == '/' || (exists && S_ISDIR(st.st_mode))) {
        t.folder = true;
        t.dir = o.out_path;
        return t;
    }
    t.limit = o.page_limit;
    t.dir = folder_for(o.out_path);
    return t;
}

// Every graph file read once, in the page's order (or as named, for the SVGs alone): its
// errors on standard error, its SVG written, its part of the page handed to the writer with
// the rest of its connection. False when an output could not be written.
bool write_outputs(const Options& o, Input& in, const std::vector<view::ReportEntry>& reports)
{
    std::vector<std::string> names;
    for (const Source& f : in.files)
        names.push_back(f.path);
    std::vector<view::PageGroup> groups;
    std::vector<size_t> order;  // indices into in.files, in the order they are read
    if (o.page) {
        groups = view::plan_page(names, reports);
        for (const view::PageGroup& gr : groups)
            order.insert(order.end(), gr.files.begin(), gr.files.end());
    } else {
        for (size_t i = 0; i < in.files.size(); ++i)
            order.push_back(i);
    }
    bool ok = true;
    bool svg = !o.svg_dir.empty();
    std::vector<std::string> svg_names(in.files.size());
    if (svg) {
        if (mkdir(o.svg_dir.c_str(), 0777) != 0 && errno != EEXIST) {
            fprintf(stderr, "segscope-view: cannot make %s: %s\n", o.svg_dir.c_str(),
                    strerror(errno));
            ok = false;
            svg = false;
        }
        std::set<std::string> used;  // named in the order of the inputs, as they always were
        for (size_t i = 0; i < in.files.size(); ++i)
            svg_names[i] = svg_name(o.svg_dir, in.files[i].path, used);
    }

    PageTarget target = page_target(o);
    view::FolderOutput folder(target.dir);
    std::optional<view::PageWriter> writer;
    if (o.page)
        writer.emplace(groups, &folder, target.limit, target.folder);
    bool page_ok = true;

    OrderedWork<Made> work(
        order.size(), [&](size_t k) { return make_graph(in.files[order[k]], svg, o.page, o.dark); },
        [&](size_t k) {
            const Source& f = in.files[order[k]];
            return f.size ? f.size : uint64_t(1) << 40;  // a device or FIFO: alone
        });
    auto take = [&](size_t file, std::vector<view::PageGraph>* to) {
        Made m = work.next();
        fputs(m.messages.c_str(), stderr);
        if (!m.read) {
            fprintf(stderr, "segscope-view: cannot read %s: %s\n", in.files[file].path.c_str(),
                    m.why.c_str());
            in.problems.push_back({in.files[file].path, m.why});
            return;
        }
        if (svg && m.svg_no_memory) {
            no_memory_for(svg_names[file]);
            ok = false;
        } else if (svg && !view::write_output(svg_names[file], m.svg)) {
            ok = false;
        }
        if (to)
            to->push_back(std::move(m.page));
    };
    if (!o.page) {
        for (size_t i : order)
            take(i, nullptr);
        return ok;
    }
    for (const view::PageGroup& gr : groups) {
        std::vector<view::PageGraph> graphs;
        for (size_t i : gr.files)
            take(i, &graphs);
        if (page_ok && !writer->add(std::move(graphs)))
            page_ok = false;
    }
    std::string page;
    try {
        std::vector<view::Problem> notes = in.problems;
        notes.insert(notes.end(), in.lines.begin(), in.lines.end());
        if (page_ok && !writer->finish(notes, page))
            page_ok = false;
    } catch (const std::bad_alloc&) {
        no_memory_for(o.out_path);
        return false;
    }
    if (!page_ok)
        return false;
    if (!writer->folder())
        return view::write_output(o.out_path, page) && ok;
    if (!folder.finish(page))
        return false;
    if (!target.folder) {
        // beyond the limit: the page named leads to the folder's index
        std::string dir = target.dir.substr(target.dir.rfind('/') + 1);
        fprintf(stderr,
                "segscope-view: more than %zu bytes of data: written as the folder %s/ "
                "(%s leads to its index.html)\n",
                target.limit, target.dir.c_str(), o.out_path.c_str());
        if (!view::write_output(o.out_path, view::forward_page(dir + "/index.html")))
            return false;
    }
    return ok;
}

int run(int argc, char* argv[])
{
    view::outputs_init();
    Options o;
    int exit = 0;
    if (!parse_args(argc, argv, o, exit))
        return exit;
    Input in = gather_inputs(o.args);
    for (const view::Problem& p : in.problems)
        fprintf(stderr, "segscope-view: cannot read %s: %s\n", p.file.c_str(), p.what.c_str());
    size_t before = in.problems.size();
    std::vector<view::ReportEntry> reports = read_reports(o, in);
    for (size_t i = before; i < in.problems.size(); ++i)
        fprintf(stderr, "segscope-view: cannot read %s: %s\n", in.problems[i].file.c_str(),
                in.problems[i].what.c_str());
    bool written = write_outputs(o, in, reports);
    return in.problems.empty() && written ? 0 : 1;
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
