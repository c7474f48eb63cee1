// Capture builder for the tests: TCP/IP frames and writers of the four capture formats.
#ifndef SEGSCOPE_TESTS_CAPBUILD_H
#define SEGSCOPE_TESTS_CAPBUILD_H

#include <cstdint>
#include <string>
#include <vector>

namespace capbuild {

using Bytes = std::vector<uint8_t>;

// One record of a capture: the captured bytes (link header first) and the length on the wire.
struct Record {
    uint32_t sec = 0;
    uint32_t usec = 0;
    Bytes data;
    uint32_t wire_len = 0;  // 0: the length of data
    uint32_t drops = 0;     // snoop: packets the capture lost before this record since the first
};

uint32_t ip4(int a, int b, int c, int d);

// TCP options, to be concatenated; pad() fills to a multiple of 4 with no-operations.
Bytes opt_mss(uint16_t mss);
Bytes opt_ws(uint8_t shift);
Bytes opt_ts(uint32_t val, uint32_t ecr);
Bytes opt_sackperm();
Bytes opt_sack(const std::vector<std::pair<uint32_t, uint32_t>>& blocks);
Bytes opt_nop();
Bytes pad(Bytes opts);
Bytes operator+(Bytes a, const Bytes& b);

struct TcpSeg {
    uint32_t src = 0, dst = 0;
    uint16_t sport = 0, dport = 0;
    uint32_t seq = 0, ack = 0;
    uint8_t flags = 0;
    uint16_t win = 65535;
    Bytes opts;         // length a multiple of 4
    Bytes payload;      // bytes put in the frame
    int extra_len = 0;  // payload bytes counted in the IP length but not put in the frame
    int ip_version = 4;
    int ip_proto = 6;
};

constexpr uint8_t FIN = 1, SYN = 2, RST = 4, PSH = 8, ACK = 16, URG = 32;

// Ethernet + IPv4 + TCP frame.
Bytes tcp_frame(const TcpSeg& s);
// Ethernet frame of any type around a payload.
Bytes ether_frame(uint16_t type, const Bytes& payload);

// A TCP connection between A and B whose sequence numbers are tracked.
class Conn {
public:
    Conn(std::vector<Record>& out, uint32_t a, uint16_t pa, uint32_t b, uint16_t pb,
         uint32_t isn_a = 1000, uint32_t isn_b = 5000);
    // Sends from A (or B) at the given time with the tracked seq and ack; advances seq.
    Record& send(bool from_a, double t, uint8_t flags, size_t len, Bytes opts = {},
                 Bytes payload = {});
    // Sends with an explicit sequence number (a retransmission); does not advance seq.
    Record& send_seq(bool from_a, double t, uint32_t seq, uint8_t flags, size_t len,
                     Bytes opts = {});
    void handshake(double t, Bytes syn_opts = {}, Bytes synack_opts = {});
    void close(double t);  // FIN from A, ACK, FIN from B, ACK
    uint32_t next_a, next_b;

private:
    Record& emit(const TcpSeg& s, double t);
    TcpSeg seg(bool from_a, uint32_t seq, uint8_t flags, Bytes opts, Bytes payload) const;
    std::vector<Record>& out_;
    uint32_t a_, b_;
    uint16_t pa_, pb_;
};

// A complete connection from 10.0.0.1:1024 to 10.0.0.2:80 starting at 1 s: SYN, SYN-ACK,
// ACK; 100 bytes from A with PUSH; B acknowledges them; FINs both ways (9 packets).
std::vector<Record> simple_conn();

// Writers. Each returns the whole file.
std::string pcap_file(const std::vector<Record>& recs, uint32_t linktype = 1,
                      uint32_t snaplen = 65535);
std::string snoop_file(const std::vector<Record>& recs);
// EtherPeek: record times are milliseconds after timedate (Macintosh seconds).
std::string ep_file(const std::vector<Record>& recs, int version = 5,
                    uint32_t timedate = 2082844800u + 1000000000u);
std::string netm_file(const std::vector<Record>& recs, int version = 4);

// Cuts every record's captured bytes to at most snap bytes (the wire length stays).
std::vector<Record> snap(std::vector<Record> recs, size_t snaplen);

void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);

}  // namespace capbuild

#endif
