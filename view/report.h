// segscope-view: the connection reports that segscope printed, as saved from its standard
// output, split by connection so that each report stands beside its connection's graphs, and
// read for the facts that the page's table shows of each connection.
#ifndef SEGSCOPE_VIEW_REPORT_H
#define SEGSCOPE_VIEW_REPORT_H

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace view {

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// What the reports (or the connection records, records.h) say of one connection: a number
// they do not give is NaN (kUnknown), a text they do not give is empty. Two-element arrays
// hold the first direction (a->b, the report's left column) then the second. The table of the
// page takes its rows from these.
struct Facts {
    double number = kUnknown;  // the connection's number in the report ("  3:", "connection 3:")
    std::string a, b;          // the endpoints as printed: "10.0.0.1:80", "[2001:db8::1]:443"
    double pkts[2] = {kUnknown, kUnknown};   // total packets
    double bytes[2] = {kUnknown, kUnknown};  // unique bytes sent
    double rexmt[2] = {kUnknown, kUnknown};  // retransmitted data packets
    double ooo[2] = {kUnknown, kUnknown};    // out-of-order packets
    double tput[2] = {kUnknown, kUnknown};   // throughput, bytes per second
    double rtt_samples[2] = {kUnknown, kUnknown};
    double rtt_avg[2] = {kUnknown, kUnknown};  // milliseconds
    double rtt_max[2] = {kUnknown, kUnknown};
    double rtt_min[2] = {kUnknown, kUnknown};
    double duration = kUnknown;    // seconds from the first packet to the last
    int complete = -1;             // 1 complete (SYNs and FINs both ways), 0 not, -1 not said
    int reset = -1;                // 1 reset by either side, 0 not, -1 not said
    double ip_version = kUnknown;  // 4 or 6 (the records say it)
    std::string community_id;      // "1:" and base64 (the records)
    // The losses and limits figures (-L: its section, or each record's "diag" objects).
    std::string verdict[2];                     // "congestion limited", "no data", ...
    double timeouts[2] = {kUnknown, kUnknown};  // segments resent after a timer
    double unneeded[2] = {kUnknown, kUnknown};  // resends that were not needed

    // The facts of `o` that these lack.
    void merge(const Facts& o);
};

struct ReportEntry {
    std::string key;    // the connection's first direction, as in its graph files: "a2b"
    std::string brief;  // the brief report's row, if there was one
    std::string block;  // the long report's lines of the connection, if there were any
    std::string dir;    // the report file's directory (directory_of): its graphs are there
    Facts facts;
};

// Reads brief rows ("  1: host:port - host:port (a2b) ..."), long reports ("connection 1:"
// up to the "====" line) and the losses and limits sections ("connection 1 losses and
// limits:", which name the hosts "a" and "b" whatever their letters: a section belongs to the
// connection of its number), in order of first appearance; other lines are left out. The
// entries' `dir` is for the caller to fill in.
std::vector<ReportEntry> parse_report(std::string_view text);

}  // namespace view

#endif
