// EtherPeek files of versions 5 and 6 (Macintosh), read as Ethernet.
//
// File header, 50 bytes, big-endian:
//   0 version (5 or 6)  1 status  2 length  6 number of packets
//  10 time date (Macintosh seconds since 1904)  14 time start  18 time stop  22 7 future words
// Record: 26-byte header
//   0 length on the wire (16 bits)  2 slice length (16 bits, 0: whole packet stored)
//   4 not read (16 bits)  6 timestamp, milliseconds since the time date (32 bits)  10 16 not read
// then the stored bytes without padding; the first 14 are the Ethernet header.
#include <cstdlib>
#include <cstring>

#include "segscope.h"

namespace {

constexpr uint32_t MAC_UNIX_OFFSET = 2082844800;  // seconds from 1904 to 1970

u_char* ep_hdr = nullptr;
u_char* ip_buf = nullptr;

// Reads one piece of a record header: 1 read, 0 clean end, -1 cut short.
int read_piece(u_char* buf, size_t n)
{
    size_t got = fread(buf, 1, n, stdin);
    if (got == 0)
        return 0;
    if (got < n) {
        fprintf(stderr, "Bad EP header\n");
        return -1;
    }
    return 1;
}

int pread_EP(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
             const u_char** ppip, const u_char** pplast)
{
    for (;;) {
        long where = ftell(stdin);
        u_char hdr[26];
        if (read_piece(hdr, 4) <= 0 || read_piece(hdr + 4, 2) <= 0 ||
            read_piece(hdr + 6, 20) <= 0)
            return 0;

        uint32_t length = get_be16(hdr + 0);
        uint32_t slice = get_be16(hdr + 2);
        uint32_t stamp = get_be32(hdr + 6);
        uint32_t stored = slice ? slice : length;

        // The stored bytes must hold the link header (a 16-bit count always fits the buffer).
        if (stored < ETHER_HDR_LEN) {
            fprintf(stderr,
                    "Bad EP record at byte offset %ld: stored length %lu out of range, "
                    "ending file\n",
                    where, (unsigned long)stored);
            return 0;
        }

        if (!ReadEtherData(ep_hdr, ip_buf, stored, 0))
            return 0;
        if (!IsTcpRecord(ep_hdr, ip_buf, stored))
            continue;
        size_t n = stored - ETHER_HDR_LEN;

        ptime->tv_sec = time_t(uint32_t(uint32_t(mactime) + stamp / 1000));
        ptime->tv_usec = suseconds_t((stamp % 1000) * 1000);
        *plen = int(length);
        *ptlen = int(stored);
        *ppip = ip_buf;
        *pplast = ip_buf + n - 1;
        *pphys = ep_hdr;
        *pphystype = PHYS_ETHER;
        return 1;
    }
}

}  // namespace

pread_f* is_EP()
{
    u_char vs[2];
    u_char rest[48];
    if (fread(vs, 1, sizeof vs, stdin) < sizeof vs) {
        rewind(stdin);
        return nullptr;
    }
    size_t rlen = fread(rest, 1, sizeof rest, stdin);
    if (rlen < sizeof rest) {
        rewind(stdin);
        return nullptr;
    }
    // rest holds the header from offset 2 on.
    auto word = [&](size_t off) { return get_be32(rest + off - 2); };
    mactime = int(word(10) - MAC_UNIX_OFFSET);

    if (debug > 1) {
        printf("IS_EP says version number %c %d \n", char(vs[0]), int(int8_t(vs[0])));
        printf("IS_EP says status number %c %d\n", char(vs[1]), int(int8_t(vs[1])));
        printf("IS_EP says length number %ld\n", long(int32_t(word(2))));
        printf("IS_EP says num packets number %ld \n", long(int32_t(word(6))));
        printf("IS_EP says time date in mac format %ld \n", long(int32_t(word(10))));
        printf("IS_EP says time start  %ld \n", long(int32_t(word(14))));
        printf("IS_EP says time stop %ld \n", long(int32_t(word(18))));
        printf("future is: ");
        for (size_t i = 0; i < 7; ++i)
            printf(" %ld ", long(int32_t(word(22 + 4 * i))));
        printf("\n");
        printf("RLEN is %d \n", int(rlen));
    }

    if (vs[0] != 5 && vs[0] != 6) {
        if (debug)
            fprintf(stderr, "I don't think this is version 5 or 6 Ether Peek File\n");
        return nullptr;
    }
    if (debug)
        printf("EP file version: %d\n", vs[0]);

    if (ep_hdr == nullptr) {
        ep_hdr = static_cast<u_char*>(MallocZ(ETHER_HDR_LEN));
        ip_buf = static_cast<u_char*>(MallocZ(IP_MAXPACKET_LEN));
    }
    return pread_EP;
}
