// Helpers of every unit: allocation and texts.
#include "util.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Zeroing allocators that end the process with status 2 when memory runs out, so callers never get
// null back, with text copying and clamped number reading beside them.
void* MallocZ(size_t size)
{
    // A size of 0 becomes 1, because calloc may answer 0 with null, which would pass for a
    // failure.
    void* p = calloc(1, size ? size : 1);
    if (p == nullptr) {
        perror("Malloc failed, fatal\n");
        exit(2);
    }
    return p;
}

void* MallocZAligned(size_t align, size_t size)
{
    void* p = nullptr;
    if (posix_memalign(&p, align, size ? size : 1) != 0) {
        perror("Malloc failed, fatal\n");
        exit(2);
    }
    memset(p, 0, size);
    return p;
}

void* ReallocZ(void* block, size_t old_size, size_t new_size)
{
    void* p = realloc(block, new_size ? new_size : 1);
    if (p == nullptr) {
        perror("Realloc failed, fatal\n");
        exit(2);
    }
    if (new_size > old_size)
        memset(static_cast<char*>(p) + old_size, 0, new_size - old_size);
    return p;
}

char* CopyText(const char* s)
{
    size_t n = strlen(s) + 1;
    char* p = static_cast<char*>(MallocZ(n));
    memcpy(p, s, n);
    return p;
}

int AtoiClamped(const char* s)
{
    errno = 0;
    // strtoll saturates, so even 99999999999999999999 stays above INT_MAX and yields 2147483647.
    long long v = strtoll(s, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}
