// segscope-view: the HTML page of a set of graphs, one self-contained file.
#ifndef SEGSCOPE_VIEW_PAGE_H
#define SEGSCOPE_VIEW_PAGE_H

#include <string>
#include <string_view>
#include <vector>

#include "graph.h"
#include "report.h"

namespace view {

// A file named on the command line (or found in a directory) that could not be read.
struct Problem {
    std::string file;
    std::string what;
};

// Graphs in the order of the page: connections by their host letters, each direction's time
// sequence, RTT and throughput graphs together; other files after them by name.
void order_graphs(std::vector<Graph>& graphs);

// The page. Graphs are changed in place (unwrapped axes).
std::string write_page(std::vector<Graph>& graphs, const std::vector<ReportEntry>& reports,
                       const std::vector<Problem>& problems);

// The slots of the page's template ("{{name}}"), in order, and those the writer fills in.
std::vector<std::string_view> page_template_slots();
std::vector<std::string_view> page_writer_slots();

}  // namespace view

#endif
