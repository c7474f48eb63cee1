// tcpdump savefiles, read through libpcap. The format test, is_tcpdump, is declared with the
// others in file_formats.h.
#ifndef SEGSCOPE_TCPDUMP_H
#define SEGSCOPE_TCPDUMP_H

#include "file_formats.h"

// Whether a classic savefile on a regular file has its records read in place (by the reader's
// own walk of large reads) rather than by libpcap's reader. Always, but for the tests that
// compare the two.
inline bool tcpdump_in_place = true;
// Whether the capture in hand is a savefile whose records are read in place.
bool tcpdump_reads_in_place();

int pread_tcpdump(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                  const u_char** ppip, const u_char** pplast);

#endif
