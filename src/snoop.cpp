// Sun snoop files (snoop version 2), read as Ethernet.
//
// File header, 16 bytes: "snoop" and 3 more identification bytes (0-7), version (8-11),
// datalink type (12-15); only the first 5 bytes are looked at.
// Record: 24-byte header of big-endian 32-bit words
//   0 length on the wire   4 included length   8 record length   12 drops
//  16 seconds             20 microseconds
// then the included bytes padded to a multiple of 4; the first 14 are the Ethernet header.
#include <cstdlib>
#include <cstring>

#include "segscope.h"

namespace {

u_char* ep_hdr = nullptr;   // link header
u_char* ip_buf = nullptr;   // packet bytes after the link header

int pread_snoop(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                const u_char** ppip, const u_char** pplast)
{
    for (;;) {
        long where = ftell(stdin);
        u_char hdr[24];
        size_t got = fread(hdr, 1, sizeof hdr, stdin);
        if (got == 0)
            return 0;
        if (got < sizeof hdr) {
            fprintf(stderr, "Bad snoop packet header\n");
            return 0;
        }
        uint32_t wire_len = get_be32(hdr + 0);
        uint32_t incl_len = get_be32(hdr + 4);

        // The included bytes must hold the link header and fit the packet buffer.
        uint64_t padded = (uint64_t(incl_len) + 3) & ~uint64_t(3);
        if (incl_len < ETHER_HDR_LEN || incl_len - ETHER_HDR_LEN > IP_MAXPACKET_LEN) {
            fprintf(stderr,
                    "Bad snoop record at byte offset %ld: included length %lu out of range, "
                    "ending file\n",
                    where, (unsigned long)incl_len);
            return 0;
        }

        // The data go to the packet buffer, the padding after them is passed over.
        if (!ReadEtherData(ep_hdr, ip_buf, incl_len, size_t(padded - incl_len)))
            return 0;
        if (!IsTcpRecord(ep_hdr, ip_buf, incl_len))
            continue;

        ptime->tv_sec = time_t(get_be32(hdr + 16));
        ptime->tv_usec = suseconds_t(get_be32(hdr + 20));
        *plen = int(wire_len);
        *ptlen = int(incl_len);
        *ppip = ip_buf;
        *pplast = ip_buf + (incl_len - ETHER_HDR_LEN) - 1;
        *pphys = ep_hdr;
        *pphystype = PHYS_ETHER;
        return 1;
    }
}

}  // namespace

pread_f* is_snoop()
{
    char id[5];
    if (fread(id, 1, sizeof id, stdin) < sizeof id) {
        rewind(stdin);
        return nullptr;
    }
    rewind(stdin);
    if (memcmp(id, "snoop", 5) != 0)
        return nullptr;
    if (fseek(stdin, 16, SEEK_SET) != 0) {
        perror("lseek");
        exit(255);
    }
    if (ep_hdr == nullptr) {
        ep_hdr = static_cast<u_char*>(MallocZ(ETHER_HDR_LEN));
        ip_buf = static_cast<u_char*>(MallocZ(IP_MAXPACKET_LEN));
    }
    return pread_snoop;
}
