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
// The steps of the segment analysis whose results only some outputs read. The rest of the
// analysis (the connection, the packet and flag counts, the options' messages and ctrunc, the
// graphs' own steps) runs for every traced packet.
enum analysis_step : unsigned {
    STEP_SENDER = 1u << 0,   // the sender's options (MSS, scaling, timestamps, SACK), data sizes
    STEP_STORE = 1u << 1,    // the segment store: retransmissions, out of order
    STEP_ACKS = 1u << 2,     // ACK matching: RTT samples, cumulative and duplicate ACKs
    STEP_WINDOWS = 1u << 3,  // advertised windows, the latest ACK, the initial windows
    STEP_OUTSTANDING = 1u << 4,  // the data outstanding (the congestion window's estimate)
    STEPS_ALL = (1u << 5) - 1,
};
// The steps the run computes: all of them until PlanAnalysis says which the outputs read.
inline unsigned analysis_steps = STEPS_ALL;
// Sets analysis_steps to the steps that the outputs the settings ask for read (the table
// analysis_needs in trace.cpp) and those the active modules read (module_steps), all of them
// when the environment sets SEGSCOPE_FULL_ANALYSIS (which the test suite sets to check that
// the outputs are the same). Likewise chains_kept (conn_table.h) for -dd's search length, and
// records_cut (connection.h) when no step is computed and no module is active. Called once the
// arguments are read and the modules started.
void PlanAnalysis(bool module_active, unsigned module_steps);
void IgnoreConn(int n);
void OnlyConn(int n);

// Run state of the analysis.
inline int tcp_packets_seen = 0;
inline int tcp_packets_traced = 0;

#endif
