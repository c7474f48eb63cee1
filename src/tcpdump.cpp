// tcpdump savefiles, read through libpcap from standard input.
//
// The savefile layout is libpcap's business. Link types taken:
//   1  Ethernet: 14-byte link header, handed back as it is
//   8  SLIP:     16 bytes before the IP header; a zero link header of type 0x0800
//  10  FDDI:     IP header found after the first LLC/SNAP header AA 03 00 00 00 08 00
#include "tcpdump.h"

#include <pcap.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Savefile of the file in hand. libpcap reads it through a duplicate of standard input's
// descriptor (sharing its file offset), so that closing the handle leaves standard input open.
pcap_t* pcap_handle = nullptr;
int link_type = 0;  // of pcap_handle

// The record just read. Its bytes stay in libpcap's buffer, which holds them until the next
// record is read: the packet is handed back in place, without a copy.
u_char ep_hdr[ETHER_HDR_LEN];      // the link header of SLIP and FDDI records: zeros, IP type
pcap_pkthdr rec_hdr;               // record header
const u_char* rec_phys = nullptr;  // link header in Ethernet layout
const u_char* rec_ip = nullptr;    // first byte after the link-level header
const u_char* rec_last = nullptr;  // last captured byte
bool rec_usable = false;           // the record just read can be handed back
int fddi_offset = -1;              // offset of the IP header in FDDI records, once found

constexpr int DLT_ETHER = 1, DLT_SLIP_ = 8, DLT_FDDI_ = 10;
constexpr u_char fddi_snap[7] = {0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

// Takes the captured bytes from offset off of the record as the packet. A record whose IP
// protocol byte was not captured is not usable: it cannot be told to be TCP.
void take_ip(const u_char* bytes, size_t caplen, size_t off)
{
    if (caplen < off + 10) {
        if (debug > 2)
            fprintf(stderr, "pread_tcpdump: record of %lu bytes too short for an IP header\n",
                    (unsigned long)caplen);
        return;
    }
    rec_ip = bytes + off;
    rec_last = bytes + caplen - 1;
    rec_usable = true;
}

}  // namespace

void copy_tcpdump_record(u_char* /*user*/, const pcap_pkthdr* header, const u_char* bytes)
{
    // The packet buffer holds the largest IP datagram: longer records are cut to it.
    size_t caplen = header->caplen;
    if (caplen > IP_MAXPACKET_LEN)
        caplen = IP_MAXPACKET_LEN;
    rec_hdr = *header;
    rec_usable = false;

    int type = link_type;
    switch (type) {
    case DLT_ETHER:
        if (caplen < ETHER_HDR_LEN) {
            if (debug > 2)
                fprintf(stderr, "pread_tcpdump: record of %lu bytes too short for a link header\n",
                        (unsigned long)caplen);
            return;
        }
        rec_phys = bytes;
        take_ip(bytes, caplen, ETHER_HDR_LEN);
        break;
    case DLT_SLIP_:
        rec_phys = ep_hdr;
        take_ip(bytes, caplen, 16);
        break;
    case DLT_FDDI_:
        if (fddi_offset < 0 && caplen >= sizeof fddi_snap) {
            for (size_t i = 0; i + sizeof fddi_snap <= caplen; ++i) {
                if (memcmp(bytes + i, fddi_snap, sizeof fddi_snap) == 0) {
                    fddi_offset = int(i + sizeof fddi_snap);
                    break;
                }
            }
        }
        if (fddi_offset < 0) {
            if (debug > 2)
                fprintf(stderr, "pread_tcpdump: no LLC/SNAP IP header in FDDI record, skipped\n");
            return;
        }
        rec_phys = ep_hdr;
        take_ip(bytes, caplen, size_t(fddi_offset));
        break;
    default:
        fprintf(stderr, "Don't understand packet format (%d)\n", type);
        exit(1);
    }
}

int pread_tcpdump(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                  const u_char** ppip, const u_char** pplast)
{
    for (;;) {
        int ret = pcap_dispatch(pcap_handle, 1, copy_tcpdump_record, nullptr);
        if (ret == -1) {
            const char* err = pcap_geterr(pcap_handle);
            if (err && *err)
                fprintf(stderr, "PCAP error: '%s'\n", err);
            return 0;
        }
        if (ret != 1)
            return 0;

        if (!rec_usable)
            continue;

        *pphys = rec_phys;
        *pphystype = PHYS_ETHER;
        *ppip = rec_ip;
        *pplast = rec_last;
        ptime->tv_sec = rec_hdr.ts.tv_sec;
        ptime->tv_usec = rec_hdr.ts.tv_usec;
        *plen = int(rec_hdr.len);
        *ptlen = int(rec_hdr.caplen);

        bool is_ip = get_be16(rec_phys + 12) == 0x0800;
        bool is_tcp = rec_ip[9] == 6;
        if (is_ip && is_tcp)
            return 1;
        if (debug > 2) {
            if (!is_ip)
                fprintf(stderr, "pread_tcpdump: not an IP packet\n");
            if (!is_tcp)
                fprintf(stderr, "pread_tcpdump: not a TCP packet\n");
        }
    }
}

pread_f* is_tcpdump()
{
    // The savefile of an earlier file is finished.
    if (pcap_handle) {
        pcap_close(pcap_handle);
        pcap_handle = nullptr;
    }

    char errbuf[PCAP_ERRBUF_SIZE];
    errbuf[0] = '\0';
    pcap_t* p = nullptr;
    int fd = dup(fileno(stdin));
    FILE* fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr) {
        snprintf(errbuf, sizeof errbuf, "dup: %s", strerror(errno));
        if (fd >= 0)
            close(fd);
    } else {
        // Large reads: a savefile is read front to back, and a system call per 4 KB would
        // cost more than the analysis of the packets in it.
        setvbuf(fp, nullptr, _IOFBF, 1 << 16);
        p = pcap_fopen_offline(fp, errbuf);
        if (p == nullptr)
            fclose(fp);
    }
    if (p == nullptr) {
        if (debug > 2)
            fprintf(stderr, "PCAP said: '%s'\n", errbuf);
        rewind(stdin);
        return nullptr;
    }

    if (debug)
        printf("Using 'pcap' version of tcpdump\n");

    memset(ep_hdr, 0, sizeof ep_hdr);
    int type = pcap_datalink(p);
    const char* name;
    switch (type) {
    case DLT_ETHER: name = "Ethernet"; break;
    case DLT_SLIP_:
        ep_hdr[12] = 0x08;
        ep_hdr[13] = 0x00;
        name = "Slip";
        break;
    case DLT_FDDI_:
        ep_hdr[12] = 0x08;
        ep_hdr[13] = 0x00;
        name = "FDDI";
        break;
    default:
        if (debug)
            fprintf(stderr, "is_tcpdump: Don't understand packet format (%d)\n", type);
        pcap_close(p);
        rewind(stdin);
        return nullptr;
    }
    if (debug)
        fprintf(stderr, "Tcpdump format, physical type is %d (%s)\n", type, name);
    pcap_handle = p;
    link_type = type;
    return pread_tcpdump;
}
