// segscope-view: the HTML page of a set of graphs. It opens on a table of the connections; a
// connection's graphs are drawn from its data when it is opened. Up to a size the page is one
// self-contained file with the data of every connection inside it; beyond it, a folder:
// index.html and data files that the page loads as it needs them.
#ifndef SEGSCOPE_VIEW_PAGE_H
#define SEGSCOPE_VIEW_PAGE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "graph.h"
#include "report.h"

namespace view {

// A file named on the command line (or found in a directory) that could not be read, or a
// line of a records file that was left out (`line`: its number; "and N more" lines counted
// have none).
struct Problem {
    std::string file;
    std::string what;
    size_t line = 0;
    bool in_file = false;  // a line's problem, not the file's
};

// The most data one page file holds, in bytes: a page of more is written as a folder. A
// browser opens a page of this size in about a second.
constexpr size_t kPageLimit = 50000000;
// The data of connections is joined into units of about this many bytes: one data element
// of the page, or one data file of a folder (a connection is never split, so a unit holds
// more when one connection does).
constexpr size_t kUnitBytes = 1 << 20;

// One graph file as the page holds it, made from the graph as read (by page_graph, in a
// worker, one file at a time): its description, texts, lines not read and item stream as
// one JSON object of its connection's data, and what the table says of it.
struct PageGraph {
    std::string file;  // as named on the command line or found in a directory
    std::string json;
    std::string title;
    size_t drawn = 0;   // items other than invisible points
    size_t errors = 0;  // lines not read
    bool finished = true;
    double span = 0;  // of a time sequence graph: the range of its sequence numbers but the
                      // window edge's, the data its direction carried
};

// The graph's unwrapped axes replace its values in place.
PageGraph page_graph(Graph& g);

// One connection of the page (or a file that is a group of its own), in the page's order:
// connections by directory and host letters, then other files by name. Its files are
// indices into the names it was planned from, in the order of the graph kinds, the first
// direction's first.
struct PageGroup {
    std::string key;  // a connection's key ("a2b"), or a file's name
    std::string dir;  // the directory of its files (directory_of)
    bool connection = false;
    std::vector<size_t> files;
    const ReportEntry* report = nullptr;
    std::string label;  // as the page names it: the key, with its directory when there are several
};

// The groups of graph files of these names, and where each report goes: with its
// connection's graphs in the report's directory, else with the one connection of its key
// elsewhere; else it stands alone.
std::vector<PageGroup> plan_page(const std::vector<std::string>& files,
                                 const std::vector<ReportEntry>& reports);

// Where the data of a page goes once it is a folder.
class DataSink {
public:
    virtual ~DataSink() = default;
    // Called once, when the page becomes a folder; `name` is set to the data directory's
    // name, relative to index.html. False when it could not be made.
    virtual bool open(std::string& name) = 0;
    // Unit `unit` as the text of its data file. False when it could not be written.
    virtual bool write(size_t unit, std::string_view text) = 0;
};

// Writes a page from each group's graphs, given group by group in the plan's order. The data
// stays in memory up to `limit` bytes, for one page; beyond it (or from the start when
// `folder` is set) each unit goes to `sink` as soon as it is complete, and the page is the
// folder's index.
class PageWriter {
public:
    PageWriter(std::vector<PageGroup> groups, DataSink* sink, size_t limit, bool folder);
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // The graphs of the next group, in the order of its files. False when the sink failed.
    bool add(std::vector<PageGraph> graphs);
    // The page, or the folder's index.html, once every group has been added. False when the
    // sink failed.
    bool finish(const std::vector<Problem>& problems, std::string& page);
    bool folder() const;

    // The names of the template's slots, for the test that holds the template to them.
    static const std::vector<std::string_view>& slots();

private:
    struct State;
    State* s_;
};

// For the tests and the fuzz target: the page of graphs already read, and the data units of a
// folder (the text of each data file) when it became one. The graphs are put in the page's
// order and their unwrapped axes replace their values.
struct PageText {
    std::string page;
    std::string folder;  // the data directory's name, or empty for one page
    std::vector<std::string> units;
};
PageText write_page(std::vector<Graph>& graphs, const std::vector<ReportEntry>& reports,
                    const std::vector<Problem>& problems, size_t limit = kPageLimit,
                    bool folder = false);

// A small page that leads to a folder's index (`to`, relative to it).
std::string forward_page(const std::string& to);

// The names of the slots of the template page.html, in order.
std::vector<std::string_view> page_template_slots();

}  // namespace view

#endif
