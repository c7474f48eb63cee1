// The Community ID v1 of a flow:
//   1. the ends in order: the source is the end with the lower address (unsigned bytes in
//      network order), or with the lower port when the addresses are equal;
//   2. SHA-1 over the seed (2 bytes, network order), the source address, the destination
//      address (4 or 16 bytes each), the protocol (1 byte), a zero byte, the source port and
//      the destination port (2 bytes each, network order);
//   3. "1:" and the base64 text of the digest.
// The digest and the base64 text are libcrypto's.
#include "community_id.h"

#include <openssl/evp.h>

#include <cstring>

namespace {

// The digest's method and context, made at the first hash and kept for the run: fetching the
// method for every connection would cost more than the hash.
EVP_MD* sha1_md = nullptr;
EVP_MD_CTX* sha1_ctx = nullptr;

size_t addr_len(flow_family f) { return f == FLOW_INET ? 4 : f == FLOW_INET6 ? 16 : 0; }

void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

}  // namespace

bool community_id_v1(const flow_endpoint& src, const flow_endpoint& dst, uint8_t proto,
                     uint16_t seed, char* out)
{
    out[0] = '\0';
    size_t alen = addr_len(src.family);
    if (alen == 0 || src.family != dst.family)
        return false;
    const flow_endpoint* lo = &src;
    const flow_endpoint* hi = &dst;
    int cmp = memcmp(src.addr, dst.addr, alen);
    if (cmp > 0 || (cmp == 0 && src.port > dst.port)) {
        lo = &dst;
        hi = &src;
    }

    uint8_t msg[2 + 16 + 16 + 2 + 4];
    uint8_t* p = msg;
    put_be16(p, seed);
    p += 2;
    memcpy(p, lo->addr, alen);
    p += alen;
    memcpy(p, hi->addr, alen);
    p += alen;
    *p++ = proto;
    *p++ = 0;
    put_be16(p, lo->port);
    put_be16(p + 2, hi->port);
    p += 4;

    if (sha1_md == nullptr && (sha1_md = EVP_MD_fetch(nullptr, "SHA1", nullptr)) == nullptr)
        return false;
    if (sha1_ctx == nullptr && (sha1_ctx = EVP_MD_CTX_new()) == nullptr)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    if (EVP_DigestInit_ex(sha1_ctx, sha1_md, nullptr) != 1 ||
        EVP_DigestUpdate(sha1_ctx, msg, size_t(p - msg)) != 1 ||
        EVP_DigestFinal_ex(sha1_ctx, digest, &dlen) != 1 || dlen != 20)
        return false;
    memcpy(out, "1:", 2);
    // 20 bytes give 28 characters and the terminator.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out + 2), digest, int(dlen));
    return true;
}
