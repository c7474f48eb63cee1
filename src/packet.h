// Bytes from the capture, and the fields of the link, IP and TCP headers.
#ifndef SEGSCOPE_PACKET_H
#define SEGSCOPE_PACKET_H

#include <cstddef>
#include <cstdint>

#include "util.h"

// Bytes from the capture. A packet is a run of captured bytes that ends at an
// inclusive last-byte pointer; every field is assembled from single bytes so
// neither alignment nor host byte order matter.
inline uint16_t get_be16(const u_char* b) { return uint16_t(b[0] << 8 | b[1]); }
inline uint32_t get_be32(const u_char* b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// How many captured bytes start at p, given the packet's last captured byte.
// p may lie past the end (then nothing is captured there); it is only compared.
inline size_t captured_from(const u_char* p, const u_char* plast)
{
    auto a = reinterpret_cast<uintptr_t>(p);
    auto l = reinterpret_cast<uintptr_t>(plast);
    return a > l ? 0 : size_t(l - a) + 1;
}

// A checked view over captured bytes: p[0] .. p[n-1] are captured. Its reads never go beyond
// them: a field that is not captured in full reads as 0. A caller that must tell a missing
// field from a zero one asks has() first.
struct captured_bytes {
    const u_char* p;
    size_t n;
    bool has(size_t off, size_t len) const { return off <= n && len <= n - off; }
    u_char u8(size_t off) const { return has(off, 1) ? p[off] : 0; }
    uint16_t be16(size_t off) const { return has(off, 2) ? get_be16(p + off) : 0; }
    uint32_t be32(size_t off) const { return has(off, 4) ? get_be32(p + off) : 0; }
};

// Link header fields: the addresses and type of an Ethernet-layout header, and the types of
// IPv4 and IPv6.
constexpr size_t ETHER_ADDR_LEN = 6;
constexpr size_t ETHER_DST_AT = 0, ETHER_SRC_AT = 6;
constexpr size_t ETHER_TYPE_AT = 12;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;
inline uint16_t ether_type(const u_char* phys) { return get_be16(phys + ETHER_TYPE_AT); }

// VLAN tags. A tag follows a type field that holds its TPID: 802.1Q (0x8100), 802.1ad (0x88A8,
// the outer tag of QinQ) or 0x9100 (the outer tag of QinQ before 802.1ad). It is 4 bytes: the
// TCI (priority 3 bits, drop eligible 1 bit, VLAN id 12 bits), then the type of what follows,
// which may be another tag.
constexpr uint16_t ETHERTYPE_8021Q = 0x8100, ETHERTYPE_8021AD = 0x88A8, ETHERTYPE_QINQ = 0x9100;
constexpr size_t VLAN_TAG_LEN = 4;
inline bool is_vlan_tpid(uint16_t type)
{
    return type == ETHERTYPE_8021Q || type == ETHERTYPE_8021AD || type == ETHERTYPE_QINQ;
}
inline unsigned vlan_pcp(uint16_t tci) { return tci >> 13; }
inline unsigned vlan_dei(uint16_t tci) { return (tci >> 12) & 1; }
inline unsigned vlan_id(uint16_t tci) { return tci & 0x0fff; }

// The VLAN tags peeled off a frame, outermost first: each tag's TPID and TCI. Stacks deeper
// than VLAN_TAGS_MAX are not peeled further (no network stacks that many).
constexpr unsigned VLAN_TAGS_MAX = 8;
struct vlan_tag {
    uint16_t tpid;
    uint16_t tci;
};
struct vlan_stack {
    unsigned count;
    vlan_tag tag[VLAN_TAGS_MAX];
};

// Peels the tags that start at `at` in the captured bytes b, the first announced by `type`:
// returns where the bytes after the last tag start and leaves their type in `type`. A tag not
// captured in full, or one beyond VLAN_TAGS_MAX, is not peeled: `type` is then still a TPID.
inline size_t peel_vlan_tags(captured_bytes b, size_t at, uint16_t& type, vlan_stack& tags)
{
    unsigned n = 0;
    while (is_vlan_tpid(type) && n < VLAN_TAGS_MAX && b.has(at, VLAN_TAG_LEN)) {
        tags.tag[n++] = vlan_tag{type, b.be16(at)};
        type = b.be16(at + 2);
        at += VLAN_TAG_LEN;
    }
    tags.count = n;
    return at;
}

// IPv4 header fields (offsets into the header).
constexpr size_t IP_HDR_MIN = 20;
constexpr size_t IP_PROTO_AT = 9;  // a record whose byte here was not captured is no packet
constexpr unsigned IPPROTO_TCP_ = 6;
inline unsigned ip_version(const u_char* ip) { return ip[0] >> 4; }
inline unsigned ip_hl_bytes(const u_char* ip) { return unsigned(ip[0] & 0x0f) * 4; }
inline unsigned ip_proto(const u_char* ip) { return ip[IP_PROTO_AT]; }

// IPv6 header fields (RFC 8200 3): version, traffic class and flow label in the first 4 bytes,
// payload length (the bytes after these 40), next header, hop limit, source, destination.
constexpr size_t IPV6_HDR_LEN = 40;
constexpr size_t IPV6_PLEN_AT = 4;
constexpr size_t IPV6_NEXT_AT = 6;  // a record whose byte here was not captured is no packet
constexpr size_t IPV6_HLIM_AT = 7;
constexpr size_t IPV6_SRC_AT = 8;
constexpr size_t IPV6_DST_AT = 24;
constexpr size_t IPV6_ADDR_LEN = 16;

// The extension headers walked to TCP (RFC 8200 4, RFC 4302 for AH). Each starts with its next
// header byte and, but for the fragment header (8 bytes), a length byte: in 8-byte units not
// counting the first 8 bytes, or for AH in 4-byte units not counting the first 8.
constexpr unsigned IPPROTO_HOPOPTS_ = 0, IPPROTO_ROUTING_ = 43, IPPROTO_FRAGMENT_ = 44,
                   IPPROTO_AH_ = 51, IPPROTO_DSTOPTS_ = 60;
constexpr size_t IPV6_FRAG_HDR_LEN = 8;

// Where the chain of an IPv6 packet's next headers leads, as far as its bytes were captured.
enum class v6_end : uint8_t {
    tcp,            // to a TCP header (which may lie beyond the captured bytes)
    other,          // to another protocol (or to no next header)
    unknown,        // a byte the walk needs was not captured: the chain cannot be followed
    later_fragment  // a fragment other than the first: it holds no TCP header
};

struct ipv6_chain {
    v6_end end;
    uint16_t headers;     // the extension headers walked
    bool first_fragment;  // one of them is a fragment header of offset 0 with more to come
    uint32_t tcp_off;     // with end tcp: where the TCP header starts, from the IPv6 header
};

// The length of the extension header of type `next` at off (of those walked, but the fragment
// header), or 0 when `next` is none of them or the header's length byte was not captured.
inline size_t ipv6_ext_len(const captured_bytes& b, unsigned next, size_t off)
{
    if (next == IPPROTO_FRAGMENT_)
        return b.has(off, 1) ? IPV6_FRAG_HDR_LEN : 0;
    if (!b.has(off, 2))
        return 0;
    switch (next) {
    case IPPROTO_HOPOPTS_:
    case IPPROTO_ROUTING_:
    case IPPROTO_DSTOPTS_: return (size_t(b.u8(off + 1)) + 1) * 8;
    case IPPROTO_AH_: return (size_t(b.u8(off + 1)) + 2) * 4;
    default: return 0;
    }
}

inline bool ipv6_is_ext(unsigned next)
{
    return next == IPPROTO_HOPOPTS_ || next == IPPROTO_ROUTING_ || next == IPPROTO_FRAGMENT_ ||
           next == IPPROTO_AH_ || next == IPPROTO_DSTOPTS_;
}

// Walks the chain of next headers from the IPv6 header at b.p. A header's own bytes may be
// captured only in part: the walk needs only each next header byte and length byte (and a
// fragment header's offset), so a chain can lead to TCP behind an extension header cut short.
// Each step moves at least 8 bytes: the walk ends within the captured bytes.
inline ipv6_chain walk_ipv6(const captured_bytes& b)
{
    ipv6_chain c{v6_end::unknown, 0, false, 0};
    if (!b.has(IPV6_NEXT_AT, 1))
        return c;
    unsigned next = b.u8(IPV6_NEXT_AT);
    size_t off = IPV6_HDR_LEN;
    for (;;) {
        if (next == IPPROTO_TCP_) {
            c.end = v6_end::tcp;
            c.tcp_off = uint32_t(off);
            return c;
        }
        if (!ipv6_is_ext(next)) {
            c.end = v6_end::other;
            return c;
        }
        size_t len = ipv6_ext_len(b, next, off);
        if (len == 0)
            return c;
        if (next == IPPROTO_FRAGMENT_) {
            if (!b.has(off, 4))  // the offset tells a first fragment from a later one
                return c;
            uint16_t fo = b.be16(off + 2);  // offset in 8-byte units, 2 reserved bits, M
            if ((fo & 0xfff8) != 0) {
                c.end = v6_end::later_fragment;
                return c;
            }
            if (fo & 1)
                c.first_fragment = true;
        }
        ++c.headers;
        next = b.u8(off);
        off += len;
    }
}

// Whether a record of type IPv6 holds TCP over IPv6 that the analysis reads: version 6, and a
// chain of next headers that leads to a TCP header (a fragment other than the first holds
// none).
inline bool ipv6_carries_tcp(const u_char* ip, size_t captured)
{
    captured_bytes b{ip, captured};
    if (!b.has(0, IPV6_NEXT_AT + 1) || (ip[0] >> 4) != 6)
        return false;
    return ip[IPV6_NEXT_AT] == IPPROTO_TCP_ || walk_ipv6(b).end == v6_end::tcp;
}

// TCP flags.
constexpr u_char TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PUSH = 0x08, TH_ACK = 0x10,
                 TH_URG = 0x20;
constexpr size_t TCP_HDR_MIN = 20;
// TCP header fields (of a header whose 20 fixed bytes are captured).
inline u_char tcp_flags(const u_char* tcp) { return tcp[13]; }
inline unsigned tcp_hl_bytes(const u_char* tcp) { return 4 * unsigned(tcp[12] >> 4); }

#endif
