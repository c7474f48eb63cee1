// tcpdump savefiles, read through libpcap.
#ifndef SEGSCOPE_TCPDUMP_H
#define SEGSCOPE_TCPDUMP_H

#include "segscope.h"

pread_f* is_tcpdump();
int pread_tcpdump(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                  const u_char** ppip, const u_char** pplast);

#endif
