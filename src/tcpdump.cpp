// tcpdump savefiles, read through libpcap from standard input.
//
// The savefile layout is libpcap's business. Link types taken:
//   1  Ethernet: 14-byte link header, handed back as it is
//   8  SLIP:     16 bytes before the IP header; a zero link header of type 0x0800
//  10  FDDI:     IP header found after the file's first LLC/SNAP header
//                AA 03 00 00 00 08 00
#include "tcpdump.h"

#include "file_formats.h"

#include <pcap.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Savefile of the file in hand. libpcap reads it through a duplicate of standard input's
// descriptor (sharing its file offset), so that closing the handle leaves standard input open.
pcap_t* pcap_handle = nullptr;
int link_type = 0;  // of pcap_handle

// The record just read. Its bytes stay in libpcap's buffer, which holds them until the next
// record is read: the packet is handed back in place, without a copy. The callback keeps the
// header (libpcap's copy does not outlive the dispatch) and the bytes; the reader takes the
// link header off.
u_char ep_hdr[ETHER_HDR_LEN];       // the link header of SLIP and FDDI records: zeros, IP type
pcap_pkthdr rec_hdr;                // record header
const u_char* rec_bytes = nullptr;  // the record's captured bytes
int fddi_offset = -1;               // offset of the IP header in this file's FDDI records

