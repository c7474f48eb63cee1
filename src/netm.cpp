// HP NetMetrix files of versions 3 and 4, read as Ethernet.
//
// File header, 4096 bytes: magic 0x00006476 (0-3), version 3 or 4 (4-7), the rest not read.
// Record header, big-endian 32-bit words:
//   version 4, 32 bytes:  4 seconds  8 microseconds  20 length on the wire  24 captured length
//   version 3, 24 bytes:  8 seconds 12 microseconds  16 captured length     20 length on the wire
// then the captured bytes padded to a multiple of 4; the first 14 are the Ethernet header.
#include <cstdlib>
#include <cstring>

#include "segscope.h"

namespace {

constexpr uint32_t NETM_MAGIC = 0x00006476;
constexpr long NETM_HDR_LEN = 4096;

u_char* ep_hdr = nullptr;
u_char* ip_buf = nullptr;

int pread_netm(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
               const u_char** ppip, const u_char** pplast)
{
    for (;;) {
        long where = ftell(stdin);
        u_char hdr[32];
        size_t hlen = netm_oldversion ? 24 : 32;
        size_t got = fread(hdr, 1, hlen, stdin);
        if (got == 0)
            return 0;
        if (got < hlen) {
            fprintf(stderr, "Bad netm header\n");
            return 0;
        }
        uint32_t sec, usec, wire_len, cap_len;
        if (netm_oldversion) {
            sec = get_be32(hdr + 8);
            usec = get_be32(hdr + 12);
            cap_len = get_be32(hdr + 16);
            wire_len = get_be32(hdr + 20);
        } else {
            sec = get_be32(hdr + 4);
            usec = get_be32(hdr + 8);
            wire_len = get_be32(hdr + 20);
            cap_len = get_be32(hdr + 24);
        }

        // The captured bytes must hold the link header and fit the packet buffer.
        uint64_t padded = (uint64_t(cap_len) + 3) & ~uint64_t(3);
        if (cap_len < ETHER_HDR_LEN || cap_len - ETHER_HDR_LEN > IP_MAXPACKET_LEN) {
            fprintf(stderr,
                    "Bad netm record at byte offset %ld: captured length %lu out of range, "
                    "ending file\n",
                    where, (unsigned long)cap_len);
            return 0;
        }

        // The data go to the packet buffer, the padding after them is passed over.
        if (!ReadEtherData(ep_hdr, ip_buf, cap_len, size_t(padded - cap_len)))
            return 0;
        if (!IsTcpRecord(ep_hdr, ip_buf, cap_len))
            continue;

        ptime->tv_sec = time_t(sec);
        ptime->tv_usec = suseconds_t(usec);
        *plen = int(wire_len);
        *ptlen = int(cap_len);
        *ppip = ip_buf;
        *pplast = ip_buf + (cap_len - ETHER_HDR_LEN) - 1;
        *pphys = ep_hdr;
        *pphystype = PHYS_ETHER;
        return 1;
    }
}

}  // namespace

pread_f* is_netm()
{
    u_char hdr[8];
    if (fread(hdr, 1, sizeof hdr, stdin) < sizeof hdr) {
        rewind(stdin);
        return nullptr;
    }
    rewind(stdin);
    if (get_be32(hdr) != NETM_MAGIC)
        return nullptr;
    uint32_t version = get_be32(hdr + 4);
    if (version == 3) {
        netm_oldversion = 1;
    } else if (version == 4) {
        netm_oldversion = 0;
    } else {
        fprintf(stderr, "Bad NETM file header version: %d\n", int(version));
        return nullptr;
    }
    if (debug)
        printf("NETM file version: %d\n", int(version));
    if (fseek(stdin, NETM_HDR_LEN, SEEK_SET) != 0) {
        perror("NETM lseek");
        exit(255);
    }
    if (ep_hdr == nullptr) {
        ep_hdr = static_cast<u_char*>(MallocZ(ETHER_HDR_LEN));
        ip_buf = static_cast<u_char*>(MallocZ(IP_MAXPACKET_LEN));
    }
    return pread_netm;
}
