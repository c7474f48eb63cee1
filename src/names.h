// Host and service names, each looked up once per run.
#ifndef SEGSCOPE_NAMES_H
#define SEGSCOPE_NAMES_H

#include "util.h"

const char* ServiceName(int port);
const char* HostName(const u_char* addr);
const char* EndpointName(const u_char* addr, int port);
// Forgets the name caches' handles, for a run of the caches started afresh (cainit). For tests
// (run_reset).
void names_reset();
// The dotted-decimal text of an IPv4 address (as carried in the header), in a static buffer.
const char* dotted(const u_char* addr);

#endif
