// tcpdump savefiles, opened through libpcap from standard input.
//
// The savefile layout is libpcap's business; the records of a classic savefile on a regular
// file are walked in place, with libpcap's checks and words (in_place_reader below). A record goes
// through two steps: the link-layer step of the file's link type (link_types below) finds where its
// network header starts and which protocol it carries; then the checks of the reader contract hand
// back IPv4 carrying TCP, and with -6 TCP over IPv6 (ipv6_record_taken). Link types taken
// (libpcap's DLT_ numbers, as pcap_datalink gives them):
//     1  EN10MB     Ethernet: 14-byte link header, handed back as it is
//     8  SLIP       16 bytes before the IP header; a zero link header of type 0x0800
//    10  FDDI       IP header found after the file's first LLC/SNAP header
//                   AA 03 00 00 00 08 00
//   113  LINUX_SLL  Linux cooked (tcpdump -i any before 4.99): a 16-byte header
//   276  LINUX_SLL2 Linux cooked v2 (tcpdump -i any): a 20-byte header
//    12  RAW        no link header (libpcap gives a file's 101 as 12 on Linux; 14 where
//    14  RAW        it is DLT_RAW's number); the IP version decides the protocol
//   228  IPV4, 229 IPV6: no link header; the same
//     0  NULL       BSD loopback: a 4-byte address family in the capturing machine's order
//   108  LOOP       OpenBSD loopback: the same, in network order
// The link header handed back for the types without an Ethernet header of their own is in
// Ethernet layout: zero addresses (the cooked headers' source address where it is an
// Ethernet one) and the protocol as its type. VLAN tags after an Ethernet or cooked header are
// peeled off; the packet dump shows them (capture_in_hand.tags).
#include "tcpdump.h"

#include <pcap.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_formats.h"
#include "settings.h"
#include "util.h"

