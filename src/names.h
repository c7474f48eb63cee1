// Host and service names, each looked up once per run.
#ifndef SEGSCOPE_NAMES_H
#define SEGSCOPE_NAMES_H

#include "util.h"

const char* ServiceName(int port);
const char* HostName(const u_char* addr);
const char* EndpointName(const u_char* addr, int port);
// The same for an IPv6 address (16 bytes as carried in the header): the host text is the name
// that getnameinfo finds, or the address's text; an address's text is put in brackets before
// the colon and the service: "[fd23:6::1]:5001".
const char* HostName6(const u_char* addr);
const char* EndpointName6(const u_char* addr, int port);
// Forgets the name caches' handles, for a run of the caches started afresh (cainit). For tests
// (run_reset).
void names_reset();
// The dotted-decimal text of an IPv4 address (as carried in the header), in a static buffer.
const char* dotted(const u_char* addr);
// The text of an IPv6 address (as carried in the header) in the form of RFC 5952, in a static
// buffer.
const char* ipv6_text(const u_char* addr);

#endif
