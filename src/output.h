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

#endif
