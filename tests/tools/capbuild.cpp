// Capture builder for the tests.
#include "capbuild.h"

#include <arpa/inet.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace capbuild {

namespace {

// Appends high byte first, the order of network headers. The put and be helpers write big-endian,
// the le helpers little-endian, and each 32-bit one builds on its 16-bit partner.
void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
void le16(std::string& s, uint16_t v)
{
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}
void le32(std::string& s, uint32_t v)
{
    le16(s, uint16_t(v));
    le16(s, uint16_t(v >> 16));
}
void be16(std::string& s, uint16_t v)
{
    s.push_back(char(v >> 8));
    s.push_back(char(v));
}
void be32(std::string& s, uint32_t v)
{
    be16(s, uint16_t(v >> 16));
    be16(s, uint16_t(v));
}
void append(std::string& s, const Bytes& b) { s.append(b.begin(), b.end()); }

// A wire_len of 0 stands for "not cut", so code that shortens data must set wire_len first, as
// snap() does.
uint32_t wire(const Record& r) { return r.wire_len ? r.wire_len : uint32_t(r.data.size()); }

}  // namespace

uint32_t ip4(int a, int b, int c, int d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

Bytes ip6(const char* text)
{
    Bytes b(16);
    if (inet_pton(AF_INET6, text, b.data()) != 1)
        throw std::runtime_error(std::string("not an IPv6 address: ") + text);
    return b;
}

Bytes ext_hdr(uint8_t next, size_t len)
{
    // The length field counts 8-byte units after the first 8 bytes: len 16 gives 1, with 12 bytes
    // of padding data. The padding length is a single byte, so 256 is the largest usable len.
    Bytes b{next, uint8_t(len / 8 - 1), 1, uint8_t(len - 4)};  // one PadN option
    return b + Bytes(len - 4, 0);
}

Bytes ext_frag(uint8_t next, uint16_t offset, bool more, uint32_t id)
{
    Bytes b{next, 0};
    // The field holds the offset in 8-byte units above three low bits, so a byte offset that is a
    // multiple of 8 is already in place: 1480 with more set gives 0x05c9.
    put16(b, uint16_t((offset & 0xfff8) | (more ? 1 : 0)));
    put32(b, id);
    return b;
}

Bytes ext_ah(uint8_t next, size_t len)
{
    // This header counts its length in 4-byte words minus 2, unlike the other extension headers:
    // len 24 gives 4. The fixed part takes 12 bytes and the filler the rest.
    Bytes b{next, uint8_t(len / 4 - 2), 0, 0};
    put32(b, 0x100);  // security parameters index
    put32(b, 1);      // sequence number
    return b + Bytes(len - 12, 0xab);
}

Bytes opt_mss(uint16_t mss)
{
    Bytes b{2, 4};
    put16(b, mss);
    return b;
}
Bytes opt_ws(uint8_t shift) { return {3, 3, shift}; }
Bytes opt_ts(uint32_t val, uint32_t ecr)
{
    Bytes b{8, 10};
    put32(b, val);
    put32(b, ecr);
    return b;
}
Bytes opt_sackperm() { return {4, 2}; }
Bytes opt_sack(const std::vector<std::pair<uint32_t, uint32_t>>& blocks)
{
    // The length covers the kind and length bytes too: three blocks give 26, which pad() brings to
    // 28.
    Bytes b{5, uint8_t(2 + 8 * blocks.size())};
    for (auto& [l, r] : blocks) {
        put32(b, l);
        put32(b, r);
    }
    return b;
}
Bytes opt_nop() { return {1}; }
Bytes pad(Bytes opts)
{
    // The TCP header length is counted in 4-byte words, so options of another size cannot be
    // described. A lone 10-byte timestamp gets two no-operations and becomes 12.
    while (opts.size() % 4)
        opts.push_back(1);
    return opts;
}
// The left side is taken by value, so the caller's bytes stay as they were. Bytes is a
// std::vector, so code outside this namespace must bring the operator into scope to use it.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ether_frame(uint16_t type, const Bytes& payload)
{
    // Destination address, then source. Both are fixed, so frames from A and from B carry the same
    // pair; direction shows only in the IP addresses and ports.
    Bytes f{0x02, 0, 0, 0, 0, 0xbb, 0x02, 0, 0, 0, 0, 0xaa};
    put16(f, type);
    return f + payload;
}

namespace {

Bytes tcp_header(const TcpSeg& s, size_t thl)
{
    Bytes tcp;
    put16(tcp, s.sport);
    put16(tcp, s.dport);
    put32(tcp, s.seq);
    put32(tcp, s.ack);
    // The header length in words sits in the upper four bits: 20 bytes give 0x50, 32 give 0x80.
    // Four bits stop at 60 bytes, so options can take at most 40.
    tcp.push_back(uint8_t((thl / 4) << 4));
    tcp.push_back(s.flags);
    put16(tcp, s.win);
    put16(tcp, 0);
    put16(tcp, 0);
    return tcp;
}

}  // namespace

Bytes tcp_frame(const TcpSeg& s)
{
    size_t thl = 20 + s.opts.size();
    // With only one of the two addresses set, the frame falls back to IPv4 and uses src and dst.
    if (!s.src6.empty() && !s.dst6.empty()) {
        Bytes ip;
        put32(ip, 0x60012345);  // version 6, traffic class 0, flow label 0x12345
        // The IPv6 length leaves out the fixed 40-byte header but counts the extension headers.
        // The IPv4 total below includes its own 20 bytes.
        put16(ip, uint16_t(s.ext.size() + thl + s.payload.size() + size_t(s.extra_len)));
        ip.push_back(s.ext_first);
        ip.push_back(64);  // hop limit
        ip = ip + s.src6 + s.dst6 + s.ext;
        return ether_frame(0x86DD, ip + tcp_header(s, thl) + s.opts + s.payload);
    }
    size_t total = 20 + thl + s.payload.size() + size_t(s.extra_len);
    Bytes ip;
    // ip_version changes only these four bits; the layout stays that of a 20-byte IPv4 header,
    // which lets a test write a mismatched version.
    ip.push_back(uint8_t(s.ip_version << 4 | 5));
    ip.push_back(0);
    put16(ip, uint16_t(total));
    put16(ip, 0x1234);  // id
    put16(ip, 0x4000);  // don't fragment
    ip.push_back(64);   // ttl
    ip.push_back(uint8_t(s.ip_proto));
    put16(ip, 0);  // checksum, not checked
    put32(ip, s.src);
    put32(ip, s.dst);
    return ether_frame(0x0800, ip + tcp_header(s, thl) + s.opts + s.payload);
}

// Only a reference to out is kept, so the vector must outlive the connection.
Conn::Conn(std::vector<Record>& out, uint32_t a, uint16_t pa, uint32_t b, uint16_t pb,
           uint32_t isn_a, uint32_t isn_b)
    : next_a(isn_a), next_b(isn_b), out_(out), a_(a), b_(b), pa_(pa), pb_(pb)
{
}

// The IPv4 addresses stay 0 and go unused as long as both IPv6 addresses are non-empty, since
// tcp_frame() then takes its IPv6 path.
Conn::Conn(std::vector<Record>& out, Bytes a6, uint16_t pa, Bytes b6, uint16_t pb, uint32_t isn_a,
           uint32_t isn_b)
    : next_a(isn_a), next_b(isn_b), out_(out), a_(0), b_(0), pa_(pa), pb_(pb), a6_(std::move(a6)),
      b6_(std::move(b6))
{
}

// The returned reference points into the output vector, so change the record before the next send:
// a later push_back may move the elements.
Record& Conn::emit(const TcpSeg& s, double t)
{
    Record r;
    r.sec = uint32_t(t);
    r.usec = uint32_t(std::lround((t - std::floor(t)) * 1e6));
    // Rounding can reach a full second: 1.9999996 gives 1000000 microseconds, which becomes second
    // 2, microsecond 0.
    if (r.usec >= 1000000) {
        r.sec += 1;
        r.usec -= 1000000;
    }
    r.data = tcp_frame(s);
    out_.push_back(r);
    return out_.back();
}

TcpSeg Conn::seg(bool from_a, uint32_t seq, uint8_t flags, Bytes opts, Bytes payload) const
{
    TcpSeg s;
    s.src = from_a ? a_ : b_;
    s.dst = from_a ? b_ : a_;
    s.sport = from_a ? pa_ : pb_;
    s.dport = from_a ? pb_ : pa_;
    s.seq = seq;
    // Acknowledges everything the other side has sent so far. The field is filled even when flags
    // lacks ACK, as in the first SYN.
    s.ack = from_a ? next_b : next_a;
    s.flags = flags;
    s.opts = std::move(opts);
    s.payload = std::move(payload);
    s.src6 = from_a ? a6_ : b6_;
    s.dst6 = from_a ? b6_ : a6_;
    s.ext = ext;
    s.ext_first = ext_first;
    return s;
}

Record& Conn::send(bool from_a, double t, uint8_t flags, size_t len, Bytes opts, Bytes payload)
{
    uint32_t& seq = from_a ? next_a : next_b;
    // A given payload overrides len; otherwise len filler bytes are sent.
    if (payload.empty())
        payload.assign(len, 'x');
    // The size must be taken before the payload is moved away below.
    size_t n = payload.size();
    Record& r = emit(seg(from_a, seq, flags, std::move(opts), std::move(payload)), t);
    // SYN and FIN each use up one sequence number. From 1000, a SYN leads to 1001 and 100 bytes
    // then to 1101. The counter wraps at 32 bits as TCP's does.
    seq += uint32_t(n) + ((flags & SYN) ? 1 : 0) + ((flags & FIN) ? 1 : 0);
    return r;
}

Record& Conn::send_seq(bool from_a, double t, uint32_t seq, uint8_t flags, size_t len, Bytes opts)
{
    return emit(seg(from_a, seq, flags, std::move(opts), Bytes(len, 'x')), t);
}

// The order matters because each step acknowledges the counter moved by the one before. With the
// default start values: SYN 1000, SYN-ACK 5000 acknowledging 1001, then ACK 1001 acknowledging
// 5001.
void Conn::handshake(double t, Bytes syn_opts, Bytes synack_opts)
{
    send(true, t, SYN, 0, syn_opts);
    send(false, t + 0.001, SYN | ACK, 0, synack_opts);
    send(true, t + 0.002, ACK, 0);
}

void Conn::close(double t)
{
    send(true, t, FIN | ACK, 0);
    send(false, t + 0.001, ACK, 0);
    send(false, t + 0.002, FIN | ACK, 0);
    send(true, t + 0.003, ACK, 0);
}

std::vector<Record> simple_conn()
{
    std::vector<Record> recs;
    Conn c(recs, ip4(10, 0, 0, 1), 1024, ip4(10, 0, 0, 2), 80);
    c.handshake(1.0);
    c.send(true, 1.01, ACK | PSH, 100);
    c.send(false, 1.02, ACK, 0);
    c.close(1.03);
    return recs;
}

// snaplen is only stated in the file header; records are not cut to it. Pass them through snap()
// first when the two should agree.
std::string pcap_file(const std::vector<Record>& recs, uint32_t linktype, uint32_t snaplen)
{
    std::string s;
    le32(s, 0xa1b2c3d4);
    le16(s, 2);
    le16(s, 4);
    le32(s, 0);
    le32(s, 0);
    le32(s, snaplen);
    le32(s, linktype);
    for (const Record& r : recs) {
        le32(s, r.sec);
        le32(s, r.usec);
        le32(s, uint32_t(r.data.size()));
        le32(s, wire(r));
        append(s, r.data);
    }
    return s;
}

std::string snoop_file(const std::vector<Record>& recs)
{
    // The explicit length keeps the three zero bytes, which a plain C string would lose.
    std::string s("snoop\0\0\0", 8);
    be32(s, 2);
    be32(s, 4);  // Ethernet
    for (const Record& r : recs) {
        uint32_t incl = uint32_t(r.data.size());
        // Rounds up to a multiple of 4. A 54-byte frame takes 56 bytes, so its record length is 80
        // with the 24-byte header, while the included length stays 54.
        uint32_t padded = (incl + 3) & ~3u;
        be32(s, wire(r));
        be32(s, incl);
        be32(s, 24 + padded);
        be32(s, r.drops);
        be32(s, r.sec);
        be32(s, r.usec);
        append(s, r.data);
        s.append(padded - incl, '\0');
    }
    return s;
}

std::string ep_file(const std::vector<Record>& recs, int version, uint32_t timedate)
{
    std::string s;
    s.push_back(char(version));
    s.push_back(0);
    be32(s, 0);
    be32(s, uint32_t(recs.size()));
    be32(s, timedate);
    be32(s, 0);
    be32(s, 0);
    for (int i = 0; i < 7; ++i)
        be32(s, 0);
    // Moves from the Macintosh epoch of 1904 to the Unix epoch of 1970; the default timedate gives
    // 1000000000. Records should not be earlier than this, or the subtraction wraps.
    uint64_t base = uint64_t(timedate - 2082844800u);
    for (const Record& r : recs) {
        // Whole milliseconds, the rest dropped: 2 s and 345678 microseconds after the base give
        // 2345.
        uint32_t ms = uint32_t((uint64_t(r.sec) - base) * 1000 + r.usec / 1000);
        uint32_t stored = uint32_t(r.data.size());
        be16(s, uint16_t(wire(r)));
        // A stored length of 0 means the packet is complete; only cut packets state it. Both
        // lengths are 16 bits wide here.
        be16(s, uint16_t(stored == wire(r) ? 0 : stored));
        be16(s, 0);
        be32(s, ms);
        s.append(16, '\0');
        append(s, r.data);
    }
    return s;
}

std::string netm_file(const std::vector<Record>& recs, int version)
{
    std::string s;
    be32(s, 0x00006476);
    be32(s, uint32_t(version));
    // Fills the file header up to 4096 bytes, where the first record starts.
    s.append(4096 - 8, '\0');
    for (const Record& r : recs) {
        uint32_t cap = uint32_t(r.data.size());
        uint32_t padded = (cap + 3) & ~3u;
        // Version 3 has a 24-byte record header with the captured length before the wire length.
        // Any other version gets 32 bytes with the two in the opposite order.
        if (version == 3) {
            be32(s, 0);
            be32(s, 0);
            be32(s, r.sec);
            be32(s, r.usec);
            be32(s, cap);
            be32(s, wire(r));
        } else {
            be32(s, 0);
            be32(s, r.sec);
            be32(s, r.usec);
            be32(s, 0);
            be32(s, 0);
            be32(s, wire(r));
            be32(s, cap);
            be32(s, 0);
        }
        append(s, r.data);
        s.append(padded - cap, '\0');
    }
    return s;
}

uint32_t linktype_of(Link l)
{
    switch (l) {
    case Link::ether: return LT_ETHER;
    case Link::sll: return LT_SLL;
    case Link::sll2: return LT_SLL2;
    case Link::raw: return LT_RAW;
    // Both byte orders share one link type, so a reader has to tell them apart from the family
    // bytes.
    case Link::null_le:
    case Link::null_be: return LT_NULL;
    case Link::loop: return LT_LOOP;
    }
    return LT_ETHER;
}

std::vector<Record> rewrap(const std::vector<Record>& eth, Link l)
{
    std::vector<Record> out;
    for (const Record& r : eth) {
        if (r.data.size() < 14)
            throw std::runtime_error("rewrap: a record without an Ethernet header");
        // For a tagged frame this is the outer tag's type. The rest of the tag and the inner type
        // stay at the start of rest, right behind the new header.
        uint16_t type = uint16_t(r.data[12] << 8 | r.data[13]);
        Bytes src(r.data.begin() + 6, r.data.begin() + 12);
        Bytes rest(r.data.begin() + 14, r.data.end());
        Bytes h;
        uint32_t family = type == 0x86dd ? 24 : 2;
        switch (l) {
        case Link::ether: h.assign(r.data.begin(), r.data.begin() + 14); break;
        case Link::sll:  // packet type 0 (to us), ARPHRD_ETHER, address length 6
            put16(h, 0);
            put16(h, 1);
            put16(h, 6);
            // The address field is 8 bytes wide, so the 6-byte address gets two zero bytes.
            h = h + src + Bytes(2, 0);
            put16(h, type);
            break;
        case Link::sll2:  // protocol, reserved, interface index 2, ARPHRD_ETHER, type 0, 6
            put16(h, type);
            put16(h, 0);
            put32(h, 2);
            put16(h, 1);
            h.push_back(0);
            h.push_back(6);
            h = h + src + Bytes(2, 0);
            break;
        case Link::raw: break;
        case Link::null_le: h = {uint8_t(family), 0, 0, 0}; break;
        // These two write the same bytes and differ only in the link type from linktype_of().
        case Link::null_be:
        case Link::loop: put32(h, family); break;
        }
        Record w = r;
        w.data = h + rest;
        // A 154-byte frame becomes 156 with the 16-byte cooked header and 140 with none. Going
        // through wire() also settles a wire_len of 0 before the data changes size.
        w.wire_len = uint32_t(wire(r) - 14 + h.size());
        out.push_back(w);
    }
    return out;
}

std::vector<Record> tag(const std::vector<Record>& eth, const Tags& tags)
{
    std::vector<Record> out;
    for (const Record& r : eth) {
        Bytes t;
        for (auto [tpid, tci] : tags) {
            put16(t, tpid);
            put16(t, tci);
        }
        Record w = r;
        // Offset 12 is just before the type, which thus ends up behind the last tag as the inner
        // type. Records need at least 12 bytes.
        w.data.insert(w.data.begin() + 12, t.begin(), t.end());
        w.wire_len = uint32_t(wire(r) + t.size());
        out.push_back(w);
    }
    return out;
}

namespace {

uint32_t get32(const std::string& s, size_t at, bool big)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast to uint8_t keeps bytes above 0x7f from being sign-extended where char is
        // signed. The caller makes sure four bytes are there.
        uint32_t b = uint8_t(s[at + size_t(i)]);
        v |= big ? b << (24 - 8 * i) : b << (8 * i);
    }
    return v;
}

}  // namespace

