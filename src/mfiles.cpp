// Managed output files: any number of files kept usable within the process's limit on open
// descriptors. Open files are kept in least-recently-used order; when an open fails with
// EMFILE the least recently used one is closed, and reopened for appending at its next use.
//
// Each open file is a descriptor with a buffer of our own (mstream). Opening, writing and
// closing a file cost the same whatever the number of files open.
#include "mfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "settings.h"
#include "util.h"

namespace {

MFILE mf_head, mf_tail;    // open list: least recently used first
MFILE mfc_head, mfc_tail;  // files closed by the layer, in the order closed

char head_name[] = "HEAD";
char tail_name[] = "TAIL";
char chead_name[] = "CLOSED HEAD";
char ctail_name[] = "CLOSED TAIL";

// A buffer starts small and grows with what its file is given: up to the C library's block
// (4 KB) always, and up to 32 KB while all the buffers together hold less than 32 MB. A few
// busy files (a long transfer's graphs) then write in large pieces, and tens of thousands of
// open files never hold more than the C library's streams would.
constexpr uint32_t FIRST_BUF = 512;
constexpr uint32_t SMALL_BUF = 4096;
constexpr uint32_t LARGE_BUF = 32 * 1024;
constexpr size_t BUFFER_BUDGET = size_t(32) << 20;
size_t buffered = 0;  // the sizes of all buffers, together

// Data that could not be written is lost: say so, and let the run end with a failure status
// rather than look complete.
void M_lost(const MFILE* pmf, int err)
{
    fprintf(stderr, "Mfiles: error writing file '%s': %s\n", pmf->fname, strerror(err));
    output_lost = true;
}

// Passes the waiting bytes to the system. After a failed write the rest of the file's data
// is dropped: the file is incomplete from there on, and its close reports it.
void M_drain(mstream* s)
{
    const char* p = s->buf;
    size_t n = s->len;
    while (n > 0 && s->err == 0) {
        ssize_t w = write(s->fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            s->err = errno;
        } else if (w == 0) {
            s->err = EIO;
        } else {
            p += w;
            n -= size_t(w);
        }
    }
    s->len = 0;
}

// Room for `need` more bytes in the buffer: written out when full, grown while small.
void M_room(mstream* s, size_t need)
{
    if (s->cap - s->len >= need)
        return;
    bool may_grow = s->cap < SMALL_BUF || (s->cap < LARGE_BUF && buffered < BUFFER_BUDGET);
    if (s->len > 0 && !may_grow) {
        M_drain(s);
        if (s->cap >= need)
            return;
    }
    size_t cap = s->cap ? s->cap : FIRST_BUF;
    while (cap - s->len < need)
        cap *= 2;
    char* b = static_cast<char*>(realloc(s->buf, cap));
    if (b == nullptr) {
        perror("Malloc failed, fatal\n");
        exit(2);
    }
    buffered += cap - s->cap;
    s->buf = b;
    s->cap = uint32_t(cap);
}

// Writes out and closes a file's descriptor, checking that everything reached the file; the
// buffer goes with it. Returns 0, or EOF when data was lost.
int M_close_checked(MFILE* pmf)
{
    mstream* s = pmf->stream;
    M_drain(s);
    int err = s->err;
    if (close(s->fd) != 0 && err == 0)
        err = errno;
    buffered -= s->cap;
    free(s->buf);
    free(s);
    pmf->stream = nullptr;
    if (err != 0) {
        M_lost(pmf, err);
        return EOF;
    }
    return 0;
}

// At exit, the files that are never closed (the raw RTT samples) are written out and checked.
void M_flush_all()
{
    bool lost = false;
    for (MFILE* pmf = mf_head.next; pmf && pmf != &mf_tail; pmf = pmf->next) {
        mstream* s = pmf->stream;
        if (s == nullptr)
            continue;
        M_drain(s);
        if (s->err != 0) {
            M_lost(pmf, s->err);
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

// Opens the file as fopen does for the mode ("w" truncates, "a" appends; created with the
// usual permissions less the umask). -1 with errno on failure.
int M_open(const char* fname, const char* mode)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
    for (;;) {
        int fd = open(fname, flags, 0666);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

}  // namespace

void Minit()
{
    static bool registered = false;
    if (!registered)
        atexit(M_flush_all);
    registered = true;
    mf_head.fname = head_name;
    mf_tail.fname = tail_name;
    mfc_head.fname = chead_name;
    mfc_tail.fname = ctail_name;
    mf_head.next = &mf_tail;
    mf_tail.prev = &mf_head;
    mfc_head.next = &mfc_tail;
    mfc_tail.prev = &mfc_head;
}

void Mreset()
{
    for (MFILE* list : {&mf_head, &mfc_head}) {
        MFILE* end = list == &mf_head ? &mf_tail : &mfc_tail;
        for (MFILE* pmf = list->next; pmf && pmf != end;) {
            MFILE* next = pmf->next;
            if (pmf->stream) {
                close(pmf->stream->fd);
                buffered -= pmf->stream->cap;
                free(pmf->stream->buf);
                free(pmf->stream);
            }
            free(pmf->fname);
            free(pmf);
            pmf = next;
        }
    }
    Minit();
}

void Mfopen_internal(MFILE* pmf, const char* mode)
{
    int fd = M_open(pmf->fname, mode);
    if (fd < 0) {
        if (errno != EMFILE) {
            int err = errno;
            perror("fopen");
            exit(OpenFailureStatus(err));
        }
        // With no managed file open there is nothing to close: the retry fails as a second try.
        if (M_closeold())
            fd = M_open(pmf->fname, mode);
        if (fd < 0) {
            int err = errno;
            perror("fopen (second try)");
            exit(OpenFailureStatus(err));
        }
    }
    mstream* s = static_cast<mstream*>(MallocZ(sizeof(mstream)));
    s->fd = fd;
    pmf->stream = s;
}

bool Mfree_one() { return M_closeold(); }

MFILE* Mfopen(const char* fname, const char* mode)
{
    if (strcmp(mode, "w") != 0) {
        fprintf(stderr, "Sorry, Mfopen works only for mode \"w\"\n");
        exit(255);
    }
    MFILE* pmf = static_cast<MFILE*>(MallocZ(sizeof(MFILE)));
    pmf->fname = CopyText(fname);
    Mfopen_internal(pmf, "w");
    M_append(pmf, &mf_tail);
    return pmf;
}

MFILE* Mfcreate(const char* fname)
{
    int fd = M_open(fname, "w");
    if (fd < 0 && errno == EMFILE && M_closeold())
        fd = M_open(fname, "w");
    if (fd < 0)
        return nullptr;
    MFILE* pmf = static_cast<MFILE*>(MallocZ(sizeof(MFILE)));
    pmf->fname = CopyText(fname);
    mstream* s = static_cast<mstream*>(MallocZ(sizeof(mstream)));
    s->fd = fd;
    pmf->stream = s;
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

int Mfwrite(MFILE* pmf, const void* data, size_t n)
{
    Mcheck(pmf);
    mstream* s = pmf->stream;
    M_room(s, n);
    memcpy(s->buf + s->len, data, n);
    s->len += uint32_t(n);
    return s->err ? -1 : int(n);
}

int Mvfprintf(MFILE* pmf, const char* format, va_list ap)
{
    Mcheck(pmf);
    mstream* s = pmf->stream;
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(s->buf ? s->buf + s->len : nullptr, s->cap - s->len, format, ap);
    if (n >= 0 && size_t(n) >= s->cap - s->len) {  // did not fit (with its terminator)
        M_room(s, size_t(n) + 1);
        vsnprintf(s->buf + s->len, s->cap - s->len, format, again);
    }
    va_end(again);
    if (n < 0)
        return n;
    s->len += uint32_t(n);
    return s->err ? -1 : n;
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
    M_drain(pmf->stream);
    return pmf->stream->err ? EOF : 0;
}

int Mfclose(MFILE* pmf)
{
    Mcheck(pmf);
    int ret = M_close_checked(pmf);
    M_unlink(pmf);
    // Nothing uses a handle after it is closed: release it and its name.
    free(pmf->fname);
    free(pmf);
    return ret;
}
