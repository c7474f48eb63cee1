// Deterministic generator of realistic TCP traffic as a libpcap savefile.
//
//   gencap [-s seed] [-n packets] [-c concurrent connections] [-S snaplen] [-b bulk bytes]
//          [-m mixed|short] [-f 4|6|46] -o out.pcap
//
// Clients 10.1.x.y talk to servers 10.0.0.1-8 on port 80. Connections open with a handshake
// (MSS, SACK-permitted, timestamps, window scale), carry either a short HTTP exchange or a bulk
// download, and close with FINs. Data segments carry timestamps; receivers acknowledge every
// second segment; about 1% of segments are lost and retransmitted (the receiver then sends SACK
// blocks), about 0.5% arrive out of order. The same seed and size give the same file. With -b
// every connection is a bulk download of that many bytes (a long transfer with some loss).
// With -m short every connection is ten packets long (see ShortGen), without loss. -f 6 makes
// every connection TCP over IPv6 (the same traffic: each IPv4 address a.b.c.d becomes
// 2001:db8::a.b.c.d, the snap length 20 bytes longer by default), -f 46 every other connection;
// -f 4 (the default) writes what gencap always wrote.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {  // xorshift64*
    uint64_t s;
    uint64_t next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    bool chance(uint32_t per_mille) { return below(1000) < per_mille; }
};

void be16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void be32(uint8_t* p, uint32_t v)
{
    be16(p, uint16_t(v >> 16));
    be16(p + 2, uint16_t(v));
}
void le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

constexpr uint16_t MSS = 1448;

struct Writer {
    FILE* f;
    uint32_t snaplen;
    uint64_t usec = 1000000000ull * 1000000ull;  // 2001-09-09
    uint64_t count = 0;
    std::vector<uint8_t> buf;
    bool v6 = false;  // the next packets are TCP over IPv6

    // An IPv4 address as an IPv6 one: 2001:db8::/96 and the four bytes.
    static void v6_addr(uint8_t* p, uint32_t a)
    {
        memset(p, 0, 16);
        be16(p, 0x2001);
        be16(p + 2, 0x0db8);
        be32(p + 12, a);
    }

    void packet(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t seq,
                uint32_t ack, uint8_t flags, uint16_t win, const uint8_t* opts, size_t optlen,
                size_t paylen, const char* payload)
    {
        static uint8_t frame[14 + 60 + 60 + 65536];
        size_t iphl = v6 ? 40 : 20;
        memset(frame, 0, 14 + iphl + 20 + optlen);
        frame[0] = 0x02, frame[5] = uint8_t(dst);
        frame[6] = 0x02, frame[11] = uint8_t(src);
        uint8_t* ip = frame + 14;
        size_t thl = 20 + optlen;
        if (v6) {
            be16(frame + 12, 0x86DD);
            be32(ip, 0x60000000u | ((uint32_t(sport) ^ uint32_t(dport) << 4) & 0xfffff));
            be16(ip + 4, uint16_t(thl + paylen));
            ip[6] = 6;
            ip[7] = 64;
            v6_addr(ip + 8, src);
            v6_addr(ip + 24, dst);
        } else {
            be16(frame + 12, 0x0800);
            ip[0] = 0x45;
            be16(ip + 2, uint16_t(20 + thl + paylen));
            be16(ip + 4, uint16_t(count));
            ip[6] = 0x40;
            ip[8] = 64;
            ip[9] = 6;
            be32(ip + 12, src);
            be32(ip + 16, dst);
        }
        uint8_t* tcp = ip + iphl;
        be16(tcp, sport);
        be16(tcp + 2, dport);
        be32(tcp + 4, seq);
        be32(tcp + 8, ack);
        tcp[12] = uint8_t((thl / 4) << 4);
        tcp[13] = flags;
        be16(tcp + 14, win);
        memcpy(tcp + 20, opts, optlen);
        size_t hdr = 14 + iphl + thl;
        size_t wire = hdr + paylen;
        size_t cap = wire < snaplen ? wire : snaplen;
        size_t inframe = cap > hdr ? cap - hdr : 0;
        size_t pl = payload ? strlen(payload) : 0;
        for (size_t i = 0; i < inframe; ++i)
            frame[hdr + i] =
                payload ? (i < pl ? uint8_t(payload[i]) : uint8_t(' ')) : uint8_t('a' + i % 26);

        usec += 3 + (count % 7);
        uint8_t rec[16];
        le32(rec, uint32_t(usec / 1000000));
        le32(rec + 4, uint32_t(usec % 1000000));
        le32(rec + 8, uint32_t(cap));
        le32(rec + 12, uint32_t(wire));
        buf.insert(buf.end(), rec, rec + 16);
        buf.insert(buf.end(), frame, frame + cap);
        ++count;
        if (buf.size() > (1u << 20)) {
            fwrite(buf.data(), 1, buf.size(), f);
            buf.clear();
        }
    }
    void flush()
    {
        fwrite(buf.data(), 1, buf.size(), f);
        buf.clear();
    }
};

