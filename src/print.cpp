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

// The dump's text, made by hand and written out a packet at a time: a formatted write per field
// took nine tenths of a run with -p. Each piece is the text printf's format gave it. What is
// made so far goes out before anything else writes (the options' messages, an anomaly's
// line), so that the streams get their bytes in the order they always did.
struct dump_text : out_buffer<16384> {
    template <size_t N> void lit(const char (&t)[N]) { put(t, N - 1); }
    void ch(char c)
    {
        *room(1) = c;
        ++n;
    }
    // %u, and %d of a value known not to be negative
    void dec(uint32_t v) { n = size_t(PutDecimal(room(10), v) - buf); }
    // %d
    void sdec(int32_t v)
    {
        char* p = room(11);
        if (v < 0) {
            *p++ = '-';
            p = PutDecimal(p, uint32_t(0) - uint32_t(v));
        } else {
            p = PutDecimal(p, uint32_t(v));
        }
        n = size_t(p - buf);
    }
    // %x, or %0Nx for width N
    void hex(uint32_t v, int width = 1)
    {
        static const char digits[] = "0123456789abcdef";
        char tmp[8];
        int k = 0;
        do {
            tmp[k++] = digits[v & 0xf];
            v >>= 4;
        } while (v);
        while (k < width)
            tmp[k++] = '0';
        char* p = room(8);
        while (k)
            *p++ = tmp[--k];
        n = size_t(p - buf);
    }
    // a field's number as the -X/-D setting writes it: "0x%x" or "%d"
    void type_number(uint32_t v)
    {
        if (::hex) {
            lit("0x");
            hex(v);
        } else {
            sdec(int32_t(v));
        }
    }
};

dump_text dump;

// Six lower-case hexadecimal numbers without leading zeros, as ether_ntoa writes them.
void put_ether(const u_char* e)
{
    for (int i = 0; i < 6; ++i) {
        if (i)
            dump.ch(':');
        dump.hex(e[i]);
    }
}

// The options line of a TCP header with options: their length, what they call for (said on
// standard error while the line is written, as the analysis says it again), the values read.
void put_tcp_options(const tcp_segment& seg)
{
    dump.lit("\t    OPTS: ");
    dump.dec(seg.tcp_hlen - unsigned(TCP_HDR_MIN));
    dump.lit(" bytes\t");
    const tcp_options* po = &seg.opts;
    dump.flush();
    ReportOptions(*po);
    if (po->present & OPT_MSS) {
        dump.lit(" MSS(");
        dump.sdec(int(po->mss));
        dump.ch(')');
    }
    if (po->present & OPT_WS) {
        dump.lit(" WS(");
        dump.sdec(int(po->ws));
        dump.ch(')');
    }
    if (po->present & OPT_TS) {
        dump.lit(" TS(");
        dump.dec(po->tsval);
        dump.ch(',');
        dump.dec(po->tsecr);
        dump.ch(')');
    }
    if (po->sack_req)
        dump.lit(" SACKREQ");
    if (po->sack_count >= 0) {
        dump.lit(" SACKS(");
        dump.sdec(int(po->sack_count));
        dump.ch(')');
        for (int i = 0; i < po->sack_count; ++i) {
            dump.lit("[0x");
            dump.hex(po->sacks[i].left_edge, 8);
            dump.lit("-0x");
            dump.hex(po->sacks[i].right_edge, 8);
            dump.ch(']');
        }
    }
    dump.ch('\n');
}

// The day and time of day of the seconds last written: most packets share their second with
// the packet before.
struct date_cache {
    bool valid;
    time_t secs;
    char text[20];  // "%.19s" of asctime's text
};
date_cache last_date = {};

}  // namespace

