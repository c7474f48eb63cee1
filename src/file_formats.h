// The capture formats, in the order in which they are tried, and what their readers share.
#ifndef SEGSCOPE_FILE_FORMATS_H
#define SEGSCOPE_FILE_FORMATS_H

#include "segscope.h"
#include "tcpdump.h"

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

// The stream from which the reader of the file in hand reads it (standard input, or the
// savefile reader's own stream over it); its position, less what it holds in its buffer, is
// how far the reader has got. Set by the format test that answers.
inline FILE* capture_stream = nullptr;

// Gives up what the reader of the file in hand holds (its descriptors), before the next file
// is opened.
void ReleaseCapture();

// A record of the formats that store an Ethernet frame as it is (snoop, EtherPeek,
// NetMetrix), as its record header describes it. The rest of the record follows on standard
// input: the 14-byte link header and the packet (`stored` bytes in all), then `padding` bytes.
struct ether_record {
    const char* format;       // the format's name in messages: "snoop", "EP", "netm"
    const char* length_name;  // the header's name for `stored`: "included", "stored", ...
    long offset;              // where the record starts in the file
    uint32_t wire_len;        // the packet's length on the wire
    uint32_t stored;
    uint32_t padding;
    timeval time;
};

// What such a reader does with a record once its header is read: checks that the stored
// length holds the link header and fits the packet buffer, reads the rest of the record into
// ep_hdr and ip_buf, and, when the record is IPv4 carrying TCP, hands it back through the
// reader's parameters. Returns 1 for a packet handed back, 0 when the file ends here (a
// record out of range or cut short, with its message), -1 for a record passed over.
int pread_ether_record(const ether_record& rec, u_char* ep_hdr, u_char* ip_buf, timeval* ptime,
                       int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                       const u_char** ppip, const u_char** pplast);

#endif
