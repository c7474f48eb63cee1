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

// Link header fields: the type of an Ethernet-layout header, and the type of IPv4.
constexpr size_t ETHER_TYPE_AT = 12;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
inline uint16_t ether_type(const u_char* phys) { return get_be16(phys + ETHER_TYPE_AT); }

// IPv4 header fields (offsets into the header).
constexpr size_t IP_HDR_MIN = 20;
constexpr size_t IP_PROTO_AT = 9;  // a record whose byte here was not captured is no packet
constexpr unsigned IPPROTO_TCP_ = 6;
inline unsigned ip_version(const u_char* ip) { return ip[0] >> 4; }
inline unsigned ip_hl_bytes(const u_char* ip) { return unsigned(ip[0] & 0x0f) * 4; }
inline unsigned ip_proto(const u_char* ip) { return ip[IP_PROTO_AT]; }

// TCP flags.
constexpr u_char TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PUSH = 0x08, TH_ACK = 0x10,
                 TH_URG = 0x20;
constexpr size_t TCP_HDR_MIN = 20;
// TCP header fields (of a header whose 20 fixed bytes are captured).
inline u_char tcp_flags(const u_char* tcp) { return tcp[13]; }
inline unsigned tcp_hl_bytes(const u_char* tcp) { return 4 * unsigned(tcp[12] >> 4); }

#endif