namespace {

struct link_type;

// The reader's state of the file in hand (the capture handle's priv). libpcap reads the
// savefile through a stream of our own over a descriptor of standard input's file (sharing its
// file offset), so that closing the handle leaves standard input open.
struct tcpdump_state {
    pcap_t* pcap;
    const link_type* link;  // the file's link type
    int fd;                 // the stream's descriptor
    bool interrupted;       // a read of the stream was ended by an interrupt
    // The record just read. Its bytes stay in libpcap's buffer, which holds them until the next
    // record is read: the packet is handed back in place, without a copy. The callback keeps
    // the header (libpcap's copy does not outlive the dispatch) and the bytes.
    pcap_pkthdr rec_hdr;
    const u_char* rec_bytes;
    // Why the rest of the file cannot be read through libpcap (capture_handle::unreadable).
    char unreadable[PCAP_ERRBUF_SIZE + 128];
    int fddi_offset;               // offset of the IP header in this file's FDDI records; -1
    u_char ep_hdr[ETHER_HDR_LEN];  // the link header the reader builds: zeros, type IPv4
    // The link header built for the record just read, where it has none in Ethernet layout of
    // its own (cooked, raw, loopback) or one whose type is a VLAN tag's; its tags.
    u_char link_hdr[ETHER_HDR_LEN];
    vlan_stack tags;
    // The stream's buffer: large reads (see INPUT_BUF_SIZE). It must be given: the C library
    // keeps its own size when it allocates one.
    char read_buf[INPUT_BUF_SIZE];
    // Records read in place (in_place_reader): null when libpcap reads them.
    struct in_place_reader* direct;
};

// ---------------------------------------------------------------------------
// The link-layer step.

// What the link-layer step finds in a record (in two registers: it is returned for every
// record).
struct link_frame {
    const u_char* phys;  // the 14-byte link header in Ethernet layout handed back; null: none
    uint32_t net_off;    // where the network header starts in the record
    uint16_t net_type;   // the protocol it carries, as an Ethernet type
};
constexpr link_frame NO_FRAME = {nullptr, 0, 0};

// A link type the reader takes: libpcap's number, the name in messages, and its step.
struct link_type {
    int dlt;
    const char* name;
    bool builds_header;  // the link header handed back is the reader's own (ep_hdr)
    // The network header of the record just read, of caplen bytes; NO_FRAME when the record
    // holds none that can be found.
    link_frame (*frame)(tcpdump_state* st, size_t caplen);
};

void say_too_short(size_t caplen)
{
    if (debug > 2)
        fprintf(stderr, "pread_tcpdump: record of %lu bytes too short for a link header\n",
                (unsigned long)caplen);
}

// The link header handed back for the record just read: the given source address (null:
// zeros), a zero destination, the type.
const u_char* build_link_header(tcpdump_state* st, const u_char* src, uint16_t type)
{
    u_char* h = st->link_hdr;
    memset(h + ETHER_DST_AT, 0, ETHER_ADDR_LEN);
    if (src)
        memcpy(h + ETHER_SRC_AT, src, ETHER_ADDR_LEN);
    else
        memset(h + ETHER_SRC_AT, 0, ETHER_ADDR_LEN);
    h[ETHER_TYPE_AT] = u_char(type >> 8);
    h[ETHER_TYPE_AT + 1] = u_char(type);
    return h;
}

// An Ethernet frame whose type is a VLAN tag's: the tags peeled off, the frame's addresses
// handed back with the inner type. Apart from the common step, which it would slow.
[[gnu::noinline]] link_frame tagged_ether_frame(tcpdump_state* st, size_t caplen, uint16_t type)
{
    size_t at =
        peel_vlan_tags(captured_bytes{st->rec_bytes, caplen}, ETHER_HDR_LEN, type, st->tags);
    memcpy(st->link_hdr, st->rec_bytes, ETHER_TYPE_AT);
    st->link_hdr[ETHER_TYPE_AT] = u_char(type >> 8);
    st->link_hdr[ETHER_TYPE_AT + 1] = u_char(type);
    return link_frame{st->link_hdr, uint32_t(at), type};
}

// Inlined where pread_tcpdump calls it directly: the step of the common link type.
[[gnu::always_inline]] inline link_frame ether_frame(tcpdump_state* st, size_t caplen)
{
    if (caplen < ETHER_HDR_LEN) {
        say_too_short(caplen);
        return NO_FRAME;
    }
    uint16_t type = ether_type(st->rec_bytes);
    st->tags.count = 0;
    // IPv4 and IPv6 (nearly every record) are told from a tag's TPID at once.
    if (type == ETHERTYPE_IPV4)
        return link_frame{st->rec_bytes, ETHER_HDR_LEN, ETHERTYPE_IPV4};
    if (type == ETHERTYPE_IPV6)
        return link_frame{st->rec_bytes, ETHER_HDR_LEN, ETHERTYPE_IPV6};
    if (is_vlan_tpid(type))
        return tagged_ether_frame(st, caplen, type);
    return link_frame{st->rec_bytes, ETHER_HDR_LEN, type};
}

constexpr uint32_t SLIP_HDR_LEN = 16;

link_frame slip_frame(tcpdump_state* st, size_t)
{
    return link_frame{st->ep_hdr, SLIP_HDR_LEN, ETHERTYPE_IPV4};
}

// An 802.2 LLC header of the SNAP kind with organisation code 0 and type IPv4.
constexpr u_char fddi_snap[7] = {0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

// The IP header follows the first LLC/SNAP header of the file's first record that holds one;
// records before that one have none that can be found.
link_frame fddi_frame(tcpdump_state* st, size_t caplen)
{
    if (st->fddi_offset < 0 && caplen >= sizeof fddi_snap) {
        for (size_t i = 0; i + sizeof fddi_snap <= caplen; ++i) {
            if (memcmp(st->rec_bytes + i, fddi_snap, sizeof fddi_snap) == 0) {
                st->fddi_offset = int(i + sizeof fddi_snap);
                break;
            }
        }
    }
    if (st->fddi_offset < 0) {
        if (debug > 2)
            fprintf(stderr, "pread_tcpdump: no LLC/SNAP IP header in FDDI record, skipped\n");
        return NO_FRAME;
    }
    return link_frame{st->ep_hdr, uint32_t(st->fddi_offset), ETHERTYPE_IPV4};
}

// A Linux cooked header (tcpdump -i any), version 1 (16 bytes) or 2 (20 bytes), as libpcap's
// pcap/sll.h lays them out: the protocol (an Ethernet type), the link-layer address of the
// sender and its length. VLAN tags that libpcap put back into the packet follow the header.
struct cooked_layout {
    size_t hdr_len;
    size_t proto_at;     // 2 bytes
    size_t addr_len_at;  // the address's length in bytes
    size_t addr_len_size;
    size_t addr_at;  // 8 bytes, of which the first addr_len are the address
};
// Version 1: packet type 2, ARPHRD type 2, address length 2, address 8, protocol 2.
constexpr cooked_layout SLL = {16, 14, 4, 2, 6};
// Version 2: protocol 2, reserved 2, interface index 4, ARPHRD type 2, packet type 1,
// address length 1, address 8.
constexpr cooked_layout SLL2 = {20, 0, 11, 1, 12};

link_frame cooked_frame(tcpdump_state* st, size_t caplen, const cooked_layout& l)
{
    captured_bytes b{st->rec_bytes, caplen};
    if (!b.has(0, l.hdr_len)) {
        say_too_short(caplen);
        return NO_FRAME;
    }
    uint16_t type = b.be16(l.proto_at);
    unsigned addr_len = l.addr_len_size == 2 ? b.be16(l.addr_len_at) : b.u8(l.addr_len_at);
    const u_char* src = addr_len == ETHER_ADDR_LEN ? st->rec_bytes + l.addr_at : nullptr;
    size_t at = l.hdr_len;
    st->tags.count = 0;
    if (is_vlan_tpid(type))
        at = peel_vlan_tags(b, at, type, st->tags);
    return link_frame{build_link_header(st, src, type), uint32_t(at), type};
}

link_frame sll_frame(tcpdump_state* st, size_t caplen) { return cooked_frame(st, caplen, SLL); }
link_frame sll2_frame(tcpdump_state* st, size_t caplen) { return cooked_frame(st, caplen, SLL2); }

// No link header: the IP version (the first byte's high 4 bits) tells the protocol. A record
// of another version carries neither (type 0).
uint16_t type_of_version(unsigned version)
{
    return version == 4 ? ETHERTYPE_IPV4 : version == 6 ? ETHERTYPE_IPV6 : 0;
}

link_frame raw_frame(tcpdump_state* st, size_t caplen)
{
    uint16_t type = type_of_version(captured_bytes{st->rec_bytes, caplen}.u8(0) >> 4);
    return link_frame{build_link_header(st, nullptr, type), 0, type};
}

// Loopback: a 4-byte address family. BSD's values: 2 is IPv4; IPv6 is 24 (NetBSD, OpenBSD),
// 28 (FreeBSD) or 30 (macOS).
constexpr uint32_t LOOP_HDR_LEN = 4;
uint16_t type_of_family(uint32_t family)
{
    switch (family) {
    case 2: return ETHERTYPE_IPV4;
    case 24:
    case 28:
    case 30: return ETHERTYPE_IPV6;
    default: return 0;
    }
}

link_frame loop_frame(tcpdump_state* st, size_t caplen, uint32_t family)
{
    if (caplen < LOOP_HDR_LEN) {
        say_too_short(caplen);
        return NO_FRAME;
    }
    uint16_t type = type_of_family(family);
    return link_frame{build_link_header(st, nullptr, type), LOOP_HDR_LEN, type};
}

// NULL: the family in the byte order of the machine that captured the packet. The families
// are small numbers: read in the other order one has its low 16 bits zero, and is read again
// the other way round (as tcpdump does).
link_frame null_frame(tcpdump_state* st, size_t caplen)
{
    captured_bytes b{st->rec_bytes, caplen};
    uint32_t family = b.be32(0);
    if ((family & 0xffff) == 0)
        family = uint32_t(b.u8(0)) | uint32_t(b.u8(1)) << 8 | uint32_t(b.u8(2)) << 16 |
                 uint32_t(b.u8(3)) << 24;
    return loop_frame(st, caplen, family);
}

// LOOP: the family in network order.
link_frame openbsd_loop_frame(tcpdump_state* st, size_t caplen)
{
    return loop_frame(st, caplen, captured_bytes{st->rec_bytes, caplen}.be32(0));
}

// libpcap's link-type numbers. Ended by a row of nulls.
constexpr link_type link_types[] = {
    {1, "Ethernet", false, ether_frame},                   // DLT_EN10MB
    {8, "Slip", true, slip_frame},                         // DLT_SLIP
    {10, "FDDI", true, fddi_frame},                        // DLT_FDDI
    {113, "Linux cooked", false, sll_frame},               // DLT_LINUX_SLL
    {276, "Linux cooked v2", false, sll2_frame},           // DLT_LINUX_SLL2
    {12, "Raw IP", false, raw_frame},                      // DLT_RAW (LINKTYPE_RAW, 101, in a file)
    {14, "Raw IP", false, raw_frame},                      // DLT_RAW where it has this number
    {228, "Raw IPv4", false, raw_frame},                   // DLT_IPV4
    {229, "Raw IPv6", false, raw_frame},                   // DLT_IPV6
    {0, "BSD loopback", false, null_frame},                // DLT_NULL
    {108, "OpenBSD loopback", false, openbsd_loop_frame},  // DLT_LOOP
    {0, nullptr, false, nullptr},
};

const link_type* find_link_type(int dlt)
{
    for (const link_type* l = link_types; l->name; ++l)
        if (l->dlt == dlt)
            return l;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The record source: libpcap's one-record dispatch, through our stream.

// The stream's reads go through the run's read (capture_services), whose wait for data an
// interrupt ends: a Ctrl-C takes effect at once, also while a pipe has stopped sending. The read
// then fails, and the processing loop acts on the interrupt.
ssize_t input_read(void* cookie, char* buf, size_t size)
{
    auto* st = static_cast<tcpdump_state*>(cookie);
    ssize_t n = capture_env.read_input(st->fd, buf, size);
    if (n < 0 && errno == EINTR)
        st->interrupted = true;
    return n;
}

int input_seek(void* cookie, off64_t* pos, int whence)
{
    off_t at = lseek(static_cast<tcpdump_state*>(cookie)->fd, off_t(*pos), whence);
    if (at < 0)
        return -1;
    *pos = at;
    return 0;
}

int input_close(void* cookie) { return close(static_cast<tcpdump_state*>(cookie)->fd); }

// The record callback given to libpcap: it copies the record's header (libpcap's copy does not
// outlive the dispatch) and keeps its bytes where libpcap has them.
void copy_tcpdump_record(u_char* user, const pcap_pkthdr* header, const u_char* bytes)
{
    auto* st = reinterpret_cast<tcpdump_state*>(user);
    st->rec_hdr = *header;
    st->rec_bytes = bytes;
}

// libpcap gives a savefile one link type and one snapshot length. A pcapng file whose
// interfaces differ in either is refused when the description of the first interface that
// differs is read (in libpcap's words below): that file, and no damage of it, is why its
// packets from there on cannot be read. The text for the capture in hand, or null for another
// error.
const char* pcapng_unreadable(tcpdump_state* st, const char* err)
{
    const char* what = strstr(err, "different from the type of the first interface") ? "link types"
                       : strstr(err, "different from the snapshot length of the first interface")
                           ? "snapshot lengths"
                           : nullptr;
    if (what == nullptr)
        return nullptr;
    snprintf(st->unreadable, sizeof st->unreadable,
             "cannot be read through libpcap: its interfaces have different %s (%s); the rest "
             "of the file is not read. Split it into one file per interface (see MIXED LINK "
             "TYPES in segscope(1)).",
             what, err);
    return st->unreadable;
}

// ---------------------------------------------------------------------------
// Records read in place. A classic savefile (version 2.4, this machine's byte order,
// microsecond times) on a regular file is walked from large reads of its descriptor, each
// record handed back where it lies in the buffer: libpcap's reader makes two reads of the
// stream a record, the header's byte by byte, and copies the record once more. libpcap has
// opened the file and checked its header; the walk makes the checks libpcap's reader makes of
// each record, and ends the file with libpcap's words where it would.

constexpr size_t PCAP_FILE_HDR_LEN = 24;
constexpr size_t PCAP_REC_HDR_LEN = 16;
constexpr uint32_t PCAP_MAGIC_USEC = 0xa1b2c3d4;
// The largest captured length libpcap takes as sane in a record of the link types read here
// (its max_snaplen_for_dlt).
constexpr uint32_t PCAP_MAX_CAPLEN = 262144;
// The buffer holds two of the largest records: a record always fits once what is left of the
// buffer is moved to its start.
constexpr size_t IN_PLACE_BUF_SIZE = size_t(3) << 18;
static_assert(IN_PLACE_BUF_SIZE >= 2 * (PCAP_REC_HDR_LEN + PCAP_MAX_CAPLEN));

struct in_place_reader {
    off_t file_at;      // the file offset of buf[0]
    size_t len;         // the bytes in buf
    size_t at;          // where the next record starts in buf
    uint32_t snapshot;  // the file's snapshot length, as libpcap took it
    bool ended;         // a read found the end of the file, or failed
    int read_errno;     // the failed read's errno; 0 for none
    u_char buf[IN_PLACE_BUF_SIZE];
};

// The records of the file libpcap opened as p are read in place where the file allows it:
// the reader's state for it, or null (libpcap reads them).
in_place_reader* open_in_place(tcpdump_state* st, pcap_t* p)
{
    struct stat sb;
    if (!tcpdump_in_place || pcap_is_swapped(p) || fstat(st->fd, &sb) != 0 || !S_ISREG(sb.st_mode))
        return nullptr;
    // The stream's position is just past the file header libpcap read.
    long pos = ftell(pcap_file(p));
    if (pos < long(PCAP_FILE_HDR_LEN))
        return nullptr;
    u_char hdr[PCAP_FILE_HDR_LEN];
    if (pread(st->fd, hdr, sizeof hdr, off_t(pos) - off_t(sizeof hdr)) != ssize_t(sizeof hdr))
        return nullptr;
    uint32_t magic;
    uint16_t major, minor;
    memcpy(&magic, hdr, 4);
    memcpy(&major, hdr + 4, 2);
    memcpy(&minor, hdr + 6, 2);
    if (magic != PCAP_MAGIC_USEC || major != 2 || minor != 4 || pcap_snapshot(p) <= 0)
        return nullptr;
    if (lseek(st->fd, off_t(pos), SEEK_SET) != off_t(pos))
        return nullptr;
    auto* r = static_cast<in_place_reader*>(malloc(sizeof(in_place_reader)));
    if (r == nullptr) {
        perror("Malloc failed, fatal\n");
        exit(2);
    }
    r->file_at = off_t(pos);
    r->len = r->at = 0;
    r->snapshot = uint32_t(pcap_snapshot(p));
    r->ended = false;
    r->read_errno = 0;
    return r;
}

// Makes at least `need` bytes from the next record's start stand in the buffer, reading as
// much as fits; returns the bytes that stand there, fewer at the end of the file or after a
// failed read. Out of line: fill calls it only when a read is due.
[[gnu::noinline]] size_t refill(tcpdump_state* st, size_t need)
{
    in_place_reader* r = st->direct;
    size_t have = r->len - r->at;
    if (r->ended)
        return have;
    memmove(r->buf, r->buf + r->at, have);
    r->file_at += off_t(r->at);
    r->at = 0;
    r->len = have;
    while (r->len < need) {
        ssize_t n = capture_env.read_input(st->fd, reinterpret_cast<char*>(r->buf) + r->len,
                                           sizeof r->buf - r->len);
        if (n > 0) {
            r->len += size_t(n);
            continue;
        }
        r->ended = true;
        if (n < 0) {
            r->read_errno = errno;
            if (errno == EINTR)
                st->interrupted = true;
        }
        break;
    }
    return r->len;
}

[[gnu::always_inline]] inline size_t fill(tcpdump_state* st, size_t need)
{
    in_place_reader* r = st->direct;
    size_t have = r->len - r->at;
    return have >= need ? have : refill(st, need);
}

// The end of the file on a record that cannot be read: libpcap's word on it (none for a read
// ended by an interrupt). false, for next_record to return.
[[gnu::noinline, gnu::format(printf, 2, 3)]] bool record_unreadable(tcpdump_state* st,
                                                                    const char* fmt, ...)
{
    in_place_reader* r = st->direct;
    if (st->interrupted)
        return false;
    if (r->read_errno != 0) {
        fprintf(stderr, "PCAP error: 'error reading dump file: %s'\n", strerror(r->read_errno));
        return false;
    }
    char err[PCAP_ERRBUF_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, sizeof err, fmt, ap);
    va_end(ap);
    fprintf(stderr, "PCAP error: '%s'\n", err);
    return false;
}

// The next record read in place, as next_record.
inline bool next_record_in_place(tcpdump_state* st)
{
    in_place_reader* r = st->direct;
    size_t have = fill(st, PCAP_REC_HDR_LEN);
    if (have < PCAP_REC_HDR_LEN) {
        if (have == 0 && r->read_errno == 0)
            return false;  // the end of the file
        return record_unreadable(st,
                                 "truncated dump file; tried to read %zu header bytes, only "
                                 "got %zu",
                                 PCAP_REC_HDR_LEN, have);
    }
    // The record header in this machine's order: seconds, microseconds (signed 32-bit numbers,
    // as libpcap takes them), captured length, length on the wire.
    int32_t sec, usec;
    uint32_t caplen, len;
    memcpy(&sec, r->buf + r->at, 4);
    memcpy(&usec, r->buf + r->at + 4, 4);
    memcpy(&caplen, r->buf + r->at + 8, 4);
    memcpy(&len, r->buf + r->at + 12, 4);
    if (caplen > PCAP_MAX_CAPLEN) {
        if (caplen > r->snapshot)
            return record_unreadable(st,
                                     "invalid packet capture length %u, bigger than snaplen of "
                                     "%d",
                                     caplen, int(r->snapshot));
        return record_unreadable(st, "invalid packet capture length %u, bigger than maximum of %u",
                                 caplen, PCAP_MAX_CAPLEN);
    }
    have = fill(st, PCAP_REC_HDR_LEN + caplen);
    size_t got = have - PCAP_REC_HDR_LEN;
    if (got < caplen) {
        // A record longer than the snapshot length is cut to it: libpcap reads that much
        // first, then the rest, and its word tells which read came short.
        if (caplen > r->snapshot && got < r->snapshot)
            return record_unreadable(st,
                                     "truncated dump file; tried to read %d captured bytes, only "
                                     "got %zu",
                                     int(r->snapshot), got);
        return record_unreadable(st,
                                 "truncated dump file; tried to read %u captured bytes, only got "
                                 "%zu",
                                 caplen, got);
    }
    st->rec_hdr.ts.tv_sec = sec;
    st->rec_hdr.ts.tv_usec = usec;
    st->rec_hdr.caplen = caplen > r->snapshot ? r->snapshot : caplen;
    st->rec_hdr.len = len;
    st->rec_bytes = r->buf + r->at + PCAP_REC_HDR_LEN;
    r->at += PCAP_REC_HDR_LEN + caplen;
    return true;
}

// How far into the file the reader has got: just past the record handed back last.
long tcpdump_position(void* priv)
{
    auto* st = static_cast<tcpdump_state*>(priv);
    if (st->direct)
        return long(st->direct->file_at + off_t(st->direct->at));
    return ftell(pcap_file(st->pcap));
}

// ---------------------------------------------------------------------------

// Reads the next record into st; false at the end of the file or after a read error (with its
// message, or with what the capture in hand says of a file libpcap cannot read): read in place
// where it can be, else by libpcap's reader.
bool next_record(tcpdump_state* st)
{
    if (st->direct)
        return next_record_in_place(st);
    int ret = pcap_dispatch(st->pcap, 1, copy_tcpdump_record, reinterpret_cast<u_char*>(st));
    if (ret == 1)
        return true;
    // A read ended by an interrupt is no error of the file.
    if (ret == -1 && !st->interrupted) {
        const char* err = pcap_geterr(st->pcap);
        if (err && *err) {
            capture_in_hand.unreadable = pcapng_unreadable(st, err);
            if (capture_in_hand.unreadable == nullptr)
                fprintf(stderr, "PCAP error: '%s'\n", err);
        }
    }
    return false;
}

void release_tcpdump(void* priv)
{
    auto* st = static_cast<tcpdump_state*>(priv);
    free(st->direct);
    pcap_close(st->pcap);  // closes the stream and its descriptor
}

}  // namespace

int pread_tcpdump(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                  const u_char** ppip, const u_char** pplast)
{
    tcpdump_state* st = capture_state<tcpdump_state>();
    for (;;) {
        if (!next_record(st))
            return 0;
        // Every record of a savefile is of the file's link type, which the test took.
        if (st->link == nullptr) {
            fprintf(stderr, "Don't understand packet format (%d)\n", pcap_datalink(st->pcap));
            exit(1);
        }

        // The packet buffer holds the largest IP datagram: longer records are cut to it.
        size_t caplen = st->rec_hdr.caplen;
        if (caplen > IP_MAXPACKET_LEN)
            caplen = IP_MAXPACKET_LEN;
        // The step of the common link type is called directly, where the compiler can inline it.
        auto frame = st->link->frame;
        link_frame f = frame == ether_frame ? ether_frame(st, caplen) : frame(st, caplen);
        if (f.phys == nullptr)
            continue;
        // A record whose IP protocol byte was not captured cannot be told to be TCP.
        if (caplen < f.net_off + IP_PROTO_AT + 1) {
            if (debug > 2)
                fprintf(stderr, "pread_tcpdump: record of %lu bytes too short for an IP header\n",
                        (unsigned long)caplen);
            continue;
        }
        const u_char* rec = st->rec_bytes;  // read once: the stores below may alias it
        const u_char* ip = rec + f.net_off;

        *pphys = f.phys;
        *pphystype = PHYS_ETHER;
        *ppip = ip;
        *pplast = rec + caplen - 1;
        // The savefile's seconds are an unsigned 32-bit number, which libpcap sign-extends:
        // taken as unsigned they give the right dates up to 2106.
        ptime->tv_sec = time_t(uint32_t(st->rec_hdr.ts.tv_sec));
        ptime->tv_usec = st->rec_hdr.ts.tv_usec;
        *plen = int(st->rec_hdr.len);
        *ptlen = int(st->rec_hdr.caplen);

        bool is_ip = f.net_type == ETHERTYPE_IPV4;
        bool is_tcp = ip_proto(ip) == IPPROTO_TCP_;
        if (is_ip && is_tcp)
            return 1;
        // IPv6 after any link type's step; without -6 it is counted and passed over as before.
        // Its first 10 bytes are captured (above): a segment right after the fixed header is
        // taken without more checks.
        if (f.net_type == ETHERTYPE_IPV6) {
            if (read_ipv6 && ip_version(ip) == 6 && ip[IPV6_NEXT_AT] == IPPROTO_TCP_)
                return 1;
            if (ipv6_record_taken(ip, caplen - f.net_off))
                return 1;
        }
        if (debug > 2) {
            if (read_ipv6 && f.net_type == ETHERTYPE_IPV6) {
                fprintf(stderr, "pread_tcpdump: not a TCP packet\n");
                continue;
            }
            if (!is_ip)
                fprintf(stderr, "pread_tcpdump: not an IP packet\n");
            if (!is_tcp)
                fprintf(stderr, "pread_tcpdump: not a TCP packet\n");
        }
    }
}

namespace {

// libpcap's handle of the savefile on standard input, read through a stream of st's own; null
// when standard input holds no savefile, with libpcap's word on it in errbuf.
pcap_t* open_savefile(tcpdump_state* st, char* errbuf, size_t errlen)
{
    st->fd = capture_env.dup_input();
    FILE* fp = nullptr;
    if (st->fd >= 0) {
        cookie_io_functions_t io{input_read, nullptr, input_seek, input_close};
        fp = fopencookie(st, "r", io);
    }
    if (fp == nullptr) {
        if (errno == ENOMEM) {
            perror("Malloc failed, fatal\n");
            exit(2);
        }
        snprintf(errbuf, errlen, "dup: %s", strerror(errno));
        if (st->fd >= 0)
            close(st->fd);
        return nullptr;
    }
    setvbuf(fp, st->read_buf, _IOFBF, sizeof st->read_buf);
    errno = 0;
    pcap_t* p = pcap_fopen_offline(fp, errbuf);
    if (p == nullptr) {
        if (errno == ENOMEM) {  // libpcap could not allocate its handle or buffer
            fprintf(stderr, "PCAP said: '%s'\n", errbuf);
            exit(2);
        }
        fclose(fp);
    }
    return p;
}

}  // namespace

bool tcpdump_reads_in_place()
{
    return capture_in_hand.next_packet_op == pread_tcpdump &&
           capture_state<tcpdump_state>()->direct != nullptr;
}

pread_f* is_tcpdump()
{
    // The savefile of an earlier file is finished: its descriptor goes before another is taken.
    ReleaseCapture();

    auto* st = static_cast<tcpdump_state*>(MallocZ(sizeof(tcpdump_state)));
    st->fddi_offset = -1;
    char errbuf[PCAP_ERRBUF_SIZE];
    errbuf[0] = '\0';
    pcap_t* p = open_savefile(st, errbuf, sizeof errbuf);
    if (p == nullptr) {
        if (debug > 2)
            fprintf(stderr, "PCAP said: '%s'\n", errbuf);
        free(st);
        rewind(stdin);
        return nullptr;
    }

    if (debug)
        printf("Using 'pcap' version of tcpdump\n");

    int type = pcap_datalink(p);
    const link_type* link = find_link_type(type);
    if (link == nullptr) {
        if (debug)
            fprintf(stderr, "is_tcpdump: Don't understand packet format (%d)\n", type);
        pcap_close(p);
        free(st);
        rewind(stdin);
        return nullptr;
    }
    if (link->builds_header) {
        st->ep_hdr[ETHER_TYPE_AT] = ETHERTYPE_IPV4 >> 8;
        st->ep_hdr[ETHER_TYPE_AT + 1] = ETHERTYPE_IPV4 & 0xff;
    }
    if (debug)
        fprintf(stderr, "Tcpdump format, physical type is %d (%s)\n", type, link->name);
    st->pcap = p;
    st->link = link;
    st->direct = open_in_place(st, p);
    pread_f* reader = OpenCapture(pread_tcpdump, st, release_tcpdump, pcap_file(p), &st->tags);
    capture_in_hand.position_op = tcpdump_position;
    return reader;
}
