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

namespace {

// "(name)" of a host text that is a name; empty for an address's text (which starts with a
// digit, or for IPv6 holds a colon).
const char* paren_name(const char* s)
{
    static char buf[NAME_TEXT_MAX + 4];
    if (s == nullptr || *s == '\0' || (*s >= '0' && *s <= '9') || strchr(s, ':'))
        return "";
    snprintf(buf, sizeof buf, "(%s)", s);
    return buf;
}

}  // namespace

const char* ParenHostName(const u_char* addr)
{
    static char buf[NAME_TEXT_MAX + 4];
    const char* s = HostName(addr);
    if (s == nullptr || *s == '\0' || (*s >= '0' && *s <= '9'))
        return "";
    snprintf(buf, sizeof buf, "(%s)", s);
    return buf;
}

const char* ParenHostName6(const u_char* addr) { return paren_name(HostName6(addr)); }

void print_ether_header(const u_char* phys)
{
    printf("\tETH Srce: %s\n", ether_text(phys + 6));
    printf("\t    Dest: %s\n", ether_text(phys + 0));
    unsigned type = get_be16(phys + 12);
    const char* name = type == 0x0800   ? "(IP)"
                       : type == 0x0806 ? "(ARP)"
                       : type == 0x8035 ? "(RARP)"
                       : type == 0x86DD ? "(IPv6)"
                                        : "";
    if (hex)
        printf("\t    Type: 0x%x %s\n", type, name);
    else
        printf("\t    Type: %d %s\n", int(type), name);
}

// A tag's line: its TPID (in the form of the type line) and name, its priority, "DEI" when its
// drop eligible bit is set, its VLAN id. Under the type line, which gives the inner type: the
// type that decides what the frame carries, as for an untagged frame.
void print_vlan_tags(const vlan_stack& tags)
{
    for (unsigned i = 0; i < tags.count && i < VLAN_TAGS_MAX; ++i) {
        const vlan_tag& t = tags.tag[i];
        const char* name = t.tpid == ETHERTYPE_8021Q    ? "(802.1Q)"
                           : t.tpid == ETHERTYPE_8021AD ? "(802.1ad)"
                           : t.tpid == ETHERTYPE_QINQ   ? "(QinQ)"
                                                        : "";
        const char* dei = vlan_dei(t.tci) ? " DEI" : "";
        if (hex)
            printf("\t    VLAN: 0x%x %s prio %u%s id %u\n", unsigned(t.tpid), name, vlan_pcp(t.tci),
                   dei, vlan_id(t.tci));
        else
            printf("\t    VLAN: %d %s prio %u%s id %u\n", int(t.tpid), name, vlan_pcp(t.tci), dei,
                   vlan_id(t.tci));
    }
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

namespace {

// The names of the next header values that the IPv6 block shows (IANA's keywords).
const char* next_header_name(unsigned next)
{
    switch (next) {
    case IPPROTO_HOPOPTS_: return "(HOPOPT)";
    case IPPROTO_TCP_: return "(TCP)";
    case 17: return "(UDP)";
    case IPPROTO_ROUTING_: return "(IPv6-Route)";
    case IPPROTO_FRAGMENT_: return "(IPv6-Frag)";
    case IPPROTO_AH_: return "(AH)";
    case 58: return "(IPv6-ICMP)";
    case 59: return "(IPv6-NoNxt)";
    case IPPROTO_DSTOPTS_: return "(IPv6-Opts)";
    default: return "";
    }
}

void print_next_header(const char* label, unsigned next)
{
    if (hex)
        printf("\t    %s: 0x%x %s", label, next, next_header_name(next));
    else
        printf("\t    %s: %u %s", label, next, next_header_name(next));
}

}  // namespace

// The IPv6 block: the fixed header's fields in their order, then one line for each extension
// header before the TCP header with its type and length (a fragment header with its offset and
// whether more fragments follow), as far as the headers were captured.
void print_ipv6_header(const u_char* pip, const u_char* plast)
{
    captured_bytes b{pip, captured_from(pip, plast)};
    if (!b.has(0, IPV6_HDR_LEN)) {
        if (printtrunc)
            printf("\t[packet truncated too short for IP details]\n");
        wrap_inc(ctrunc);
        return;
    }
    uint32_t first = b.be32(0);
    printf("\tIP6 VERS: %u\n", unsigned(first >> 28));
    printf("\t    TCLS: 0x%02x\n", unsigned(first >> 20) & 0xff);
    printf("\t    FLOW: 0x%05x\n", unsigned(first & 0xfffff));
    printf("\t    PLEN: %u\n", unsigned(b.be16(IPV6_PLEN_AT)));
    unsigned next = b.u8(IPV6_NEXT_AT);
    print_next_header("NEXT", next);
    printf("\n");
    printf("\t    HLIM: %u\n", unsigned(b.u8(IPV6_HLIM_AT)));
    printf("\t    Srce: %s %s\n", ipv6_text(pip + IPV6_SRC_AT), ParenHostName6(pip + IPV6_SRC_AT));
    printf("\t    Dest: %s %s\n", ipv6_text(pip + IPV6_DST_AT), ParenHostName6(pip + IPV6_DST_AT));
    size_t off = IPV6_HDR_LEN;
    while (ipv6_is_ext(next)) {
        size_t len = ipv6_ext_len(b, next, off);
        if (len == 0)
            break;
        print_next_header("EXTH", next);
        printf(" %u bytes", unsigned(len));
        if (next == IPPROTO_FRAGMENT_ && b.has(off + 2, 2)) {
            uint16_t fo = b.be16(off + 2);
            printf(", offset %u, %s", unsigned(fo & 0xfff8), fo & 1 ? "more fragments" : "last");
        }
        printf("\n");
        next = b.u8(off);
        off += len;
    }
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
    bool tcp;
    if (ip_version(pip) == 6) {
        tcp = ipv6_carries_tcp(pip, captured_from(pip, plast));
        if (tcp)
            DecodeSegment6(pip, plast, &seg);
    } else {
        tcp = ip_proto(pip) == IPPROTO_TCP_;
        if (tcp)
            DecodeSegment(pip, plast, &seg);
    }
    printpacket(len, tlen, phys, phystype, pip, plast, tcp ? &seg : nullptr);
}

void printpacket(int len, int tlen, const u_char* phys, int phystype, const u_char* pip,
                 const u_char* plast, const tcp_segment* pseg, const vlan_stack* tags)
{
    if (len == tlen)
        printf("\tPacket Length: %d\n", len);
    else
        printf("\tPacket Length: %d (saved length %d)\n", len, tlen);
    printf("\tCollected: %s\n", ts2ascii(&current_time));
    if (phystype == PHYS_ETHER) {
        print_ether_header(phys);
        if (tags)
            print_vlan_tags(*tags);
    } else
        printf("\tPhysical layer: %d (not understood)\n", phystype);
    if (pseg ? pseg->v6 : ip_version(pip) == 6) {
        print_ipv6_header(pip, plast);
        if (pseg)
            print_tcp_header(*pseg);
        return;
    }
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
