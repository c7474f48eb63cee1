// What the capture readers share: the capture in hand, the plain services, and the reading of a
// record that stores an Ethernet frame as it is.
#include "file_formats.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "settings.h"

namespace {
uint32_t captures_opened = 0;  // over the run: the number of the capture in hand
}  // namespace

pread_f* OpenCapture(pread_f* reader, void* priv, void (*release_op)(void*), FILE* stream,
                     const vlan_stack* tags)
{
    ReleaseCapture();
    capture_in_hand = capture_handle{reader, release_op, priv,   stream, nullptr, ++captures_opened,
                                     tags,   nullptr,    nullptr};
    return reader;
}

void ReleaseCapture()
{
    capture_handle& c = capture_in_hand;
    if (c.release_op)
        c.release_op(c.priv);
    free(c.priv);
    c = capture_handle{};
}

void CaptureCountsDrops(const uint32_t* drops)
{
    capture_in_hand.drops = drops;
    capture_drops_recorded = true;
}

void capture_reset()
{
    ReleaseCapture();
    captures_opened = 0;
    capture_drops_recorded = false;
}

int plain_dup_input() { return dup(fileno(stdin)); }

ssize_t plain_read_input(int fd, char* buf, size_t size)
{
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool ipv6_record_taken(const u_char* ip, size_t captured)
{
    if (!ipv6_carries_tcp(ip, captured))
        return false;
    if (read_ipv6)
        return true;
    wrap_inc(ipv6_skipped);
    return false;
}

namespace {

// Reads the rest of a record from standard input: the link header, the data (stored - 14
// bytes) and the padding, which is passed over. False when the file ends inside the record,
// after the message for it (none when not one data byte could be read).
bool read_ether_data(ether_buffers* buf, size_t stored, size_t padding)
{
    if (fread(buf->ep_hdr, 1, ETHER_HDR_LEN, stdin) < ETHER_HDR_LEN) {
        fprintf(stderr, "Couldn't read ether header\n");
        return false;
    }
    size_t want = stored - ETHER_HDR_LEN;
    size_t rd = fread(buf->ip_buf, 1, want, stdin);
    if (rd == want && padding) {
        u_char pad[4];
        rd += fread(pad, 1, padding < sizeof pad ? padding : sizeof pad, stdin);
    }
    if (rd < want + padding) {
        if (rd > 0)
            fprintf(stderr, "Couldn't read %d more bytes, skipping last packet\n",
                    int(want + padding));
        return false;
    }
    return true;
}

}  // namespace

int pread_ether_record(const ether_record& rec, ether_buffers* buf, timeval* ptime, int* plen,
                       int* ptlen, const u_char** pphys, int* pphystype, const u_char** ppip,
                       const u_char** pplast)
{
    // The stored bytes must hold the link header and fit the packet buffer.
    if (rec.stored < ETHER_HDR_LEN || rec.stored - ETHER_HDR_LEN > IP_MAXPACKET_LEN) {
        fprintf(stderr,
                "Bad %s record at byte offset %ld: %s length %lu out of range, ending file\n",
                rec.format, rec.offset, rec.length_name, (unsigned long)rec.stored);
        return 0;
    }
    if (!read_ether_data(buf, rec.stored, rec.padding))
        return 0;
    size_t data = rec.stored - ETHER_HDR_LEN;
    uint16_t type = ether_type(buf->ep_hdr);
    size_t net = 0;  // where the network header starts in ip_buf
    buf->tags.count = 0;
    if (type != ETHERTYPE_IPV4 && is_vlan_tpid(type)) {
        net = peel_vlan_tags(captured_bytes{buf->ip_buf, data}, 0, type, buf->tags);
        buf->ep_hdr[ETHER_TYPE_AT] = u_char(type >> 8);
        buf->ep_hdr[ETHER_TYPE_AT + 1] = u_char(type);
    }
    // A record whose IP protocol byte was not stored cannot be told to be TCP.
    if (data < net + IP_PROTO_AT + 1)
        return -1;
    if (type != ETHERTYPE_IPV4 || ip_proto(buf->ip_buf + net) != IPPROTO_TCP_) {
        if (type != ETHERTYPE_IPV6 || !ipv6_record_taken(buf->ip_buf + net, data - net))
            return -1;
    }
    *ptime = rec.time;
    *plen = int(rec.wire_len);
    *ptlen = int(rec.stored);
    *ppip = buf->ip_buf + net;
    *pplast = buf->ip_buf + data - 1;
    *pphys = buf->ep_hdr;
    *pphystype = PHYS_ETHER;
    return 1;
}