std::vector<Record> read_pcap(const std::string& file, uint32_t* linktype)
{
    std::vector<Record> recs;
    if (file.size() < 24)
        return recs;
    bool big;
    // The magic number tells the byte order of all later header fields. When neither order
    // matches, *linktype is left untouched.
    if (get32(file, 0, false) == 0xa1b2c3d4)
        big = false;
    else if (get32(file, 0, true) == 0xa1b2c3d4)
        big = true;
    else
        return recs;
    if (linktype)
        *linktype = get32(file, 20, big);
    for (size_t at = 24; at + 16 <= file.size();) {
        Record r;
        r.sec = get32(file, at, big);
        r.usec = get32(file, at + 4, big);
        uint32_t cap = get32(file, at + 8, big);
        r.wire_len = get32(file, at + 12, big);
        at += 16;
        // A record cut off at the end of the file is dropped and the earlier ones are kept.
        // Comparing with the bytes left avoids overflow in at + cap.
        if (cap > file.size() - at)
            break;
        r.data.assign(file.begin() + long(at), file.begin() + long(at + cap));
        at += cap;
        recs.push_back(r);
    }
    return recs;
}

std::string pcapng_file(const std::vector<NgInterface>& ifs, const std::vector<NgPacket>& pkts)
{
    std::string s;
    // The total length stands at both ends of a block and counts 12 bytes of framing. The body
    // must already be a multiple of 4 long.
    auto block = [&s](uint32_t type, const std::string& body) {
        le32(s, type);
        le32(s, uint32_t(12 + body.size()));
        s += body;
        le32(s, uint32_t(12 + body.size()));
    };
    std::string shb;
    le32(shb, 0x1a2b3c4d);  // byte-order magic
    le16(shb, 1);
    le16(shb, 0);
    le32(shb, 0xffffffff);  // section length: not given
    le32(shb, 0xffffffff);
    block(0x0a0d0d0a, shb);
    // Readers number interfaces by their order in the file, and NgPacket::interface means that
    // number. It differs from the index in ifs when the before values are not ascending.
    auto interfaces_before = [&](size_t i) {
        for (const NgInterface& n : ifs) {
            if (n.before != i)
                continue;
            std::string idb;
            le16(idb, n.linktype);
            le16(idb, 0);
            le32(idb, n.snaplen);
            block(1, idb);
        }
    };
    for (size_t i = 0; i < pkts.size(); ++i) {
        interfaces_before(i);
        const Record& r = pkts[i].rec;
        uint64_t ts = uint64_t(r.sec) * 1000000 + r.usec;
        std::string epb;
        le32(epb, pkts[i].interface);
        le32(epb, uint32_t(ts >> 32));
        le32(epb, uint32_t(ts));
        le32(epb, uint32_t(r.data.size()));
        le32(epb, wire(r));
        append(epb, r.data);
        // The outer remainder makes aligned data get no padding: 54 bytes get 2, 56 get 0.
        epb.append((4 - r.data.size() % 4) % 4, '\0');
        block(6, epb);
    }
    // Writes interfaces described after the last packet, or all those with before 0 when there are
    // no packets.
    interfaces_before(pkts.size());
    return s;
}