constexpr int DLT_ETHER = 1, DLT_SLIP_ = 8, DLT_FDDI_ = 10;
constexpr u_char fddi_snap[7] = {0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

// Offset of the IP header in the record just read, and its link header; -1 when the record
// has none (too short for its link header, or an FDDI record before any LLC/SNAP header).
long link_offset(size_t caplen, const u_char** pphys)
{
    switch (link_type) {
    case DLT_ETHER:
        if (caplen < ETHER_HDR_LEN) {
            if (debug > 2)
                fprintf(stderr, "pread_tcpdump: record of %lu bytes too short for a link header\n",
                        (unsigned long)caplen);
            return -1;
        }
        *pphys = rec_bytes;
        return ETHER_HDR_LEN;
    case DLT_SLIP_: *pphys = ep_hdr; return 16;
    case DLT_FDDI_:
        if (fddi_offset < 0 && caplen >= sizeof fddi_snap) {
            for (size_t i = 0; i + sizeof fddi_snap <= caplen; ++i) {
                if (memcmp(rec_bytes + i, fddi_snap, sizeof fddi_snap) == 0) {
                    fddi_offset = int(i + sizeof fddi_snap);
                    break;
                }
            }
        }
        if (fddi_offset < 0) {
            if (debug > 2)
                fprintf(stderr, "pread_tcpdump: no LLC/SNAP IP header in FDDI record, skipped\n");
            return -1;
        }
        *pphys = ep_hdr;
        return fddi_offset;
    default: fprintf(stderr, "Don't understand packet format (%d)\n", link_type); exit(1);
    }
}

// libpcap reads the savefile through a stream of our own over a duplicate of standard input's
// descriptor. Its reads wait for data with ppoll, which an interrupt always ends (it is not
// restarted as reads are): so an interrupt also takes effect while a pipe has stopped sending.
// The read then fails, and the processing loop acts on the interrupt.
ssize_t input_read(void* cookie, char* buf, size_t size)
{
    int fd = int(intptr_t(cookie));
    sigset_t sigint, old;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    for (;;) {
        // The interrupt is blocked from the test of quit_signal until ppoll waits with the
        // previous mask, so that one arriving in between is not missed.
        sigprocmask(SIG_BLOCK, &sigint, &old);
        if (quit_signal) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            errno = EINTR;
            return -1;
        }
        pollfd pfd{fd, POLLIN, 0};
        int ready = ppoll(&pfd, 1, nullptr, &old);
        int err = errno;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (ready < 0) {
            if (err == EINTR)
                continue;
            errno = err;
            return -1;
        }
        ssize_t n = read(fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

int input_seek(void* cookie, off64_t* pos, int whence)
{
    off_t at = lseek(int(intptr_t(cookie)), off_t(*pos), whence);
    if (at < 0)
        return -1;
    *pos = at;
    return 0;
}

int input_close(void* cookie) { return close(int(intptr_t(cookie))); }

// A descriptor for the savefile's stream; when every descriptor is taken, a managed output
// file gives its own up (it is reopened at its next use).
int dup_input()
{
    for (;;) {
        int fd = dup(fileno(stdin));
        if (fd >= 0 || errno != EMFILE || !Mfree_one())
            return fd;
    }
}

// The record callback given to libpcap: it copies the record's header (libpcap's copy does
// not outlive the dispatch) and keeps its bytes where libpcap has them.
void copy_tcpdump_record(u_char* /*user*/, const pcap_pkthdr* header, const u_char* bytes)
{
    rec_hdr = *header;
    rec_bytes = bytes;
}

}  // namespace

int pread_tcpdump(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                  const u_char** ppip, const u_char** pplast)
{
    for (;;) {
        int ret = pcap_dispatch(pcap_handle, 1, copy_tcpdump_record, nullptr);
        if (ret != 1) {
            // A read ended by an interrupt is no error of the file.
            if (ret == -1 && !quit_signal) {
                const char* err = pcap_geterr(pcap_handle);
                if (err && *err)
                    fprintf(stderr, "PCAP error: '%s'\n", err);
            }
            return 0;
        }

        // The packet buffer holds the largest IP datagram: longer records are cut to it.
        size_t caplen = rec_hdr.caplen;
        if (caplen > IP_MAXPACKET_LEN)
            caplen = IP_MAXPACKET_LEN;
        const u_char* phys;
        long off = link_offset(caplen, &phys);
        if (off < 0)
            continue;
        // A record whose IP protocol byte was not captured cannot be told to be TCP.
        if (caplen < size_t(off) + IP_PROTO_AT + 1) {
            if (debug > 2)
                fprintf(stderr, "pread_tcpdump: record of %lu bytes too short for an IP header\n",
                        (unsigned long)caplen);
            continue;
        }
        const u_char* ip = rec_bytes + off;

        *pphys = phys;
        *pphystype = PHYS_ETHER;
        *ppip = ip;
        *pplast = rec_bytes + caplen - 1;
        // The savefile's seconds are an unsigned 32-bit number, which libpcap sign-extends:
        // taken as unsigned they give the right dates up to 2106.
        ptime->tv_sec = time_t(uint32_t(rec_hdr.ts.tv_sec));
        ptime->tv_usec = rec_hdr.ts.tv_usec;
        *plen = int(rec_hdr.len);
        *ptlen = int(rec_hdr.caplen);

        bool is_ip = ether_type(phys) == ETHERTYPE_IPV4;
        bool is_tcp = ip_proto(ip) == IPPROTO_TCP_;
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

void tcpdump_release()
{
    if (pcap_handle) {
        pcap_close(pcap_handle);  // closes the stream and its descriptor
        pcap_handle = nullptr;
    }
}

pread_f* is_tcpdump()
{
    // The savefile of an earlier file is finished. Its FDDI offset is its own: another file's
    // link headers may be of another length.
    tcpdump_release();
    fddi_offset = -1;

    char errbuf[PCAP_ERRBUF_SIZE];
    errbuf[0] = '\0';
    pcap_t* p = nullptr;
    int fd = dup_input();
    FILE* fp = nullptr;
    if (fd >= 0) {
        cookie_io_functions_t io{input_read, nullptr, input_seek, input_close};
        fp = fopencookie(reinterpret_cast<void*>(intptr_t(fd)), "r", io);
    }
    if (fp == nullptr) {
        if (errno == ENOMEM) {
            perror("Malloc failed, fatal\n");
            exit(2);
        }
        snprintf(errbuf, sizeof errbuf, "dup: %s", strerror(errno));
        if (fd >= 0)
            close(fd);
    } else {
        // Large reads (see INPUT_BUF_SIZE). The buffer must be given: the C library keeps its
        // own size when it allocates one. One savefile is open at a time.
        static char read_buf[INPUT_BUF_SIZE];
        setvbuf(fp, read_buf, _IOFBF, sizeof read_buf);
        errno = 0;
        p = pcap_fopen_offline(fp, errbuf);
        if (p == nullptr) {
            if (errno == ENOMEM) {  // libpcap could not allocate its handle or buffer
                fprintf(stderr, "PCAP said: '%s'\n", errbuf);
                exit(2);
            }
            fclose(fp);
        }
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
        ep_hdr[ETHER_TYPE_AT] = ETHERTYPE_IPV4 >> 8;
        ep_hdr[ETHER_TYPE_AT + 1] = ETHERTYPE_IPV4 & 0xff;
        name = "Slip";
        break;
    case DLT_FDDI_:
        ep_hdr[ETHER_TYPE_AT] = ETHERTYPE_IPV4 >> 8;
        ep_hdr[ETHER_TYPE_AT + 1] = ETHERTYPE_IPV4 & 0xff;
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
    capture_stream = pcap_file(p);
    return pread_tcpdump;
}
