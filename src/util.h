// Helpers of every unit: allocation, texts, numbers and times.
#ifndef SEGSCOPE_UTIL_H
#define SEGSCOPE_UTIL_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

using u_char = unsigned char;

#define PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

void* MallocZ(size_t size);
// The same on a boundary of `align` bytes (a power of two, a multiple of sizeof(void*)), for
// records that should start a cache line; freed by free().
void* MallocZAligned(size_t align, size_t size);
void* ReallocZ(void* block, size_t old_size, size_t new_size);
// A private copy of a text, allocated as MallocZ allocates.
char* CopyText(const char* s);
// A number read as atoi reads it (blanks, a sign, digits up to the first other character,
// 0 when there are none), clamped to the range of an int instead of overflowing.
int AtoiClamped(const char* s);

// Microseconds from t1 to t2 (negative when t2 is earlier).
// A time as microseconds since the epoch.
inline int64_t usecs_of(timeval t) { return int64_t(t.tv_sec) * 1000000 + int64_t(t.tv_usec); }

inline double elapsed(timeval t1, timeval t2)
{
    long long sec = (long long)t2.tv_sec - (long long)t1.tv_sec;
    long long usec = (long long)t2.tv_usec - (long long)t1.tv_usec;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    return double(sec) * 1000000.0 + double(usec);
}

// Writes the decimal digits of v at p, at least min_digits of them (leading zeros); returns
// the end. For output on hot paths, where a formatted write per number costs too much.
inline char* PutDecimal(char* p, uint32_t v, int min_digits = 1)
{
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < min_digits)
        tmp[n++] = '0';
    while (n)
        *p++ = tmp[--n];
    return p;
}

// The same for a 64-bit value (at least one digit).
inline char* PutDecimal64(char* p, uint64_t v)
{
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *p++ = tmp[--n];
    return p;
}

// Text for standard output made in a buffer and written when it is full or flushed: the
// packet dump and the long report, made by hand where a formatted write per field cost too
// much. A global of it stays trivially destructible.
template <size_t CAP> struct out_buffer {
    char buf[CAP];
    size_t n = 0;

    void flush()
    {
        if (n)
            fwrite(buf, 1, n, stdout);
        n = 0;
    }
    // Room for k more bytes (k at most CAP / 2).
    char* room(size_t k)
    {
        if (n + k > CAP)
            flush();
        return buf + n;
    }
    // What was made at room()'s pointer ends at p.
    void end(const char* p) { n = size_t(p - buf); }
    void put(const char* t, size_t len)
    {
        if (len > CAP / 2) {
            flush();
            fwrite(t, 1, len, stdout);
            return;
        }
        memcpy(room(len), t, len);
        n += len;
    }
    void put(const char* t) { put(t, strlen(t)); }
};

// Run-long signed counters wrap instead of overflowing.
inline void wrap_inc(int& counter) { counter = int(unsigned(counter) + 1u); }

// A double truncated toward zero and taken modulo 2^32, as a C conversion through a wide
// integer does; values beyond any integer (or not numbers) give 0.
inline uint32_t u32_trunc(double d)
{
    if (!(d > -9.2e18 && d < 9.2e18))
        return 0;
    return uint32_t(uint64_t(int64_t(d)));
}

#endif
