// HP NetMetrix files of versions 3 and 4, read as Ethernet.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_formats.h"
#include "settings.h"
#include "util.h"

namespace {

// File header, 4096 bytes: the magic number (0-3) and the version, 3 or 4 (4-7); the rest is
// not read.
constexpr uint32_t NETM_MAGIC = 0x00006476;
constexpr long NETM_HDR_LEN = 4096;
constexpr size_t NETM_MAGIC_AT = 0, NETM_VERSION_AT = 4;

// Record headers of big-endian 32-bit words, then the captured bytes padded to a multiple of
// 4; the first 14 are the Ethernet header. The two versions place the fields differently.
struct netm_layout {
    size_t hdr_len, secs, usecs, wire_len, cap_len;
};
constexpr netm_layout NETM_V3 = {24, 8, 12, 20, 16};
constexpr netm_layout NETM_V4 = {32, 4, 8, 20, 24};
constexpr size_t NETM_REC_HDR_MAX = NETM_V4.hdr_len;  // the longer of the two

// The reader's state of the file in hand.
struct netm_state {
    int netm_oldversion;  // 1: version 3, 0: version 4
    ether_buffers buf;
};

int pread_netm(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
               const u_char** ppip, const u_char** pplast)
{
    netm_state* st = capture_state<netm_state>();
    const netm_layout& l = st->netm_oldversion ? NETM_V3 : NETM_V4;
    for (;;) {
        long where = ftell(stdin);
        u_char hdr[NETM_REC_HDR_MAX];
        size_t got = fread(hdr, 1, l.hdr_len, stdin);
        if (got == 0)
            return 0;
        if (got < l.hdr_len) {
            fprintf(stderr, "Bad netm header\n");
            return 0;
        }
        ether_record rec;
        rec.format = "netm";
        rec.length_name = "captured";
        rec.offset = where;
        rec.wire_len = get_be32(hdr + l.wire_len);
        rec.stored = get_be32(hdr + l.cap_len);
        rec.padding = uint32_t(((uint64_t(rec.stored) + 3) & ~uint64_t(3)) - rec.stored);
        rec.time.tv_sec = time_t(get_be32(hdr + l.secs));
        rec.time.tv_usec = suseconds_t(get_be32(hdr + l.usecs));
        int r =
            pread_ether_record(rec, &st->buf, ptime, plen, ptlen, pphys, pphystype, ppip, pplast);
        if (r >= 0)
            return r;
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
    if (get_be32(hdr + NETM_MAGIC_AT) != NETM_MAGIC)
        return nullptr;
    uint32_t version = get_be32(hdr + NETM_VERSION_AT);
    int netm_oldversion;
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
    netm_state* st = static_cast<netm_state*>(MallocZ(sizeof(netm_state)));
    st->netm_oldversion = netm_oldversion;
    return OpenCapture(pread_netm, st, nullptr, stdin);
}
