// The segment store of each direction, acknowledgements and round-trip times.
#ifndef SEGSCOPE_REXMIT_H
#define SEGSCOPE_REXMIT_H

#include <cstdint>

#include "connection.h"

int rexmit(tcb* ptcb, uint32_t seq, uint32_t len, bool* pout_order);
// The quadrant of seq in a direction's table, re-centring the window on it; a quadrant that
// comes to life takes its place among the direction's slots (the quad_store's).
seq_quad* quad_for_seq(seq_quad** seq_quads, seq_quad* slots, uint32_t seq);
int store_piece(tcb* ptcb, seq_quad* pquad, uint32_t seq, uint32_t len, bool* pout_order);
sent_seg* new_sent_seg(uint32_t seq, uint32_t len);
void link_sent_seg(seq_quad* pquad, sent_seg* pseg, sent_seg* before, sent_seg* after);
void free_quad(seq_quad** ppquad);
// Releases a direction's whole store (the quadrants and their ranges, kept for reuse).
void free_store(seq_quad** seq_quads);
// Gives the ranges kept for reuse back to the system. For tests (run_reset).
void rexmit_reset();
void rexmit_timing(tcb* ptcb, sent_seg* pseg);
void ack_in(tcb* ptcb, uint32_t ack);
void merge_acked(seq_quad* pquad);
void rtt_sample(tcb* ptcb, sent_seg* pseg);
void rtt_dump_sample(tcb* ptcb, sent_seg* pseg, double etime);
// A sample of a range sent once (etime microseconds) on the direction's RTT graph.
void rtt_graph_sample(tcb* ptcb, uint32_t etime);

#endif
