// Capture builder for the tests.
#include "capbuild.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace capbuild {

namespace {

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

uint32_t wire(const Record& r) { return r.wire_len ? r.wire_len : uint32_t(r.data.size()); }

}  // namespace

uint32_t ip4(int a, int b, int c, int d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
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
    while (opts.size() % 4)
        opts.push_back(1);
    return opts;
}
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ether_frame(uint16_t type, const Bytes& payload)
{
    Bytes f{0x02, 0, 0, 0, 0, 0xbb, 0x02, 0, 0, 0, 0, 0xaa};
    put16(f, type);
    return f + payload;
}

Bytes tcp_frame(const TcpSeg& s)
{
    size_t thl = 20 + s.opts.size();
    size_t total = 20 + thl + s.payload.size() + size_t(s.extra_len);
    Bytes ip;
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
    Bytes tcp;
    put16(tcp, s.sport);
    put16(tcp, s.dport);
    put32(tcp, s.seq);
    put32(tcp, s.ack);
    tcp.push_back(uint8_t((thl / 4) << 4));
    tcp.push_back(s.flags);
    put16(tcp, s.win);
    put16(tcp, 0);
    put16(tcp, 0);
    return ether_frame(0x0800, ip + tcp + s.opts + s.payload);
}

Conn::Conn(std::vector<Record>& out, uint32_t a, uint16_t pa, uint32_t b, uint16_t pb,
           uint32_t isn_a, uint32_t isn_b)
    : next_a(isn_a), next_b(isn_b), out_(out), a_(a), b_(b), pa_(pa), pb_(pb)
{
}

Record& Conn::emit(const TcpSeg& s, double t)
{
    Record r;
    r.sec = uint32_t(t);
    r.usec = uint32_t(std::lround((t - std::floor(t)) * 1e6));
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
    s.ack = from_a ? next_b : next_a;
    s.flags = flags;
    s.opts = std::move(opts);
    s.payload = std::move(payload);
    return s;
}

Record& Conn::send(bool from_a, double t, uint8_t flags, size_t len, Bytes opts, Bytes payload)
{
    uint32_t& seq = from_a ? next_a : next_b;
    if (payload.empty())
        payload.assign(len, 'x');
    size_t n = payload.size();
    Record& r = emit(seg(from_a, seq, flags, std::move(opts), std::move(payload)), t);
    seq += uint32_t(n) + ((flags & SYN) ? 1 : 0) + ((flags & FIN) ? 1 : 0);
    return r;
}

Record& Conn::send_seq(bool from_a, double t, uint32_t seq, uint8_t flags, size_t len, Bytes opts)
{
    return emit(seg(from_a, seq, flags, std::move(opts), Bytes(len, 'x')), t);
}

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
    std::string s("snoop\0\0\0", 8);
    be32(s, 2);
    be32(s, 4);  // Ethernet
    for (const Record& r : recs) {
        uint32_t incl = uint32_t(r.data.size());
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
    uint64_t base = uint64_t(timedate - 2082844800u);
    for (const Record& r : recs) {
        uint32_t ms = uint32_t((uint64_t(r.sec) - base) * 1000 + r.usec / 1000);
        uint32_t stored = uint32_t(r.data.size());
        be16(s, uint16_t(wire(r)));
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
    s.append(4096 - 8, '\0');
    for (const Record& r : recs) {
        uint32_t cap = uint32_t(r.data.size());
        uint32_t padded = (cap + 3) & ~3u;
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

std::vector<Record> snap(std::vector<Record> recs, size_t snaplen)
{
    for (Record& r : recs) {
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
    if (!f)
        return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace capbuild