std::vector<Record> pcapng_interface(const std::string& file, uint32_t n, uint32_t* linktype)
{
    std::vector<Record> recs;
    std::vector<uint32_t> types;
    std::vector<uint64_t> per_sec;  // ticks per second of each interface (if_tsresol)
    for (size_t at = 0; at + 12 <= file.size();) {
        uint32_t type = get32(file, at, false), len = get32(file, at + 4, false);
        // A length below 12 would not cover the framing, and 0 would keep the loop in place
        // forever.
        if (len < 12 || len > file.size() - at)
            break;
        if (type == 1) {
            types.push_back(uint16_t(get32(file, at + 8, false)));
            uint64_t ticks = 1000000;
            for (size_t o = at + 16; o + 4 <= at + len - 4;) {  // options
                uint16_t code = uint16_t(get32(file, o, false)),
                         olen = uint16_t(get32(file, o, false) >> 16);
                if (code == 0)
                    break;
                if (code == 9 && olen == 1) {
                    // The top bit chooses powers of two over powers of ten: 6 gives 1000000 ticks
                    // per second, 0x8a gives 1024.
                    uint8_t res = uint8_t(file[o + 4]);
                    ticks = 1;
                    for (int i = 0; i < (res & 0x7f); ++i)
                        ticks *= (res & 0x80) ? 2 : 10;
                }
                // Values are padded to 4 bytes but olen is not: a 1-byte value moves on by 8.
                o += 4 + ((olen + 3u) & ~3u);
            }
            per_sec.push_back(ticks);
        } else if (type == 6 && get32(file, at + 8, false) == n && n < types.size()) {
            uint64_t ts = uint64_t(get32(file, at + 12, false)) << 32 | get32(file, at + 16, false);
            Record r;
            r.sec = uint32_t(ts / per_sec[n]);
            // Scales the leftover ticks to microseconds, rounding down: 123456789 of 1000000000
            // give 123456.
            r.usec = uint32_t(ts % per_sec[n] * 1000000 / per_sec[n]);
            uint32_t cap = get32(file, at + 20, false);
            r.wire_len = get32(file, at + 24, false);
            r.data.assign(file.begin() + long(at + 28), file.begin() + long(at + 28 + cap));
            recs.push_back(r);
        }
        at += len;
    }
    // Set even when the interface has no packets, and left alone when the file never describes
    // interface n.
    if (linktype && n < types.size())
        *linktype = types[n];
    return recs;
}

std::vector<Record> snap(std::vector<Record> recs, size_t snaplen)
{
    for (Record& r : recs) {
        // Must come before the cut: a 154-byte record cut to 68 would otherwise claim 68 bytes on
        // the wire.
        if (!r.wire_len)
            r.wire_len = uint32_t(r.data.size());
        if (r.data.size() > snaplen)
            r.data.resize(snaplen);
    }
    return recs;
}

void write_file(const std::string& path, const std::string& contents)
{
    std::ofstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    f << contents;
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads as empty, which read_pcap() turns into no records,
    // whereas write_file() throws.
    if (!f)
        return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace capbuild
