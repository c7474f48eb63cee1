// tcpdump savefiles, read through libpcap.
#ifndef SEGSCOPE_TCPDUMP_H
#define SEGSCOPE_TCPDUMP_H

#include "segscope.h"

pread_f* is_tcpdump();
// Closes the savefile of the file in hand, with its descriptor.
void tcpdump_release();
int pread_tcpdump(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                  const u_char** ppip, const u_char** pplast);

#endif
