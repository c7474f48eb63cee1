// The HTTP measurement module (-H[P]).
#ifndef SEGSCOPE_MOD_HTTP_H
#define SEGSCOPE_MOD_HTTP_H

#include "connection.h"
#include "util.h"

int http_init(int argc, char* argv[]);
void http_read(const u_char* pip, tcp_pair* ptp, const u_char* plast);
void http_done();
void http_usage();
// Forgets the requests of the run and the port, as at start. For tests (run_reset).
void http_reset();

#endif