enum State { SYN, SYNACK, ACK3, REQUEST, DATA, FIN1, FIN2, DONE };

struct Conn {
    uint32_t cli, srv;
    uint16_t cport, sport;
    uint32_t cseq, sseq;   // next sequence numbers
    uint32_t total, sent;  // reply bytes to send and sent so far
    uint32_t unacked;      // segments since the client's last ACK
    uint32_t ts;
    State st;
    bool http;
    uint32_t lost_seq;  // a lost segment to resend, or 0
    uint32_t lost_len;
    uint32_t held_seq, held_len;  // a segment held back to arrive out of order
    bool v6;
};

// The connections of TCP over IPv6: all (6), every other one (46), none (4).
int family = 4;
bool v6_conn(uint32_t serial) { return family == 6 || (family == 46 && serial % 2 == 0); }

class Gen {
public:
    Gen(Writer& w, uint64_t seed, size_t conc, uint32_t bulk)
        : w_(w), rng_{seed * 0x9E3779B97F4A7C15ull + 1}, bulk_(bulk)
    {
        conns_.resize(conc);
        for (Conn& c : conns_)
            fresh(c);
    }
    void step()
    {
        Conn& c = conns_[rng_.below(uint32_t(conns_.size()))];
        w_.v6 = c.v6;
        advance(c);
        if (c.st == DONE)
            fresh(c);
    }

private:
    void fresh(Conn& c)
    {
        ++serial_;
        c.cli = 0x0A010000u | (serial_ % 65000 + 1);
        c.srv = 0x0A000001u + rng_.below(8);
        c.cport = uint16_t(1024 + (serial_ * 7) % 60000);
        c.sport = 80;
        c.cseq = uint32_t(rng_.next());
        c.sseq = uint32_t(rng_.next());
        c.http = bulk_ == 0 && rng_.chance(700);
        c.total = bulk_ ? bulk_ : c.http ? 500 + rng_.below(20000) : 50000 + rng_.below(2000000);
        c.sent = 0;
        c.unacked = 0;
        c.ts = rng_.below(1000000);
        c.st = SYN;
        c.lost_seq = c.held_seq = 0;
        c.v6 = v6_conn(serial_);
    }
    void ts_opt(Conn& c, uint8_t* o, size_t& n)
    {
        o[n++] = 1;
        o[n++] = 1;
        o[n++] = 8;
        o[n++] = 10;
        be32(o + n, ++c.ts);
        be32(o + n + 4, c.ts - 3);
        n += 8;
    }
    void data(Conn& c, uint32_t seq, uint32_t len, uint8_t flags)
    {
        uint8_t o[40];
        size_t n = 0;
        ts_opt(c, o, n);
        w_.packet(c.srv, c.cli, c.sport, c.cport, seq, c.cseq, flags, 512, o, n, len, nullptr);
    }
    void ack(Conn& c, bool sack)
    {
        uint8_t o[40];
        size_t n = 0;
        ts_opt(c, o, n);
        uint32_t acked = c.lost_seq ? c.lost_seq : c.sseq;
        if (sack && c.lost_seq) {
            o[n++] = 1;
            o[n++] = 1;
            o[n++] = 5;
            o[n++] = 10;
            be32(o + n, c.lost_seq + c.lost_len);
            be32(o + n + 4, c.sseq);
            n += 8;
        }
        w_.packet(c.cli, c.srv, c.cport, c.sport, c.cseq, acked, 0x10, 2048, o, n, 0, nullptr);
    }
    void advance(Conn& c)
    {
        uint8_t o[40];
        size_t n = 0;
        switch (c.st) {
        case SYN:
            o[0] = 2, o[1] = 4, be16(o + 2, 1460);
            o[4] = 4, o[5] = 2;
            o[6] = 8, o[7] = 10, be32(o + 8, c.ts), be32(o + 12, 0);
            o[16] = 1, o[17] = 3, o[18] = 3, o[19] = 7;
            w_.packet(c.cli, c.srv, c.cport, c.sport, c.cseq, 0, 0x02, 64240, o, 20, 0, nullptr);
            ++c.cseq;
            c.st = SYNACK;
            break;
        case SYNACK:
            o[0] = 2, o[1] = 4, be16(o + 2, 1460);
            o[4] = 4, o[5] = 2;
            o[6] = 8, o[7] = 10, be32(o + 8, c.ts + 1), be32(o + 12, c.ts);
            o[16] = 1, o[17] = 3, o[18] = 3, o[19] = 7;
            w_.packet(c.srv, c.cli, c.sport, c.cport, c.sseq, c.cseq, 0x12, 65160, o, 20, 0,
                      nullptr);
            ++c.sseq;
            c.st = ACK3;
            break;
        case ACK3:
            ts_opt(c, o, n);
            w_.packet(c.cli, c.srv, c.cport, c.sport, c.cseq, c.sseq, 0x10, 502, o, n, 0, nullptr);
            c.st = c.http ? REQUEST : DATA;
            break;
        case REQUEST: {
            ts_opt(c, o, n);
            const char* req = "GET /page.html HTTP/1.1\r\nHost: example\r\n\r\n";
            w_.packet(c.cli, c.srv, c.cport, c.sport, c.cseq, c.sseq, 0x18, 502, o, n, strlen(req),
                      req);
            c.cseq += uint32_t(strlen(req));
            c.st = DATA;
            break;
        }
        case DATA:
            if (c.lost_seq && c.unacked >= 3) {
                // The loss is noticed: resend it; the receiver then acknowledges everything.
                data(c, c.lost_seq, c.lost_len, 0x10);
                c.lost_seq = 0;
                ack(c, false);
                c.unacked = 0;
                break;
            }
            if (c.held_seq) {
                data(c, c.held_seq, c.held_len, 0x10);
                c.held_seq = 0;
                break;
            }
            if (c.sent < c.total) {
                uint32_t len = c.total - c.sent < MSS ? c.total - c.sent : MSS;
                bool first = c.sent == 0 && c.http;
                if (!first && !c.lost_seq && rng_.chance(10)) {
                    // Lost: half of the time behind the capture point (the capture then holds
                    // both copies), else before it (only the resent copy is seen).
                    c.lost_seq = c.sseq;
                    c.lost_len = len;
                    if (rng_.chance(500))
                        data(c, c.sseq, len, 0x10);
                } else if (!first && !c.lost_seq && !c.held_seq && rng_.chance(5)) {
                    c.held_seq = c.sseq;  // held back: sent after the next one
                    c.held_len = len;
                } else if (first) {
                    ts_opt(c, o, n);
                    const char* rep = "HTTP/1.1 200 OK\r\nContent-Length: 12345\r\n\r\n";
                    w_.packet(c.srv, c.cli, c.sport, c.cport, c.sseq, c.cseq, 0x18, 512, o, n, len,
                              rep);
                } else {
                    data(c, c.sseq, len, 0x10);
                }
                c.sseq += len;
                c.sent += len;
                if (++c.unacked >= 2) {
                    ack(c, c.lost_seq != 0);
                    if (!c.lost_seq)
                        c.unacked = 0;
                }
                break;
            }
            if (c.lost_seq) {
                c.unacked = 3;
                break;
            }
            ts_opt(c, o, n);
            w_.packet(c.srv, c.cli, c.sport, c.cport, c.sseq, c.cseq, 0x11, 512, o, n, 0, nullptr);
            ++c.sseq;
            c.st = FIN1;
            break;
        case FIN1:
            ts_opt(c, o, n);
            w_.packet(c.cli, c.srv, c.cport, c.sport, c.cseq, c.sseq, 0x11, 502, o, n, 0, nullptr);
            ++c.cseq;
            c.st = FIN2;
            break;
        case FIN2:
            ts_opt(c, o, n);
            w_.packet(c.srv, c.cli, c.sport, c.cport, c.sseq, c.cseq, 0x10, 512, o, n, 0, nullptr);
            c.st = DONE;
            break;
        case DONE: break;
        }
    }

