// Packet dump (-p), capture times as text, and payload bytes in readable form.
#include "print.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "file_formats.h"
#include "names.h"
#include "segment.h"
#include "settings.h"
#include "tcp_options.h"
#include "util.h"

namespace {

// Six lower-case hexadecimal numbers without leading zeros, as ether_ntoa writes them.
const char* ether_text(const u_char* e)
{
    static char buf[20];
    snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x:%x", e[0], e[1], e[2], e[3], e[4], e[5]);
    return buf;
}

// The options line of a TCP header with options: their length, what they call for (said on
// standard error while the line is written, as the analysis says it again), the values read.
void print_tcp_options(const tcp_segment& seg)
{
    printf("\t    OPTS: %u bytes\t", seg.tcp_hlen - unsigned(TCP_HDR_MIN));
    const tcp_options* po = &seg.opts;
    ReportOptions(*po);
    if (po->present & OPT_MSS)
        printf(" MSS(%d)", int(po->mss));
    if (po->present & OPT_WS)
        printf(" WS(%d)", int(po->ws));
    if (po->present & OPT_TS)
        printf(" TS(%ld,%ld)", long(po->tsval), long(po->tsecr));
    if (po->sack_req)
        printf(" SACKREQ");
    if (po->sack_count >= 0) {
        printf(" SACKS(%d)", int(po->sack_count));
        for (int i = 0; i < po->sack_count; ++i)
            printf("[0x%08lx-0x%08lx]", (unsigned long)po->sacks[i].left_edge,
                   (unsigned long)po->sacks[i].right_edge);
    }
    printf("\n");
}

}  // namespace

const char* ts2ascii(const timeval* t)
{
    static char buf[96];
    if (t->tv_sec == 0 && t->tv_usec == 0)
        return "        <the epoch>       ";
    time_t secs = t->tv_sec;
    tm tmv;
    char at[64];
    if (localtime_r(&secs, &tmv) == nullptr || asctime_r(&tmv, at) == nullptr)
        snprintf(at, sizeof at, "%-19lld", (long long)secs);  // beyond the calendar text
    at[19] = '\0';                                            // the year is dropped
    snprintf(buf, sizeof buf, "%.19s.%06d", at, int(t->tv_usec));
    return buf;
}

const char* ParenServiceName(int port)
{
    static char buf[64];
    const char* s = ServiceName(port);
    if (s == nullptr || *s == '\0' || (*s >= '0' && *s <= '9'))
        return "";
    snprintf(buf, sizeof buf, "(%s)", s);
    return buf;
}

const char* ParenHostName(const u_char* addr)
{
    static char buf[NAME_TEXT_MAX + 4];
    const char* s = HostName(addr);
    if (s == nullptr || *s == '\0' || (*s >= '0' && *s <= '9'))
        return "";
    snprintf(buf, sizeof buf, "(%s)", s);
    return buf;
}

void print_ether_header(const u_char* phys)
{
    printf("\tETH Srce: %s\n", ether_text(phys + 6));
    printf("\t    Dest: %s\n", ether_text(phys + 0));
    unsigned type = get_be16(phys + 12);
    const char* name = type == 0x0800   ? "(IP)"
                       : type == 0x0806 ? "(ARP)"
                       : type == 0x8035 ? "(RARP)"
                                        : "";
    if (hex)
        printf("\t    Type: 0x%x %s\n", type, name);
    else
        printf("\t    Type: %d %s\n", int(type), name);
}

void print_ip_header(const u_char* pip, const u_char* plast)
{
    if (captured_from(pip, plast) < IP_HDR_MIN) {
        if (printtrunc)
            printf("\t[packet truncated too short for IP details]\n");
        wrap_inc(ctrunc);
        return;
    }
    printf("\tIP  Srce: %s %s\n", dotted(pip + 12), ParenHostName(pip + 12));
    printf("\t    Dest: %s %s\n", dotted(pip + 16), ParenHostName(pip + 16));
    unsigned proto = pip[9];
    const char* name = proto == 1    ? "(ICMP)"
                       : proto == 2  ? "(IGMP)"
                       : proto == 6  ? "(TCP)"
                       : proto == 8  ? "(EGP)"
                       : proto == 17 ? "(UDP)"
                                     : "";
    if (hex)
        printf("\t    Type: 0x%x %s\n", proto, name);
    else
        printf("\t    Type: %d %s\n", int(proto), name);
    printf("\t    HLEN: %d\n", int(ip_hl_bytes(pip)));
    printf("\t     TTL: %d\n", int(pip[8]));
    printf("\t     LEN: %d\n", int(get_be16(pip + 2)));
    printf("\t      ID: %d\n", int(get_be16(pip + 4)));
}

