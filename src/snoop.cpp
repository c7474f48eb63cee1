// Sun snoop files (snoop version 2), read as Ethernet.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_formats.h"
#include "settings.h"
#include "util.h"

namespace {

// File header, 16 bytes: "snoop" and 3 more identification bytes, the version, the datalink
// type; only the first 5 bytes are looked at.
constexpr size_t SNOOP_FILE_HDR_LEN = 16;
// Record header, 24 bytes of big-endian 32-bit words, then the included bytes padded to a
// multiple of 4; the first 14 are the Ethernet header.
constexpr size_t SNOOP_REC_HDR_LEN = 24;
constexpr size_t SNOOP_WIRE_LEN = 0;  // length on the wire
constexpr size_t SNOOP_INCL_LEN = 4;  // included length
                                      // 8: record length
constexpr size_t SNOOP_DROPS = 12;    // packets lost before this record since the first one
constexpr size_t SNOOP_SECS = 16;     // timestamp, seconds
constexpr size_t SNOOP_USECS = 20;    // timestamp, microseconds

// The reader's state: its buffers, and the drops that the record in hand counts.
struct snoop_state {
    ether_buffers buf;
    uint32_t drops;
};

int pread_snoop(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                const u_char** ppip, const u_char** pplast)
{
    for (;;) {
        long where = ftell(stdin);
        u_char hdr[SNOOP_REC_HDR_LEN];
        size_t got = fread(hdr, 1, sizeof hdr, stdin);
        if (got == 0)
            return 0;
        if (got < sizeof hdr) {
            fprintf(stderr, "Bad snoop packet header\n");
            return 0;
        }
        ether_record rec;
        rec.format = "snoop";
        rec.length_name = "included";
        rec.offset = where;
        rec.wire_len = get_be32(hdr + SNOOP_WIRE_LEN);
        rec.stored = get_be32(hdr + SNOOP_INCL_LEN);
        rec.padding = uint32_t(((uint64_t(rec.stored) + 3) & ~uint64_t(3)) - rec.stored);
        rec.time.tv_sec = time_t(get_be32(hdr + SNOOP_SECS));
        rec.time.tv_usec = suseconds_t(get_be32(hdr + SNOOP_USECS));
        snoop_state* st = capture_state<snoop_state>();
        st->drops = get_be32(hdr + SNOOP_DROPS);
        int r =
            pread_ether_record(rec, &st->buf, ptime, plen, ptlen, pphys, pphystype, ppip, pplast);
        if (r >= 0)
            return r;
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
    if (fseek(stdin, SNOOP_FILE_HDR_LEN, SEEK_SET) != 0) {
        perror("lseek");
        exit(255);
    }
    auto* st = static_cast<snoop_state*>(MallocZ(sizeof(snoop_state)));
    pread_f* reader = OpenCapture(pread_snoop, st, nullptr, stdin);
    CaptureCountsDrops(&st->drops);
    return reader;
}
