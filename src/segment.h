// A TCP segment decoded once per packet, and what its decoding found.
#ifndef SEGSCOPE_SEGMENT_H
#define SEGSCOPE_SEGMENT_H

#include <cstddef>
#include <cstdint>

#include "packet.h"

// What the decoding of a TCP packet found. Only a decoded segment is traced.
enum seg_status : uint8_t {
    SEG_DECODED,
    SEG_CUT_SHORT,     // the TCP header's 20 fixed bytes were not captured
    SEG_BAD_IP_HLEN,   // IP header length below 5 words: the TCP header would start inside it
    SEG_BAD_TCP_HLEN,  // TCP data offset below 5 words (the fixed fields are decoded)
};

// One TCP segment as captured, decoded once per packet by the processing loop: where its
// headers are, their lengths, the payload length and the fixed fields of the TCP header. The
// packet dump and the segment analysis read it (the HTTP module, which gets the packet as
// every module does, decodes it for itself). Only a segment whose TCP header (its 20 fixed bytes)
// was captured, and whose header lengths are at least the fixed headers', is decoded; its
// options and payload may be cut short.
struct tcp_segment {
    seg_status status;
    // ip, plast and ip_hlen are set whatever the status; the other fields from
    // SEG_BAD_TCP_HLEN on.
    const u_char* ip;     // the IPv4 header
    const u_char* tcp;    // the TCP header
    const u_char* plast;  // the last captured byte of the packet
    unsigned ip_hlen;     // IP header length in bytes (4 × the header length field)
    unsigned tcp_hlen;    // TCP header length in bytes (4 × the data offset)
    // The payload length from the headers, not from what was captured: the IP total length
    // less both header lengths. Headers longer than the datagram contradict it: no payload.
    uint32_t data_len;
    uint16_t sport, dport;
    uint32_t seq, ack;
    uint16_t win;
    u_char flags;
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

// Decodes the segment of an IPv4 packet; false when it is not decoded (seg->status says why):
// its TCP header was not captured in full, or a header length is below the fixed header's.
inline bool DecodeSegment(const u_char* ip, const u_char* plast, tcp_segment* seg)
{
    unsigned ihl = ip_hl_bytes(ip);
    seg->ip = ip;
    seg->plast = plast;
    seg->ip_hlen = ihl;
    if (ihl < IP_HDR_MIN) {
        seg->status = SEG_BAD_IP_HLEN;
        return false;
    }
    if (captured_from(ip, plast) < ihl + TCP_HDR_MIN) {
        seg->status = SEG_CUT_SHORT;
        return false;
    }
    // From here on the 20 fixed bytes of the TCP header are captured, and with them the IP
    // header before it.
    const u_char* tcp = ip + ihl;
    seg->tcp = tcp;
    seg->tcp_hlen = tcp_hl_bytes(tcp);
    long dlen = long(get_be16(ip + 2)) - long(ihl) - long(seg->tcp_hlen);
    seg->data_len = dlen > 0 ? uint32_t(dlen) : 0;
    seg->sport = get_be16(tcp);
    seg->dport = get_be16(tcp + 2);
    seg->seq = get_be32(tcp + 4);
    seg->ack = get_be32(tcp + 8);
    seg->flags = tcp_flags(tcp);
    seg->win = get_be16(tcp + 14);
    seg->status = seg->tcp_hlen < TCP_HDR_MIN ? SEG_BAD_TCP_HLEN : SEG_DECODED;
    return seg->status == SEG_DECODED;
}

#endif
