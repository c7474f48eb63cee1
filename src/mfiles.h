// Managed output files: any number of files within the limit on open descriptors.
#ifndef SEGSCOPE_MFILES_H
#define SEGSCOPE_MFILES_H

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "util.h"

// An open managed file: its descriptor and what was written to it and is not yet passed to
// the system. The managed files write through these rather than through the C library's
// streams, whose closing walks the list of every open stream (quadratic with thousands of
// graph files open).
struct mstream {
    int fd;
    int err;       // the error of the first write that failed (0: none); later data is dropped
    uint32_t len;  // bytes waiting in buf
    uint32_t cap;  // size of buf, which grows with what the file is given
    char* buf;
};

struct MFILE {
    mstream* stream;  // null while the layer has closed the file
    char* fname;
    MFILE* next;
    MFILE* prev;
};

static_assert(std::is_trivial_v<MFILE>, "MFILE is allocated by MallocZ: plain fields only");
static_assert(std::is_trivial_v<mstream>, "mstream is allocated by MallocZ: plain fields only");

void Minit();
MFILE* Mfopen(const char* fname, const char* mode);
// Opens a file for writing as Mfopen(fname, "w") does, except that an open that fails returns
// null with errno set (for the caller's own message) instead of ending the run.
MFILE* Mfcreate(const char* fname);
int Mfprintf(MFILE* pmf, const char* format, ...) PRINTF_LIKE(2, 3);
// Writes n bytes as they are; returns n, or -1 when the file has lost data.
int Mfwrite(MFILE* pmf, const void* data, size_t n);
int Mvfprintf(MFILE* pmf, const char* format, va_list ap) PRINTF_LIKE(2, 0);
int Mfflush(MFILE* pmf);
int Mfclose(MFILE* pmf);
void Mcheck(MFILE* pmf);
void Mfopen_internal(MFILE* pmf, const char* mode);
// Frees a descriptor for an open outside the layer that failed with EMFILE: closes the least
// recently used managed file, as an Mfopen would. False when no managed file is open.
bool Mfree_one();
// Drops every managed file, unwritten and unclosed by the layer's rules, and starts the lists
// afresh. For tests (run_reset).
void Mreset();
// An open that failed: the status the run ends with (memory exhausted is 2, as for MallocZ).
inline int OpenFailureStatus(int err) { return err == ENOMEM ? 2 : 255; }

#endif
