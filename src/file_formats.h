// The capture formats, in the order in which they are tried, and what their readers share: the
// handle of the capture in hand and what a reader may ask of the run.
#ifndef SEGSCOPE_FILE_FORMATS_H
#define SEGSCOPE_FILE_FORMATS_H

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "config.h"
#include "packet.h"
#include "util.h"

// ---------------------------------------------------------------------------
// The reader contract. A reader hands back the next packet of its file that is IPv4 carrying
// TCP, or with -6 TCP over IPv6 (a record of type IPv6 that ipv6_record_taken takes): its
// capture time, its length on the wire and the length captured (link header included), a
// 14-byte link header in Ethernet layout (of type IPv6 for TCP over IPv6) and its physical type,
// the IP header, and the last captured byte, at least 10 bytes after the IP header's first. It
// returns 1, or 0 at the end of the file and after a read error (with its message). The bytes
// stay valid until it is called again.
constexpr int PHYS_ETHER = 1;
using pread_f = int(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                    const u_char** ppip, const u_char** pplast);

// The format tests, one for each reader: the reader when standard input holds a file of the
// format, else null.
pread_f* is_tcpdump();
pread_f* is_snoop();
pread_f* is_EP();
pread_f* is_netm();

struct supported_format {
    pread_f* (*test_func)();  // the format's reader, or nullptr when the file is not of it
    const char* format_name;
    const char* format_descr;
};

// Ended by a row of nulls.
inline constexpr supported_format file_formats[] = {
    {is_tcpdump, "tcpdump", "tcpdump -- Public domain program from LBL"},
    {is_snoop, "snoop", "Sun Snoop -- Distributed with Solaris"},
    {is_EP, "etherpeek", "etherpeek -- Mac sniffer program"},
    {is_netm, "netmetrix", "Net Metrix -- Commercial program from HP"},
    {nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// The capture in hand: one open capture file, as libpcap's pcap_t is one. It holds the reader,
// the reader's own state (its buffers and what it learnt of the file: a link type, an offset,
// a version) and the release of that state. The format test that answers opens it; the driver
// releases it before it opens the next file. A reader keeps nothing of a file anywhere else,
// so nothing found in one file can reach the next.
struct capture_handle {
    pread_f* next_packet_op;         // the reader
    void (*release_op)(void* priv);  // gives up what priv holds besides its memory; may be null
    void* priv;                      // the reader's state, a block of MallocZ
    // The stream the reader reads (standard input, or a stream of the reader's own over it): its
    // position, less what it holds in its buffer, is how far the reader has got.
    FILE* stream;
    // For a format whose records count the capture tool's own drops (snoop: the packets lost
    // before the record since the file's first one), where priv keeps the count of the record
    // in hand; null for a format that records none.
    const uint32_t* drops;
    // The capture's number in the run, from 1 (0: none yet): tells a new file from the one before
    // when what it says of itself (a count that starts again) cannot.
    uint32_t serial;
    // The VLAN tags peeled off the packet handed back last (in priv); null for a reader that
    // peels none.
    const vlan_stack* tags;
    // Set by a reader that ended the file because the rest of it cannot be read by this
    // program (not a damage of the file: a file it cannot take whole), saying why; the driver
    // says it with the file's name, and the run fails at its end. Null otherwise.
    const char* unreadable;
    // How far into the file the reader has got, for a reader whose stream cannot tell it (it
    // reads the file by other means); null where the stream's position tells it.
    long (*position_op)(void* priv);
};
inline capture_handle capture_in_hand = {};

// A capture of the run has counted its drops: set when one that counts them is opened, kept
// to the end of the run (a figure of the drops means nothing for a run with no such file).
inline bool capture_drops_recorded = false;

// Makes priv (a block of MallocZ) the state of the capture in hand, after giving up that of a
// capture still open; returns the reader, for the format test to return. tags: where the
// reader leaves the tags of each packet, when it peels any.
pread_f* OpenCapture(pread_f* reader, void* priv, void (*release_op)(void*), FILE* stream,
                     const vlan_stack* tags = nullptr);

// Gives up the capture in hand (its descriptors, its buffers), if one is open.
void ReleaseCapture();

// Tells that the capture in hand counts its drops, at *drops in its state (see
// capture_handle::drops).
void CaptureCountsDrops(const uint32_t* drops);

// The capture tool's drops as the record in hand counts them; 0 for a format that records none.
inline uint32_t CaptureDrops() { return capture_in_hand.drops ? *capture_in_hand.drops : 0; }

// Gives up the capture in hand and forgets that a capture of the run counted its drops, as at
// start. For tests (run_reset).
void capture_reset();

// The reader's state of the capture in hand.
template <class T> T* capture_state() { return static_cast<T*>(capture_in_hand.priv); }

// ---------------------------------------------------------------------------
// What a reader may ask of the run beyond its own file. The driver sets its own before the first
// file (see segscope.cpp); the tests and fuzz targets that call a reader without the driver get
// the plain ones.
struct capture_services {
    // A descriptor of standard input's file for the reader's own use (-1 with errno on failure).
    // The driver's gives a descriptor of the run up when every one is taken.
    int (*dup_input)();
    // Reads as read(2) does. The driver's ends a wait for data when an interrupt arrives: -1 with
    // EINTR, which is then no error of the file.
    ssize_t (*read_input)(int fd, char* buf, size_t size);
};
int plain_dup_input();
ssize_t plain_read_input(int fd, char* buf, size_t size);
inline capture_services capture_env = {plain_dup_input, plain_read_input};

// Whether a record whose link layer says IPv6 is handed back: TCP over IPv6 (ipv6_carries_tcp)
// read with -6. Without -6 such a record is counted (ipv6_skipped, said at the end of the run)
// and passed over, as the records that are not TCP over IPv6 are. Every reader asks it after
// its link-layer step, whatever the link type.
bool ipv6_record_taken(const u_char* ip, size_t captured);

// ---------------------------------------------------------------------------
// The readers of the formats that store an Ethernet frame as it is (snoop, EtherPeek,
// NetMetrix).

// Their buffers: the link header and the packet, as the reader contract hands them back.
struct ether_buffers {
    u_char ep_hdr[ETHER_HDR_LEN];
    u_char ip_buf[IP_MAXPACKET_LEN];
    vlan_stack tags;  // the record's VLAN tags, peeled off ip_buf's start
};

// A record as its record header describes it. The rest of the record follows on standard input:
// the 14-byte link header and the packet (`stored` bytes in all), then `padding` bytes.
struct ether_record {
    const char* format;       // the format's name in messages: "snoop", "EP", "netm"
    const char* length_name;  // the header's name for `stored`: "included", "stored", ...
    long offset;              // where the record starts in the file
    uint32_t wire_len;        // the packet's length on the wire
    uint32_t stored;
    uint32_t padding;
    timeval time;
};

// What such a reader does with a record once its header is read: checks that the stored length
// holds the link header and fits the packet buffer, reads the rest of the record into the
// buffers, peels VLAN tags off (the link header handed back then has the inner type), and, when
// the record is IPv4 carrying TCP (or one of type IPv6 that ipv6_record_taken takes), hands it
// back through the reader's parameters. Returns 1 for a packet handed back, 0 when the file ends
// here (a record out of range or cut short, with its message), -1 for a record passed over.
int pread_ether_record(const ether_record& rec, ether_buffers* buf, timeval* ptime, int* plen,
                       int* ptlen, const u_char** pphys, int* pphystype, const u_char** ppip,
                       const u_char** pplast);

#endif