    Writer& w_;
    Rng rng_;
    std::vector<Conn> conns_;
    uint32_t serial_ = 0;
    uint32_t bulk_;
};

// Short connections, as a busy web front end sees them: ten packets each (handshake, one
// request and its ACK, one reply and its ACK, FINs both ways and the last ACK), `conc` open at
// a time, every one with addresses and ports of its own.
class ShortGen {
public:
    ShortGen(Writer& w, uint64_t seed, size_t conc) : w_(w), rng_{seed * 0x9E3779B97F4A7C15ull + 1}
    {
        conns_.resize(conc);
        for (Short& c : conns_)
            fresh(c);
    }
    void step()
    {
        Short& c = conns_[rng_.below(uint32_t(conns_.size()))];
        w_.v6 = c.v6;
        advance(c);
        if (++c.step == 10)
            fresh(c);
    }

private:
    struct Short {
        uint32_t cli, srv;
        uint16_t cport;
        uint32_t cseq, sseq;
        int step;
        bool v6;
    };
    void fresh(Short& c)
    {
        ++serial_;
        c.cli = 0x0B000000u | (serial_ & 0xFFFFFFu);  // 11.x.y.z: 16 M clients
        c.srv = 0x0A000001u + serial_ % 8;
        c.cport = uint16_t(1024 + serial_ % 64000);
        c.cseq = uint32_t(rng_.next());
        c.sseq = uint32_t(rng_.next());
        c.step = 0;
        c.v6 = v6_conn(serial_);
    }
    void cli(Short& c, uint8_t flags, const char* payload)
    {
        size_t n = payload ? strlen(payload) : 0;
        w_.packet(c.cli, c.srv, c.cport, 80, c.cseq, flags & 0x10 ? c.sseq : 0, flags, 64240,
                  nullptr, 0, n, payload);
        c.cseq += uint32_t(n) + ((flags & 0x03) ? 1 : 0);
    }
    void srv(Short& c, uint8_t flags, const char* payload)
    {
        size_t n = payload ? strlen(payload) : 0;
        w_.packet(c.srv, c.cli, 80, c.cport, c.sseq, c.cseq, flags, 65160, nullptr, 0, n, payload);
        c.sseq += uint32_t(n) + ((flags & 0x03) ? 1 : 0);
    }
    void advance(Short& c)
    {
        static const char req[] = "GET / HTTP/1.1\r\nHost: example\r\n\r\n";
        static const char rep[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        switch (c.step) {
        case 0: cli(c, 0x02, nullptr); break;   // SYN
        case 1: srv(c, 0x12, nullptr); break;   // SYN+ACK
        case 2: cli(c, 0x10, nullptr); break;   // ACK
        case 3: cli(c, 0x18, req); break;       // request
        case 4: srv(c, 0x10, nullptr); break;   // its ACK
        case 5: srv(c, 0x18, rep); break;       // reply
        case 6: cli(c, 0x10, nullptr); break;   // its ACK
        case 7: cli(c, 0x11, nullptr); break;   // FIN
        case 8: srv(c, 0x11, nullptr); break;   // FIN
        default: cli(c, 0x10, nullptr); break;  // last ACK
        }
    }

    Writer& w_;
    Rng rng_;
    std::vector<Short> conns_;
    uint32_t serial_ = 0;
};

}  // namespace

