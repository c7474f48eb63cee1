// Managed output files: any number of files kept usable within the process's limit on open
// descriptors. Open files are kept in least-recently-used order; when an open fails with
// EMFILE the least recently used one is closed, and reopened for appending at its next use.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "segscope.h"

namespace {

MFILE mf_head, mf_tail;    // open list: least recently used first
MFILE mfc_head, mfc_tail;  // files closed by the layer, in the order closed

char head_name[] = "HEAD";
char tail_name[] = "TAIL";
char chead_name[] = "CLOSED HEAD";
char ctail_name[] = "CLOSED TAIL";

// Data that could not be written is lost: say so, and let the run end with a failure status
// rather than look complete.
void M_lost(const MFILE* pmf)
{
    fprintf(stderr, "Mfiles: error writing file '%s': %s\n", pmf->fname, strerror(errno));
    output_lost = true;
}

// Closes a stream, checking that everything written to it reached the file.
void M_close_checked(MFILE* pmf)
{
    bool failed = ferror(pmf->stream) != 0;
    if (fclose(pmf->stream) != 0 || failed) {
        if (failed && errno == 0)
            errno = EIO;
        M_lost(pmf);
    }
    pmf->stream = nullptr;
}

// At exit, the files that are never closed (the raw RTT samples) are flushed and checked.
void M_flush_all()
{
    bool lost = false;
    for (MFILE* pmf = mf_head.next; pmf && pmf != &mf_tail; pmf = pmf->next) {
        if (pmf->stream && (fflush(pmf->stream) != 0 || ferror(pmf->stream))) {
            M_lost(pmf);
            lost = true;
        }
    }
    if (lost) {  // within exit() already: leave with the failure status at once
        fflush(stdout);
        _exit(255);
    }
}

void M_unlink(MFILE* pmf)
{
    pmf->prev->next = pmf->next;
    pmf->next->prev = pmf->prev;
    pmf->next = pmf->prev = nullptr;
}

void M_append(MFILE* pmf, MFILE* tail)
{
    pmf->prev = tail->prev;
    pmf->next = tail;
    tail->prev->next = pmf;
    tail->prev = pmf;
}

// Closes the least recently used open file to free a descriptor. False when none is open.
bool M_closeold()
{
    MFILE* victim = mf_head.next;
    if (victim == &mf_tail)
        return false;
    M_close_checked(victim);
    M_unlink(victim);
    M_append(victim, &mfc_tail);
    if (debug >= 2)
        fprintf(stderr, "Mfiles: too many files open, closed file '%s'\n", victim->fname);
    return true;
}

}  // namespace

void Minit()
{
    atexit(M_flush_all);
    mf_head.fname = head_name;
    mf_tail.fname = tail_name;
    mfc_head.fname = chead_name;
    mfc_tail.fname = ctail_name;
    mf_head.next = &mf_tail;
    mf_tail.prev = &mf_head;
    mfc_head.next = &mfc_tail;
    mfc_tail.prev = &mfc_head;
}

void Mfopen_internal(MFILE* pmf, const char* mode)
{
    FILE* f = fopen(pmf->fname, mode);
    if (f == nullptr) {
        if (errno != EMFILE) {
            int err = errno;
            perror("fopen");
            exit(OpenFailureStatus(err));
        }
        // With no managed file open there is nothing to close: the retry fails as a second try.
        if (M_closeold())
            f = fopen(pmf->fname, mode);
        if (f == nullptr) {
            int err = errno;
            perror("fopen (second try)");
            exit(OpenFailureStatus(err));
        }
    }
    pmf->stream = f;
}

bool Mfree_one() { return M_closeold(); }

MFILE* Mfopen(const char* fname, const char* mode)
{
    if (strcmp(mode, "w") != 0) {
        fprintf(stderr, "Sorry, Mfopen works only for mode \"w\"\n");
        exit(255);
    }
    MFILE* pmf = static_cast<MFILE*>(MallocZ(sizeof(MFILE)));
    size_t n = strlen(fname) + 1;
    pmf->fname = static_cast<char*>(MallocZ(n));
    memcpy(pmf->fname, fname, n);
    Mfopen_internal(pmf, "w");
    M_append(pmf, &mf_tail);
    return pmf;
}

void Mcheck(MFILE* pmf)
{
    if (pmf->stream == nullptr) {
        if (debug >= 2)
            fprintf(stderr, "Mcheck: re-opening file '%s'\n", pmf->fname);
        Mfopen_internal(pmf, "a");
    }
    if (mf_tail.prev != pmf) {
        M_unlink(pmf);
        M_append(pmf, &mf_tail);
    }
}

int Mvfprintf(MFILE* pmf, const char* format, va_list ap)
{
    Mcheck(pmf);
    return vfprintf(pmf->stream, format, ap);
}

int Mfprintf(MFILE* pmf, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int ret = Mvfprintf(pmf, format, ap);
    va_end(ap);
    return ret;
}

int Mfflush(MFILE* pmf)
{
    Mcheck(pmf);
    return fflush(pmf->stream);
}

int Mfclose(MFILE* pmf)
{
    Mcheck(pmf);
    M_close_checked(pmf);
    M_unlink(pmf);
    // Nothing uses a handle after it is closed: release it and its name.
    free(pmf->fname);
    free(pmf);
    return 0;
}
