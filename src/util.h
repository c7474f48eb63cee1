// Helpers of every unit: allocation, texts, numbers and times.
#ifndef SEGSCOPE_UTIL_H
#define SEGSCOPE_UTIL_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

using u_char = unsigned char;

#define PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

void* MallocZ(size_t size);
void* ReallocZ(void* block, size_t old_size, size_t new_size);
// A private copy of a text, allocated as MallocZ allocates.
char* CopyText(const char* s);
// A number read as atoi reads it (blanks, a sign, digits up to the first other character,
// 0 when there are none), clamped to the range of an int instead of overflowing.
int AtoiClamped(const char* s);

// Microseconds from t1 to t2 (negative when t2 is earlier).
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