const char* ts2ascii(const timeval* t)
{
    static char buf[96];
    if (t->tv_sec == 0 && t->tv_usec == 0)
        return "        <the epoch>       ";
    time_t secs = t->tv_sec;
    if (!last_date.valid || last_date.secs != secs) {
        tm tmv;
        char at[64];
        if (localtime_r(&secs, &tmv) == nullptr || asctime_r(&tmv, at) == nullptr)
            snprintf(at, sizeof at, "%-19lld", (long long)secs);  // beyond the calendar text
        at[19] = '\0';                                            // the year is dropped
        memcpy(last_date.text, at, 20);
        last_date.secs = secs;
        last_date.valid = true;
    }
    // "%.19s.%06d"
    size_t len = strlen(last_date.text);
    memcpy(buf, last_date.text, len);
    char* p = buf + len;
    *p++ = '.';
    int32_t usec = int32_t(t->tv_usec);
    uint32_t mag = usec < 0 ? uint32_t(0) - uint32_t(usec) : uint32_t(usec);
    if (usec < 0)
        *p++ = '-';
    p = PutDecimal(p, mag, usec < 0 ? 5 : 6);
    *p = '\0';
    return buf;
}

void print_reset() { last_date = date_cache{}; }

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

// The names' lookups say what they do on standard error with -ddd: what is made so far goes
// out before.
void before_lookup()
{
    if (debug >= 3)
        dump.flush();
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

namespace {

void put_ether_header(const u_char* phys)
{
    dump.lit("\tETH Srce: ");
    put_ether(phys + 6);
    dump.lit("\n\t    Dest: ");
    put_ether(phys + 0);
    unsigned type = get_be16(phys + 12);
    const char* name = type == 0x0800   ? "(IP)"
                       : type == 0x0806 ? "(ARP)"
                       : type == 0x8035 ? "(RARP)"
                       : type == 0x86DD ? "(IPv6)"
                                        : "";
    dump.lit("\n\t    Type: ");
    dump.type_number(type);
    dump.ch(' ');
    dump.put(name);
    dump.ch('\n');
}

// A tag's line: its TPID (in the form of the type line) and name, its priority, "DEI" when its
// drop eligible bit is set, its VLAN id. Under the type line, which gives the inner type: the
// type that decides what the frame carries, as for an untagged frame.
void put_vlan_tags(const vlan_stack& tags)
{
    for (unsigned i = 0; i < tags.count && i < VLAN_TAGS_MAX; ++i) {
        const vlan_tag& t = tags.tag[i];
        const char* name = t.tpid == ETHERTYPE_8021Q    ? "(802.1Q)"
                           : t.tpid == ETHERTYPE_8021AD ? "(802.1ad)"
                           : t.tpid == ETHERTYPE_QINQ   ? "(QinQ)"
                                                        : "";
        dump.lit("\t    VLAN: ");
        dump.type_number(t.tpid);
        dump.ch(' ');
        dump.put(name);
        dump.lit(" prio ");
        dump.dec(vlan_pcp(t.tci));
        if (vlan_dei(t.tci))
            dump.lit(" DEI");
        dump.lit(" id ");
        dump.dec(vlan_id(t.tci));
        dump.ch('\n');
    }
}

void put_truncated_ip()
{
    if (printtrunc)
        dump.lit("\t[packet truncated too short for IP details]\n");
    wrap_inc(ctrunc);
}

void put_ip_header(const u_char* pip, const u_char* plast)
{
    if (captured_from(pip, plast) < IP_HDR_MIN) {
        put_truncated_ip();
        return;
    }
    before_lookup();
    dump.lit("\tIP  Srce: ");
    dump.put(dotted(pip + 12));
    dump.ch(' ');
    dump.put(ParenHostName(pip + 12));
    dump.ch('\n');  // the line whole before a lookup's message
    before_lookup();
    dump.lit("\t    Dest: ");
    dump.put(dotted(pip + 16));
    dump.ch(' ');
    dump.put(ParenHostName(pip + 16));
    unsigned proto = pip[9];
    const char* name = proto == 1    ? "(ICMP)"
                       : proto == 2  ? "(IGMP)"
                       : proto == 6  ? "(TCP)"
                       : proto == 8  ? "(EGP)"
                       : proto == 17 ? "(UDP)"
                                     : "";
    dump.lit("\n\t    Type: ");
    dump.type_number(proto);
    dump.ch(' ');
    dump.put(name);
    dump.lit("\n\t    HLEN: ");
    dump.dec(ip_hl_bytes(pip));
    dump.lit("\n\t     TTL: ");
    dump.dec(pip[8]);
    dump.lit("\n\t     LEN: ");
    dump.dec(get_be16(pip + 2));
    dump.lit("\n\t      ID: ");
    dump.dec(get_be16(pip + 4));
    dump.ch('\n');
}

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

// "\t    %s: 0x%x %s" (or "%u" for -D) of a next header value.
void put_next_header(const char* label, unsigned next)
{
    dump.lit("\t    ");
    dump.put(label);
    dump.lit(": ");
    if (::hex) {
        dump.lit("0x");
        dump.hex(next);
    } else {
        dump.dec(next);
    }
    dump.ch(' ');
    dump.put(next_header_name(next));
}

// The IPv6 block: the fixed header's fields in their order, then one line for each extension
// header before the TCP header with its type and length (a fragment header with its offset and
// whether more fragments follow), as far as the headers were captured.
void put_ipv6_header(const u_char* pip, const u_char* plast)
{
    captured_bytes b{pip, captured_from(pip, plast)};
    if (!b.has(0, IPV6_HDR_LEN)) {
        put_truncated_ip();
        return;
    }
    uint32_t first = b.be32(0);
    dump.lit("\tIP6 VERS: ");
    dump.dec(first >> 28);
    dump.lit("\n\t    TCLS: 0x");
    dump.hex((first >> 20) & 0xff, 2);
    dump.lit("\n\t    FLOW: 0x");
    dump.hex(first & 0xfffff, 5);
    dump.lit("\n\t    PLEN: ");
    dump.dec(b.be16(IPV6_PLEN_AT));
    dump.ch('\n');
    unsigned next = b.u8(IPV6_NEXT_AT);
    put_next_header("NEXT", next);
    dump.lit("\n\t    HLIM: ");
    dump.dec(b.u8(IPV6_HLIM_AT));
    dump.ch('\n');
    before_lookup();
    dump.lit("\t    Srce: ");
    dump.put(ipv6_text(pip + IPV6_SRC_AT));
    dump.ch(' ');
    dump.put(ParenHostName6(pip + IPV6_SRC_AT));
    dump.ch('\n');
    before_lookup();
    dump.lit("\t    Dest: ");
    dump.put(ipv6_text(pip + IPV6_DST_AT));
    dump.ch(' ');
    dump.put(ParenHostName6(pip + IPV6_DST_AT));
    dump.ch('\n');
    size_t off = IPV6_HDR_LEN;
    while (ipv6_is_ext(next)) {
        size_t len = ipv6_ext_len(b, next, off);
        if (len == 0)
            break;
        put_next_header("EXTH", next);
        dump.ch(' ');
        dump.dec(uint32_t(len));
        dump.lit(" bytes");
        if (next == IPPROTO_FRAGMENT_ && b.has(off + 2, 2)) {
            uint16_t fo = b.be16(off + 2);
            dump.lit(", offset ");
            dump.dec(fo & 0xfff8u);
            if (fo & 1)
                dump.lit(", more fragments");
            else
                dump.lit(", last");
        }
        dump.ch('\n');
        next = b.u8(off);
        off += len;
    }
}

// An anomaly's line, written by the segment's unit.
void put_header_anomaly(const tcp_segment& seg)
{
    dump.flush();
    DumpHeaderAnomaly(seg);
}

// The TCP header of a segment as decoded. A header whose fixed fields are not decoded gets its
// line instead (DumpHeaderAnomaly): the dump would otherwise show the TCP header read from
// inside the IP header, or beyond the captured bytes; one whose data offset is below the
// minimum gets its line in place of the options, which would have a negative length.
void put_tcp_header(const tcp_segment& seg)
{
    const seg_anomaly& a = anomaly_of(seg.verdict);
    if (!a.fields) {
        put_header_anomaly(seg);
        return;
    }
    before_lookup();
    dump.lit("\tTCP SPRT: ");
    dump.dec(seg.sport);
    dump.ch(' ');
    dump.put(ParenServiceName(int(seg.sport)));
    dump.ch('\n');
    before_lookup();
    dump.lit("\t    DPRT: ");
    dump.dec(seg.dport);
    dump.ch(' ');
    dump.put(ParenServiceName(int(seg.dport)));
    u_char fl = seg.flags;
    dump.lit("\n\t     FLG: ");
    char* p = dump.room(6);
    p[0] = fl & TH_URG ? 'U' : '-';
    p[1] = fl & TH_ACK ? 'A' : '-';
    p[2] = fl & TH_PUSH ? 'P' : '-';
    p[3] = fl & TH_RST ? 'R' : '-';
    p[4] = fl & TH_SYN ? 'S' : '-';
    p[5] = fl & TH_FIN ? 'F' : '-';
    dump.n += 6;
    if (::hex) {
        dump.lit("\n\t     SEQ: 0x");
        dump.hex(seg.seq, 8);
        dump.lit("\n\t     ACK: 0x");
        dump.hex(seg.ack, 8);
    } else {
        dump.lit("\n\t     SEQ: ");
        dump.sdec(int32_t(seg.seq));
        dump.lit("\n\t     ACK: ");
        dump.sdec(int32_t(seg.ack));
    }
    dump.lit("\n\t     WIN: ");
    dump.dec(seg.win);
    dump.lit("\n\t    HLEN: ");
    dump.dec(seg.tcp_hlen);
    dump.ch('\n');
    if (!a.traced)
        put_header_anomaly(seg);
    else if (seg.tcp_hlen != TCP_HDR_MIN)
        put_tcp_options(seg);
    if (seg.data_len != 0) {
        dump.lit("\t    data: ");
        dump.dec(seg.data_len);
        dump.lit(" bytes\n");
    }
}

}  // namespace

void print_ether_header(const u_char* phys)
{
    put_ether_header(phys);
    dump.flush();
}

void print_vlan_tags(const vlan_stack& tags)
{
    put_vlan_tags(tags);
    dump.flush();
}

void print_ip_header(const u_char* pip, const u_char* plast)
{
    put_ip_header(pip, plast);
    dump.flush();
}

void print_ipv6_header(const u_char* pip, const u_char* plast)
{
    put_ipv6_header(pip, plast);
    dump.flush();
}

void print_tcp_header(const tcp_segment& seg)
{
    put_tcp_header(seg);
    dump.flush();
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

void PrintPacketNumber(int num)
{
    dump.lit("Packet ");
    dump.sdec(num);
    dump.ch('\n');
}

void printpacket(int len, int tlen, const u_char* phys, int phystype, const u_char* pip,
                 const u_char* plast, const tcp_segment* pseg, const vlan_stack* tags)
{
    dump.lit("\tPacket Length: ");
    dump.sdec(len);
    if (len != tlen) {
        dump.lit(" (saved length ");
        dump.sdec(tlen);
        dump.ch(')');
    }
    dump.lit("\n\tCollected: ");
    dump.put(ts2ascii(&current_time));
    dump.ch('\n');
    if (phystype == PHYS_ETHER) {
        put_ether_header(phys);
        if (tags)
            put_vlan_tags(*tags);
    } else {
        dump.lit("\tPhysical layer: ");
        dump.sdec(phystype);
        dump.lit(" (not understood)\n");
    }
    if (pseg ? pseg->v6 : ip_version(pip) == 6) {
        put_ipv6_header(pip, plast);
        if (pseg)
            put_tcp_header(*pseg);
    } else {
        put_ip_header(pip, plast);
        if (ip_proto(pip) == IPPROTO_TCP_ && pseg)
            put_tcp_header(*pseg);
    }
    dump.flush();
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
