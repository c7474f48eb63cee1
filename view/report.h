// segscope-view: the connection reports that segscope printed, as saved from its standard
// output, split by connection so that each report stands beside its connection's graphs.
#ifndef SEGSCOPE_VIEW_REPORT_H
#define SEGSCOPE_VIEW_REPORT_H

#include <string>
#include <string_view>
#include <vector>

namespace view {

struct ReportEntry {
    std::string key;    // the connection's first direction, as in its graph files: "a2b"
    std::string brief;  // the brief report's row, if there was one
    std::string block;  // the long report's lines of the connection, if there were any
    std::string dir;    // the report file's directory (directory_of): its graphs are there
};

// Reads brief rows ("  1: host:port - host:port (a2b) ...") and long reports ("connection 1:"
// up to the "====" line), in order of first appearance; other lines are left out. The
// entries' `dir` is for the caller to fill in.
std::vector<ReportEntry> parse_report(std::string_view text);

}  // namespace view

#endif
