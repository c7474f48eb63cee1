// EtherPeek files of versions 5 and 6 (Macintosh), read as Ethernet.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_formats.h"
#include "settings.h"
#include "util.h"

namespace {

constexpr uint32_t MAC_UNIX_OFFSET = 2082844800;  // seconds from 1904 to 1970

// File header, 50 bytes, big-endian: the version (5 or 6) and the status, one byte each; then
// 32-bit words, at these offsets of the header: the length, the number of packets, the time
// and date (Macintosh seconds since 1904), the start and stop times, 7 future words.
constexpr size_t EP_FILE_HDR_LEN = 50;
constexpr size_t EP_LENGTH = 2, EP_NUM_PACKETS = 6, EP_TIMEDATE = 10, EP_TIME_START = 14,
                 EP_TIME_STOP = 18, EP_FUTURE = 22;
// Record header, 26 bytes: the length on the wire and the slice length (16 bits each; a slice
// of 0 means the whole packet is stored), 16 bits not read, the timestamp (milliseconds since
// the file's time and date, 32 bits), 16 bytes not read. Then the stored bytes without
// padding; the first 14 are the Ethernet header.
constexpr size_t EP_REC_HDR_LEN = 26;
constexpr size_t EP_WIRE_LEN = 0, EP_SLICE_LEN = 2, EP_TIMESTAMP = 6;

// The reader's state of the file in hand.
struct ep_state {
    int mactime;  // the file's time and date, in Unix seconds
    ether_buffers buf;
};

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
        u_char hdr[EP_REC_HDR_LEN];
        // Read in the pieces the header is made of, so that a file cut inside it ends cleanly
        // when the cut falls between two pieces.
        if (read_piece(hdr, 4) <= 0 || read_piece(hdr + 4, 2) <= 0 ||
            read_piece(hdr + 6, EP_REC_HDR_LEN - 6) <= 0)
            return 0;

        uint32_t length = get_be16(hdr + EP_WIRE_LEN);
        uint32_t slice = get_be16(hdr + EP_SLICE_LEN);
        uint32_t stamp = get_be32(hdr + EP_TIMESTAMP);
        ep_state* st = capture_state<ep_state>();
        ether_record rec;
        rec.format = "EP";
        rec.length_name = "stored";
        rec.offset = where;
        rec.wire_len = length;
        rec.stored = slice ? slice : length;
        rec.padding = 0;
        rec.time.tv_sec = time_t(uint32_t(uint32_t(st->mactime) + stamp / 1000));
        rec.time.tv_usec = suseconds_t((stamp % 1000) * 1000);
        int r =
            pread_ether_record(rec, &st->buf, ptime, plen, ptlen, pphys, pphystype, ppip, pplast);
        if (r >= 0)
            return r;
    }
}

// The file header at debug level 2: the version and status bytes, then the words of rest (the
// header from offset 2 on), of which rlen bytes were read.
void dump_ep_header(const u_char* vs, const u_char* rest, size_t rlen)
{
    auto word = [&](size_t off) { return get_be32(rest + off - 2); };
    printf("IS_EP says version number %c %d \n", char(vs[0]), int(int8_t(vs[0])));
    printf("IS_EP says status number %c %d\n", char(vs[1]), int(int8_t(vs[1])));
    printf("IS_EP says length number %ld\n", long(int32_t(word(EP_LENGTH))));
    printf("IS_EP says num packets number %ld \n", long(int32_t(word(EP_NUM_PACKETS))));
    printf("IS_EP says time date in mac format %ld \n", long(int32_t(word(EP_TIMEDATE))));
    printf("IS_EP says time start  %ld \n", long(int32_t(word(EP_TIME_START))));
    printf("IS_EP says time stop %ld \n", long(int32_t(word(EP_TIME_STOP))));
    printf("future is: ");
    for (size_t i = 0; i < 7; ++i)
        printf(" %ld ", long(int32_t(word(EP_FUTURE + 4 * i))));
    printf("\n");
    printf("RLEN is %d \n", int(rlen));
}

}  // namespace

pread_f* is_EP()
{
    u_char vs[2];
    u_char rest[EP_FILE_HDR_LEN - 2];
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
    int mactime = int(word(EP_TIMEDATE) - MAC_UNIX_OFFSET);

    if (debug > 1)
        dump_ep_header(vs, rest, rlen);

    if (vs[0] != 5 && vs[0] != 6) {
        if (debug)
            fprintf(stderr, "I don't think this is version 5 or 6 Ether Peek File\n");
        return nullptr;
    }
    if (debug)
        printf("EP file version: %d\n", vs[0]);

    ep_state* st = static_cast<ep_state*>(MallocZ(sizeof(ep_state)));
    st->mactime = mactime;
    return OpenCapture(pread_EP, st, nullptr, stdin);
}
