// A TCP segment decoded once per packet, what its decoding found, and what the segment analysis
// learnt of the segment in hand for a module that asks for it.
#ifndef SEGSCOPE_SEGMENT_H
#define SEGSCOPE_SEGMENT_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "anomaly.h"
#include "packet.h"
#include "tcp_options.h"

// One TCP segment as captured, decoded once per packet by the processing loop: its verdict
// (anomaly.h), where its headers are, their lengths, the payload length, the fixed fields of the
// TCP header and its options. The packet dump and the segment analysis read it (the HTTP
// module, which gets the packet as every module does, decodes it for itself). A segment is
// traced when its verdict says so: its TCP header's 20 fixed bytes were captured and its
// header lengths are at least the fixed headers'; its options and payload may be cut short.
struct tcp_segment {
    seg_verdict verdict;
    bool v6;  // TCP over IPv6 (read with -6)
    // ip, plast, v6 and ip_hlen are set whatever the verdict; the fixed fields and data_len from
    // SEG_BAD_TCP_HLEN on (the fields are decoded: anomaly_of(verdict).fields); the options of
    // a segment that is traced.
    const u_char* ip;     // the IPv4 or IPv6 header
    const u_char* tcp;    // the TCP header
    const u_char* plast;  // the last captured byte of the packet
    // IPv4: the IP header length in bytes (4 × the header length field). IPv6: where the TCP
    // header starts, the fixed header and the extension headers before it.
    unsigned ip_hlen;
    unsigned tcp_hlen;  // TCP header length in bytes (4 × the data offset)
    // The payload length from the headers, not from what was captured: the IP total length
    // less both header lengths (IPv6: the payload length less the extension headers and the TCP
    // header). Headers longer than the datagram contradict it: no payload. A first fragment's
    // payload is the part of the segment's data that the fragment holds.
    uint32_t data_len;
    uint16_t sport, dport;
    uint32_t seq, ack;
    uint16_t win;
    u_char flags;
    tcp_options opts;
    bool syn() const { return flags & TH_SYN; }
    bool fin() const { return flags & TH_FIN; }
    bool rst() const { return flags & TH_RST; }
    bool push() const { return flags & TH_PUSH; }
    bool ackf() const { return flags & TH_ACK; }
    // The payload that was captured.
    captured_bytes payload() const
    {
        size_t cap = captured_from(tcp, plast);
        return captured_bytes{tcp + tcp_hlen, cap > tcp_hlen ? cap - tcp_hlen : 0};
    }
};

// The fixed fields of the TCP header at tcp, whose 20 bytes are captured.
inline void DecodeTcpFields(const u_char* tcp, tcp_segment* seg)
{
    seg->tcp = tcp;
    seg->tcp_hlen = tcp_hl_bytes(tcp);
    seg->sport = get_be16(tcp);
    seg->dport = get_be16(tcp + 2);
    seg->seq = get_be32(tcp + 4);
    seg->ack = get_be32(tcp + 8);
    seg->flags = tcp_flags(tcp);
    seg->win = get_be16(tcp + 14);
}

// Decodes the segment of an IPv4 packet, and gives it its verdict; true when it is traced.
inline bool DecodeSegment(const u_char* ip, const u_char* plast, tcp_segment* seg)
{
    unsigned ihl = ip_hl_bytes(ip);
    seg->v6 = false;
    seg->ip = ip;
    seg->plast = plast;
    seg->ip_hlen = ihl;
    size_t captured = captured_from(ip, plast);
    if (ihl < IP_HDR_MIN) {
        seg->verdict = SEG_BAD_IP_HLEN;
        return false;
    }
    if (captured < ihl + TCP_HDR_MIN) {
        seg->verdict = captured < ihl ? SEG_TRUNC_IP_HDR : SEG_TRUNC_TCP_HDR;
        return false;
    }
    // From here on the 20 fixed bytes of the TCP header are captured, and with them the IP
    // header before it.
    const u_char* tcp = ip + ihl;
    DecodeTcpFields(tcp, seg);
    long dlen = long(get_be16(ip + 2)) - long(ihl) - long(seg->tcp_hlen);
    seg->data_len = dlen > 0 ? uint32_t(dlen) : 0;
    if (seg->tcp_hlen < TCP_HDR_MIN) {
        seg->verdict = SEG_BAD_TCP_HLEN;
        return false;
    }
    ReadOptions(tcp, plast, &seg->opts);
    seg->verdict = SEG_WELL_FORMED;
    if (dlen < 0)
        seg->verdict = SEG_SHORT_TOTAL_LEN;
    else if (seg->opts.nfindings != 0)
        seg->verdict = options_verdict(seg->opts);
    return true;
}

