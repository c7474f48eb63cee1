// Connection reports: the long two-column report and the one-line brief report.
#ifndef SEGSCOPE_OUTPUT_H
#define SEGSCOPE_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "connection.h"

void PrintTrace(tcp_pair* ptp);
void PrintBrief(tcp_pair* ptp);
bool ConnComplete(const tcp_pair* ptp);
bool ConnReset(const tcp_pair* ptp);
// Forgets the brief report's width, found at its first line. For tests (run_reset).
void brief_reset();
// The length of the brief report's endpoint text of a connection.
size_t EndpointTextLen(const tcp_pair* ptp);
double SampleStdev(double sum, double sum2, uint32_t n);

// "%8.<decimals>f" of a finite value at buf (of n bytes), as snprintf writes it, without a
// formatted write: the long report has some thirty such cells a connection.
void FormatFixed(char* buf, size_t n, int decimals, double v);

// What a figure of the connection records is.
enum class figure_kind : uint8_t {
    count,  // an unsigned 32-bit integer, with the report's meaning (counters wrap at 2^32)
    flag,   // 0 or 1: no or yes
    ms,     // milliseconds (from microseconds); not a number when it has no value
    rate,   // bytes per second; not a number when the connection lasted no time
};
// A figure of one direction: a row of the long report, or one of the two values of a row that
// shows two ("SYN/FIN pkts sent", "req 1323 ws/ts").
struct report_figure {
    const char* name;  // stable snake_case name, the figure's key in the records
    figure_kind kind;
    const char* label;  // the label and unit of the report row it mirrors
    const char* unit;
};
using figure_callback = void (*)(void* ctx, const report_figure& f, double value);
// Calls back with every figure of the direction, in the order of the long report's rows,
// whatever the settings say of which rows are printed. A figure's value is that of its report
// cell before the cell's format, except that times keep their microseconds and an average of
// times is the sum over the count (the report divides by the count + 0.0001).
void ReportFigures(const tcb* t, figure_callback each, void* ctx);

#endif