// The TCP header of a segment as decoded. A header whose fixed fields are not decoded gets its
// line instead (DumpHeaderAnomaly): the dump would otherwise show the TCP header read from
// inside the IP header, or beyond the captured bytes; one whose data offset is below the
// minimum gets its line in place of the options, which would have a negative length.
void print_tcp_header(const tcp_segment& seg)
{
    const seg_anomaly& a = anomaly_of(seg.verdict);
    if (!a.fields) {
        DumpHeaderAnomaly(seg);
        return;
    }
    printf("\tTCP SPRT: %u %s\n", unsigned(seg.sport), ParenServiceName(int(seg.sport)));
    printf("\t    DPRT: %u %s\n", unsigned(seg.dport), ParenServiceName(int(seg.dport)));
    u_char fl = seg.flags;
    printf("\t     FLG: %c%c%c%c%c%c\n", fl & TH_URG ? 'U' : '-', fl & TH_ACK ? 'A' : '-',
           fl & TH_PUSH ? 'P' : '-', fl & TH_RST ? 'R' : '-', fl & TH_SYN ? 'S' : '-',
           fl & TH_FIN ? 'F' : '-');
    if (hex) {
        printf("\t     SEQ: 0x%08x\n", seg.seq);
        printf("\t     ACK: 0x%08x\n", seg.ack);
    } else {
        printf("\t     SEQ: %d\n", int32_t(seg.seq));
        printf("\t     ACK: %d\n", int32_t(seg.ack));
    }
    printf("\t     WIN: %u\n", unsigned(seg.win));
    printf("\t    HLEN: %u\n", seg.tcp_hlen);
    if (!a.traced)
        DumpHeaderAnomaly(seg);
    else if (seg.tcp_hlen != TCP_HDR_MIN)
        print_tcp_options(seg);
    if (seg.data_len != 0)
        printf("\t    data: %u bytes\n", seg.data_len);
}

void printpacket(int len, int tlen, const u_char* phys, int phystype, const u_char* pip,
                 const u_char* plast)
{
    tcp_segment seg;
    bool tcp = ip_proto(pip) == IPPROTO_TCP_;
    if (tcp)
        DecodeSegment(pip, plast, &seg);
    printpacket(len, tlen, phys, phystype, pip, plast, tcp ? &seg : nullptr);
}

void printpacket(int len, int tlen, const u_char* phys, int phystype, const u_char* pip,
                 const u_char* plast, const tcp_segment* pseg)
{
    if (len == tlen)
        printf("\tPacket Length: %d\n", len);
    else
        printf("\tPacket Length: %d (saved length %d)\n", len, tlen);
    printf("\tCollected: %s\n", ts2ascii(&current_time));
    if (phystype == PHYS_ETHER)
        print_ether_header(phys);
    else
        printf("\tPhysical layer: %d (not understood)\n", phystype);
    print_ip_header(pip, plast);
    if (ip_proto(pip) == IPPROTO_TCP_ && pseg)
        print_tcp_header(*pseg);
}

void PrintRawData(const char* label, const u_char* first, const u_char* last)
{
    if (last < first)
        return;
    long count = long(last - first) + 1;
    printf("========================================\n");
    printf("%s (%d bytes):\n\t", label, int(count));
    int column = 0;
    for (const u_char* p = first; p <= last; ++p) {
        if (*p == 13 && p < last && p[1] == 10) {
            printf("\n\t");
            column = 0;
            ++p;
        } else if (*p >= 32 && *p <= 126) {
            putchar(*p);
            ++column;
        } else {
            printf("\\%03o", *p);
            column += 3;
        }
        if (column > 60) {
            printf("\n\t");
            column = 0;
        }
    }
    printf("\n");
}