int main(int argc, char* argv[])
{
    uint64_t seed = 1, packets = 100000;
    size_t conc = 200;
    uint32_t snaplen = 0;  // 96, or 116 with IPv6
    const char* out = nullptr;
    uint32_t bulk = 0;
    std::string mode = "mixed";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        if (o == "-s")
            seed = strtoull(argv[i + 1], nullptr, 10);
        else if (o == "-n")
            packets = strtoull(argv[i + 1], nullptr, 10);
        else if (o == "-c")
            conc = strtoull(argv[i + 1], nullptr, 10);
        else if (o == "-S")
            snaplen = uint32_t(strtoul(argv[i + 1], nullptr, 10));
        else if (o == "-b")
            bulk = uint32_t(strtoul(argv[i + 1], nullptr, 10));
        else if (o == "-o")
            out = argv[i + 1];
        else if (o == "-m")
            mode = argv[i + 1];
        else if (o == "-f")
            family = atoi(argv[i + 1]);
    }
    if (snaplen == 0)
        snaplen = family == 4 ? 96 : 116;
    if (!out || conc == 0 || snaplen < 54 || (mode != "mixed" && mode != "short") ||
        (family != 4 && family != 6 && family != 46)) {
        fprintf(stderr, "usage: gencap [-s seed] [-n packets] [-c conns] [-S snaplen] [-b bytes] "
                        "[-m mixed|short] [-f 4|6|46] -o file\n");
        return 2;
    }
    FILE* f = fopen(out, "wb");
    if (!f) {
        perror(out);
        return 1;
    }
    uint8_t hdr[24] = {0};
    le32(hdr, 0xa1b2c3d4);
    hdr[4] = 2, hdr[6] = 4;
    le32(hdr + 16, snaplen);
    le32(hdr + 20, 1);
    fwrite(hdr, 1, sizeof hdr, f);
    Writer w{f, snaplen, 1000000000ull * 1000000ull, 0, {}};
    if (mode == "short") {
        ShortGen g(w, seed, conc);
        while (w.count < packets)
            g.step();
    } else {
        Gen g(w, seed, conc, bulk);
        while (w.count < packets)
            g.step();
    }
    w.flush();
    if (fclose(f) != 0) {
        perror(out);
        return 1;
    }
    return 0;
}