// The rest of the decoding of an IPv6 segment whose TCP header starts at tcp_off, with its 20
// fixed bytes captured: its fields, its payload length, its options and its verdict.
[[gnu::always_inline]] inline bool DecodeSegment6Tcp(const u_char* ip, const u_char* plast,
                                                     unsigned tcp_off, tcp_segment* seg)
{
    DecodeTcpFields(ip + tcp_off, seg);
    long dlen =
        long(get_be16(ip + IPV6_PLEN_AT)) - long(tcp_off - IPV6_HDR_LEN) - long(seg->tcp_hlen);
    seg->data_len = dlen > 0 ? uint32_t(dlen) : 0;
    if (seg->tcp_hlen < TCP_HDR_MIN) {
        seg->verdict = SEG_BAD_TCP_HLEN;
        return false;
    }
    ReadOptions(seg->tcp, plast, &seg->opts);
    seg->verdict = SEG_WELL_FORMED;
    if (dlen < 0)
        seg->verdict = SEG_SHORT_PAYLOAD_LEN;
    else if (seg->opts.nfindings != 0)
        seg->verdict = options_verdict(seg->opts);
    return true;
}

// DecodeSegment6 for a segment that does not follow the fixed header at once, or whose fixed
// headers were not captured: the chain of next headers walked.
bool DecodeSegment6Walk(const u_char* ip, const u_char* plast, tcp_segment* seg);

// Decodes the segment of an IPv6 packet whose chain of next headers leads to TCP (the readers
// hand back no other: ipv6_carries_tcp), and gives it its verdict; true when it is traced. The
// IPv6 header, the extension headers (as long as their lengths say) and the 20 fixed bytes of
// the TCP header must be captured. A chain that leads elsewhere is taken as one whose headers
// were not captured. Most segments follow the fixed header at once: those are decoded here,
// without the walk.
inline bool DecodeSegment6(const u_char* ip, const u_char* plast, tcp_segment* seg)
{
    if (captured_from(ip, plast) < IPV6_HDR_LEN + TCP_HDR_MIN || ip[IPV6_NEXT_AT] != IPPROTO_TCP_)
        return DecodeSegment6Walk(ip, plast, seg);
    seg->v6 = true;
    seg->ip = ip;
    seg->plast = plast;
    seg->ip_hlen = IPV6_HDR_LEN;
    return DecodeSegment6Tcp(ip, plast, IPV6_HDR_LEN, seg);
}

// Decodes the segment of an IPv4 or IPv6 packet, by its version (for the callers that are
// handed a packet without its family: the modules, the tests).
inline bool DecodeAnySegment(const u_char* ip, const u_char* plast, tcp_segment* seg)
{
    return ip_version(ip) == 6 ? DecodeSegment6(ip, plast, seg) : DecodeSegment(ip, plast, seg);
}

// Whether the segment is analysed.
inline bool SegmentTraced(const tcp_segment& seg)
{
    return seg.verdict == SEG_WELL_FORMED || anomaly_of(seg.verdict).traced;
}

// The segment analysis's word on a segment that is not traced: its message (with -w) and its
// count among the packets too short to process.
void ReportUntraced(const tcp_segment& seg);

// The packet dump's line for a header anomaly, and its count: in place of the TCP details when
// the fixed fields are not decoded, after them (in place of the options) for a data offset
// below the minimum.
void DumpHeaderAnomaly(const tcp_segment& seg);

// ---------------------------------------------------------------------------
// What the segment analysis learnt of the segment in hand, for a module that needs more than
// the packet (the losses and limits module): dotrace fills it while segment_facts_wanted is
// set (a module's init sets it), and it holds for the module read routines of that packet.
// While no module wants it, the analysis only tests the flag.
struct tcb;  // a direction of a connection (connection.h)

struct segment_facts {
    bool traced;        // false when the packet was not traced or its connection is ignored
    bool out_of_order;  // new bytes in a hole below data stored before
    // The first stored range its data fell on (rex > 0): the range and its previous
    // transmission (microseconds since the epoch), as rexmit_timing found them before
    // restarting the range's clock.
    bool prev_known;
    uint32_t prev_first, prev_last;
    int64_t prev_time;
    uint32_t rex;  // bytes of its data that the sender's segment store held before
    // The decoded segment, whose fields and options a module reads: the driver's, alive until
    // the module read routines of the packet have run (dotrace(ip, plast) keeps its own).
    const tcp_segment* seg;
    tcb* sender;  // the direction that sent it
    int64_t now;  // the capture time, microseconds since the epoch
    // The RTT sample that its acknowledgement took of a range sent once (microseconds), or -1.
    int64_t rtt;

    uint32_t seq() const { return seg->seq; }
    uint32_t ack() const { return seg->ack; }
    uint32_t len() const { return seg->data_len; }  // of its data
    u_char flags() const { return seg->flags; }
    // Of its options, as the option walk read them: the MSS it announces (0: none) and its
    // SACK blocks (at most MAX_SACKS).
    uint16_t mss_opt() const { return (seg->opts.present & OPT_MSS) ? seg->opts.mss : 0; }
    int nsacks() const { return seg->opts.sack_count > 0 ? seg->opts.sack_count : 0; }
    const sack_block* sacks() const { return seg->opts.sacks; }
};
inline bool segment_facts_wanted = false;
inline segment_facts seg_facts;

#endif
