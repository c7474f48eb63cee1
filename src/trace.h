// The segment analysis, the selection of connections, and the start-up and summary of a run.
#ifndef SEGSCOPE_TRACE_H
#define SEGSCOPE_TRACE_H

#include "connection.h"
#include "segment.h"

void trace_init();
void trace_done();
// Forgets the counters of the analysis, and that trace_init ran. For tests (run_reset).
void trace_reset();
// The segment analysis of an IPv4 or IPv6 packet (by its version).
tcp_pair* dotrace(const u_char* ip, const u_char* plast);
// The same for a segment that the caller decoded (or found not to be decodable).
tcp_pair* dotrace(const tcp_segment& seg);
void IgnoreConn(int n);
void OnlyConn(int n);

// Run state of the analysis.
inline int tcp_packets_seen = 0;
inline int tcp_packets_traced = 0;

#endif
