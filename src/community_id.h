// The Community ID of a flow (version 1): the hash that network monitors print beside each
// connection so that their logs can be joined.
#ifndef SEGSCOPE_COMMUNITY_ID_H
#define SEGSCOPE_COMMUNITY_ID_H

#include <cstddef>
#include <cstdint>

// One end of a flow: its address family (FLOW_INET: 4 address bytes, FLOW_INET6: 16), its
// address bytes in network order and its port.
enum flow_family : uint8_t { FLOW_INET = 4, FLOW_INET6 = 6 };
struct flow_endpoint {
    flow_family family;
    const uint8_t* addr;
    uint16_t port;
};

// "1:" and the base64 text of the 20-byte digest, with padding.
constexpr size_t COMMUNITY_ID_LEN = 2 + 28;

// Writes the Community ID v1 of the flow between the two ends (either order gives the same
// text), with the IP protocol number and the seed (0 unless the user sets one), into out
// (COMMUNITY_ID_LEN + 1 bytes). False, and out empty, when the ends are of different or
// unknown families or the hash could not be made.
bool community_id_v1(const flow_endpoint& src, const flow_endpoint& dst, uint8_t proto,
                     uint16_t seed, char* out);

#endif
