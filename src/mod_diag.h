// The losses and limits module (-L), for the units that read its figures (the records of each
// connection): whether it is on, and the figures of one direction through a writer.
#ifndef SEGSCOPE_MOD_DIAG_H
#define SEGSCOPE_MOD_DIAG_H

#include "connection.h"
#include "diag.h"
#include "util.h"

int diag_init(int argc, char* argv[]);
void diag_read(const u_char* pip, tcp_pair* ptp, const u_char* plast);
void diag_done();
void diag_usage();

// The module was asked for (-L).
bool diag_active();

// The figures of direction d of the connection, in their fixed order, by name, value and
// unit (doc/diag.md); all zero or unknown when the module is off or saw nothing of it.
void diag_emit_direction(const tcp_pair* ptp, const tcb* d, const diag_writer& w);

// Forgets every connection's figures and turns the module off, as before its init. For tests
// (run_reset).
void diag_module_reset();

#endif
