// tcpdump savefiles, read through libpcap. The format test, is_tcpdump, is declared with the
// others in file_formats.h.
#ifndef SEGSCOPE_TCPDUMP_H
#define SEGSCOPE_TCPDUMP_H

#include "file_formats.h"

int pread_tcpdump(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                  const u_char** ppip, const u_char** pplast);

#endif
